// endurance-bench: long runs of the queue, the conversions and the player in
// one process, with figures on memory, descriptors and threads
// (bench/README.md, bench/run_endurance_bench).
//
//   endurance-bench queue [CYCLES]     start/pause/resume/stop cycles (1000)
//   endurance-bench convert [JOBS]     conversions in one run of the queue (100)
//   endurance-bench play [OPENS]       player opens and stops (100)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "endurance.h"
#include "log/log.h"
#include "support/temp_dir.h"
#include "toolkit/memory.h"

namespace {

double Mb(int64_t kb) {
  return static_cast<double>(kb) / 1024.0;
}

void Print(const char* what, const endurance::MemoryFigures& f, int warmup) {
  std::printf("%s: %d, %d failed, warm-up %d\n", what, f.jobs, f.failures, warmup);
  std::printf("  resident after warm-up %.1f MB, at the end %.1f MB: growth %+.1f MB\n",
              Mb(f.warm.rss_kb), Mb(f.last.rss_kb), Mb(f.last.rss_kb - f.warm.rss_kb));
  std::printf("  peak of a job: warm-up %.1f MB, after it %.1f MB\n", Mb(f.warm_peak_kb),
              Mb(f.max_peak_kb));
  std::printf("  descriptors %d -> %d, threads %d -> %d\n", f.warm.descriptors, f.last.descriptors,
              f.warm.threads, f.last.threads);
  std::printf("  resident at job start (MB):");
  for (std::size_t i = 0; i<f.rss_kb.size(); i += f.rss_kb.size()> 20 ? 10 : 1)
    std::printf(" %.0f", Mb(f.rss_kb[i]));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: endurance-bench queue|convert|play [COUNT]\n");
    return 2;
  }
  // As the programs do, unless the environment sets it (to compare).
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) LimitMallocArenas();
  vlog::SetSink([](int, vlog::Kind, std::string_view) {});  // the figures only
  const std::string mode = argv[1];
  TempDir dir;
  const std::string clip = (dir.path() / "tiny.mp4").string();
  endurance::MakeTinyClip(clip);
  const std::string out = (dir.path() / "out").string();
  std::filesystem::create_directory(out);
  if (mode == "queue") {
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 1000;
    const endurance::QueueFigures f = endurance::QueueCycles(cycles, clip, out);
    std::printf("queue: %d of %d cycles%s, %d engine runs, at most %d at once, %d errors\n",
                f.cycles, cycles, f.hang ? " (HUNG)" : "", f.engine_runs, f.max_workers,
                f.error_alerts);
    std::printf("  descriptors %d -> %d, threads %d -> %d, resident %.1f -> %.1f MB\n",
                f.before.descriptors, f.after.descriptors, f.before.threads, f.after.threads,
                Mb(f.before.rss_kb), Mb(f.after.rss_kb));
    return f.hang || f.max_workers > 1 || f.error_alerts > 0 ? 1 : 0;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 100;
  const int warmup = count >= 50 ? 10 : count / 4;
  if (mode == "convert") {
    Print("conversions", endurance::Conversions(count, warmup, clip, out), warmup);
    return 0;
  }
  if (mode == "play") {
    Print("player opens", endurance::PlayerOpens(count, warmup, clip), warmup);
    return 0;
  }
  std::fprintf(stderr, "endurance-bench: no mode %s\n", mode.c_str());
  return 2;
}
