/*
 * Checks the logging calls and the terminal sink by comparing what arrives with what was written.
 * The `LogTest` cases create a capture, which becomes the sink, then write through `vlog` or the
 * library's `av_log` and read the entries back. Those that use `av_log` install the library
 * callback first, since the library's messages reach the sink through it. The `TerminalSinkTest`
 * cases skip that layer: they hand text straight to a terminal sink that writes to memory streams
 * and compare the exact bytes, carriage returns included.
 */
#include "log/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/terminal_sink.h"
#include "support/log_capture.h"

namespace {

using Entry = LogEntry;
using Capture = LogCapture;

TEST(LogTest, MessagesReachTheSinkWithLevelAndKind) {
  Capture capture;
  vlog::Print(AV_LOG_WARNING, "%s: %d%%\n", "done", 50);
  vlog::Write(AV_LOG_ERROR, "plain\n");
  vlog::WriteStatus(AV_LOG_INFO, "frame=    1    \r");
  vlog::PrintOutput("usage: %s\n", "x");
  const auto entries = capture.entries();
  // Stops the test here on a wrong count, because the indexing below would otherwise read past the
  // end of the vector.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].level, AV_LOG_WARNING);
  EXPECT_EQ(entries[0].kind, vlog::Kind::kMessage);
  EXPECT_EQ(entries[0].text, "done: 50%\n");
  EXPECT_EQ(entries[1].level, AV_LOG_ERROR);
  EXPECT_EQ(entries[1].text, "plain\n");
  EXPECT_EQ(entries[2].kind, vlog::Kind::kStatus);
  EXPECT_EQ(entries[3].kind, vlog::Kind::kOutput);
  EXPECT_EQ(entries[3].text, "usage: x\n");
}

TEST(LogTest, TheThreadLevelDropsWhatIsAboveIt) {
  Capture capture;
  EXPECT_EQ(vlog::ThreadLevel(), vlog::DefaultLevel());
  {
    const vlog::LevelScope quiet(AV_LOG_ERROR);
    vlog::Print(AV_LOG_WARNING, "dropped\n");
    vlog::Print(AV_LOG_ERROR, "kept\n");
    vlog::WriteOutput("output is never dropped\n");
    {
      const vlog::LevelScope inner(AV_LOG_DEBUG);
      vlog::SetThreadLevel(AV_LOG_QUIET);  // changes the inner scope's level only
      // A lower number is more severe: `AV_LOG_PANIC` is 0 and `AV_LOG_QUIET` is -8, so even a
      // panic lies above the level and is dropped.
      vlog::Print(AV_LOG_PANIC, "dropped too\n");
    }
    // The inner scope puts back the level that held when it was made, so neither its own debug
    // level nor the quiet set inside it survives.
    EXPECT_EQ(vlog::ThreadLevel(), AV_LOG_ERROR);
  }
  EXPECT_EQ(vlog::ThreadLevel(), vlog::DefaultLevel());
  EXPECT_EQ(capture.Text(), "kept\noutput is never dropped\n");
}

TEST(LogTest, LibraryMessagesGoToTheSinkAtTheCallingThreadsLevel) {
  vlog::InstallLibraryCallback();
  vlog::InstallLibraryCallback();  // once is enough; again changes nothing
  Capture capture;
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  ASSERT_TRUE(ctx);
  {
    const vlog::LevelScope level(AV_LOG_WARNING);
    av_log(nullptr, AV_LOG_WARNING, "library %d\n", 7);
    av_log(nullptr, AV_LOG_INFO, "too detailed\n");
    // A line in two parts gets the object's prefix once.
    av_log(ctx, AV_LOG_ERROR, "first part, ");
    // The part before did not end in a newline, so this one continues its line and gets no prefix.
    // The parts still arrive as two entries, which makes three with the warning above.
    av_log(ctx, AV_LOG_ERROR, "second part\n");
  }
  avcodec_free_context(&ctx);
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].level, AV_LOG_WARNING);
  EXPECT_EQ(entries[0].kind, vlog::Kind::kMessage);
  EXPECT_EQ(entries[0].text, "library 7\n");
  EXPECT_EQ(entries[1].level, AV_LOG_ERROR);
  // `rfind` with position 0 can match only at the start, so this asks whether the text begins with
  // the bracket.
  EXPECT_EQ(entries[1].text.rfind("[", 0), 0u) << entries[1].text;
  EXPECT_NE(entries[1].text.find(" @ 0x"), std::string::npos) << entries[1].text;
  // The 14 is the length of the expected ending: "] " is 2 characters and "first part, " is 12.
  EXPECT_EQ(entries[1].text.substr(entries[1].text.size() - 14), "] first part, ");
  EXPECT_EQ(entries[2].text, "second part\n");
}

TEST(LogTest, EachThreadHasItsOwnLevel) {
  vlog::InstallLibraryCallback();
  Capture capture;
  auto speak = [](const char* who) {
    av_log(nullptr, AV_LOG_VERBOSE, "%s verbose\n", who);
    vlog::Print(AV_LOG_INFO, "%s info\n", who);
    vlog::Print(AV_LOG_ERROR, "%s error\n", who);
  };
  // This level belongs to the main thread alone; the two threads started below do not inherit it.
  const vlog::LevelScope here(AV_LOG_DEBUG);
  std::thread quiet([&] {
    const vlog::LevelScope level(AV_LOG_ERROR);
    speak("quiet");
  });
  // Each thread is joined before the next one speaks, so the order of the captured text is fixed.
  quiet.join();
  std::thread unset([&] { speak("default"); });  // as threads the libraries start
  unset.join();
  speak("debug");
  EXPECT_EQ(capture.Text(),
            "quiet error\n"
            "default info\ndefault error\n"
            "debug verbose\ndebug info\ndebug error\n");
}

TEST(LogTest, LibraryOutputIsProgramOutputWithoutPrefix) {
  vlog::InstallLibraryCallback();
  Capture capture;
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  ASSERT_TRUE(ctx);
  {
    // The quiet level would drop an info message, so the entry checked below proves that the
    // output scope lets the text past the level.
    const vlog::LevelScope quiet(AV_LOG_QUIET);
    const vlog::LibraryOutputScope output;
    av_log(ctx, AV_LOG_INFO, "-option   <int>\n");
  }
  av_log(ctx, AV_LOG_DEBUG, "not shown at the default level\n");
  avcodec_free_context(&ctx);
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, vlog::Kind::kOutput);
  EXPECT_EQ(entries[0].text, "-option   <int>\n");
}

TEST(LogTest, ManyThreadsAtOnceWhileTheSinkIsReplaced) {
  vlog::InstallLibraryCallback();
  constexpr int kThreads = 4;
  constexpr int kEnough = 50;  // messages of each thread before and after the swap
  // Counts the finished rounds of each thread. A count of n means that rounds 0 to n-1 have sent
  // both of their messages.
  std::array<std::atomic<int>, kThreads> written{};
  std::atomic<bool> stop{false};
  auto wait_for_each = [&](const std::array<int, kThreads>& from) {
    for (int t = 0; t < kThreads; ++t) {
      while (written[t].load() < from[t] + kEnough) std::this_thread::yield();
    }
  };
  auto first = std::make_unique<Capture>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &written, &stop] {
      for (int i = 0; !stop.load(); ++i) {
        vlog::Print(AV_LOG_ERROR, "%d:%d\n", t, i);
        av_log(nullptr, AV_LOG_ERROR, "lib %d:%d\n", t, i);
        // Raised only after both writes, so the expected set built from the counts never includes
        // a message that was not sent.
        written[t].fetch_add(1);
      }
    });
  }
  wait_for_each({});
  // Replaced while every thread writes; a call in progress may still end in
  // the first sink, every later one reaches the second.
  Capture second;
  std::array<int, kThreads> at_swap;
  // Read after the second capture has taken over. A thread at 73 is then awaited until 123, and at
  // most the round in progress during the swap can have gone to the first sink.
  for (int t = 0; t < kThreads; ++t) at_swap[t] = written[t].load();
  wait_for_each(at_swap);
  stop = true;
  // A thread leaves its loop only between rounds, so after the joins the counts are final and
  // match what was sent.
  for (std::thread& t : threads) t.join();

  // Every message reached exactly one of the two, whole.
  std::multiset<std::string> seen;
  std::set<std::string> second_threads;
  for (const LogEntry& e : first->entries()) seen.insert(e.text);
  for (const LogEntry& e : second.entries()) {
    seen.insert(e.text);
    // Drops the library marker so that "lib 2:17" and "2:17" both yield thread "2".
    const std::string text = e.text.rfind("lib ", 0) == 0 ? e.text.substr(4) : e.text;
    second_threads.insert(text.substr(0, text.find(':')));
  }
  // A multiset keeps duplicates, so a message delivered twice fails the comparison just as a lost
  // one does.
  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < written[t].load(); ++i) {
      expected.insert(std::to_string(t) + ":" + std::to_string(i) + "\n");
      expected.insert("lib " + std::to_string(t) + ":" + std::to_string(i) + "\n");
    }
  }
  EXPECT_TRUE(seen == expected) << seen.size() << " messages seen, " << expected.size()
                                << " written";
  // Shows that all four threads moved on to the new sink and none stayed with the old one.
  EXPECT_EQ(second_threads.size(), static_cast<std::size_t>(kThreads));
}

// What the command-line programs print: a message takes the status line
// away and draws it again below itself.
struct TerminalCase {
  const char* name;
  std::vector<std::pair<vlog::Kind, std::string>> writes;
  std::string expected;
};

TEST(TerminalSinkTest, RedrawsTheStatusLineAfterAMessage) {
  using vlog::Kind;
  const std::string status = "frame=   10 fps=  0 q=2.0 size=      1kB    \r";
  // The trailing carriage return takes up no column, hence one space fewer than the string's size.
  // The rewritten status below is 15 columns wide, so 15 spaces clear it.
  const std::string blank = "\r" + std::string(status.size() - 1, ' ') + "\r";
  // Two cases turn on unfinished lines: a message in parts gets the status redrawn only after its
  // newline, and a status that arrives after an open message is put on a new line first.
  const TerminalCase cases[] = {
      {"message without status", {{Kind::kMessage, "note\n"}}, "note\n"},
      {"status then message",
       {{Kind::kStatus, status}, {Kind::kMessage, "warning\n"}},
       status + blank + "warning\n" + status},
      {"message in parts",
       {{Kind::kStatus, status},
        {Kind::kMessage, "  Stream #0.0"},
        {Kind::kMessage, " [sync]"},
        {Kind::kMessage, "\n"}},
       status + blank + "  Stream #0.0 [sync]\n" + status},
      {"status rewritten",
       {{Kind::kStatus, status}, {Kind::kStatus, "frame=   20    \r"}, {Kind::kMessage, "w\n"}},
       status + "frame=   20    \r" + "\r" + std::string(15, ' ') + "\r" + "w\n" +
           "frame=   20    \r"},
      {"status ended",
       {{Kind::kStatus, status}, {Kind::kStatus, "\n"}, {Kind::kMessage, "video:1kB\n"}},
       status + "\n" + "video:1kB\n"},
      {"status during a part line",
       {{Kind::kMessage, "File exists? "}, {Kind::kStatus, status}},
       "File exists? \n" + status},
  };
  for (const TerminalCase& c : cases) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    ASSERT_TRUE(out);
    {
      // All three streams are the same one, so the buffer shows the order of messages and status
      // text. The block destroys the sink before the stream is closed.
      vlog::TerminalSink sink(out, out, out);
      for (const auto& [kind, text] : c.writes) sink.Write(AV_LOG_INFO, kind, text);
    }
    // Closing flushes the stream and brings `buffer` and `size` up to date; the memory stays
    // allocated until it is freed below.
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size), c.expected) << c.name;
    std::free(buffer);
  }
}

TEST(TerminalSinkTest, StatusAndMessagesOnTheirOwnStreams) {
  char *messages_buffer = nullptr, *status_buffer = nullptr;
  std::size_t messages_size = 0, status_size = 0;
  std::FILE* messages = open_memstream(&messages_buffer, &messages_size);
  std::FILE* status = open_memstream(&status_buffer, &status_size);
  ASSERT_TRUE(messages && status);
  {
    const vlog::Sink sink = vlog::TerminalSink::Make(messages, status, status);
    sink(AV_LOG_INFO, vlog::Kind::kStatus, "  1.00 A-V:  0.000    \r");
    sink(AV_LOG_ERROR, vlog::Kind::kMessage, "error\n");
  }
  std::fclose(messages);
  std::fclose(status);
  EXPECT_EQ(std::string(messages_buffer, messages_size), "error\n");
  // The status is 22 columns wide. Clearing and redrawing it happen on the status stream, which
  // leaves only the message's own text on the other.
  EXPECT_EQ(std::string(status_buffer, status_size),
            "  1.00 A-V:  0.000    \r\r" + std::string(22, ' ') + "\r  1.00 A-V:  0.000    \r");
  std::free(messages_buffer);
  std::free(status_buffer);
}

}  // namespace
