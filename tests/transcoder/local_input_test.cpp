// Inputs are local files: names are paths as they stand, and what a playlist
// or list refers to stays inside its folder. Each case goes through the
// converter's probe, the player's probe and a conversion.
#include "transcoder/local_input.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "player/ffplay.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "transcoder/engine.h"
#include "transcoder/probe.h"

namespace {

namespace fs = std::filesystem;
using test_media::Fixture;
using test_media::FixturePath;

// The working folder changed for one test.
class WorkingFolder {
 public:
  // The old folder is read into old_ before the body changes it. The working folder belongs to the
  // whole process, so no two of these may overlap in different threads.
  explicit WorkingFolder(const fs::path& folder) : old_(fs::current_path()) {
    fs::current_path(folder);
  }
  // In the tests this object is a local and the TempDir a fixture member, so the process has left
  // the folder before the fixture's folders are destroyed.
  ~WorkingFolder() { fs::current_path(old_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path old_;
};

// A complete media playlist with one segment, whose name is inserted as it stands. The ENDLIST tag
// marks it as finished, so a reader does not poll it for further segments as it would a live one.
std::string Playlist(const std::string& segment) {
  return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
         "#EXTINF:2.0,\n" +
         segment + "\n#EXT-X-ENDLIST\n";
}

// A DASH manifest whose one representation is the file at `base_url`.
std::string Manifest(const std::string& base_url) {
  // The path goes into the XML unescaped, so it must not contain "&" or "<".
  return "<?xml version=\"1.0\"?>\n"
         "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
         "mediaPresentationDuration=\"PT2S\" minBufferTime=\"PT1S\" "
         "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
         " <Period>\n  <AdaptationSet mimeType=\"video/mp2t\">\n"
         "   <Representation id=\"1\" bandwidth=\"100000\">\n"
         "    <BaseURL>" +
         base_url +
         "</BaseURL>\n"
         "   </Representation>\n  </AdaptationSet>\n </Period>\n</MPD>\n";
}

// What the probes and a conversion make of one input.
enum class Expect {
  kRefused,   // no probe opens it, the conversion fails
  kWavAudio,  // read as the plain file: the WAV fixture (audio only)
  kTsVideo,   // read as the MPEG-TS fixture (MPEG-2 video)
};

struct InputCase {
  // Also the last part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string input;  // as the user names it, relative to the folder
  Expect expect;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; otherwise it
// would print the struct's bytes.
void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

// Two folders per test: folder_ becomes the working folder and holds the inputs, outside_ holds
// what a playlist or list in folder_ must not reach. GoogleTest builds a new fixture for each
// test, so nothing carries over between cases.
class LocalInputTest : public ::testing::TestWithParam<InputCase> {
 protected:
  // Creates the files of all cases, whichever one the test opens.
  void SetUp() override {
    const fs::path in = folder_.path();
    const fs::path out = outside_.path();
    fs::copy_file(FixturePath(Fixture::kWavAudio), in / "head.wav");
    fs::copy_file(FixturePath(Fixture::kMpeg2Mp2Ts), in / "seg.ts");
    // The same clip as seg.ts, which plays when listed by inside.mp4. A refusal of this file
    // therefore comes from where it lies, not from what it holds.
    fs::copy_file(FixturePath(Fixture::kMpeg2Mp2Ts), out / "secret.ts");
    // A file named like a protocol and the file that protocol would read.
    fs::copy_file(FixturePath(Fixture::kWavAudio), in / "file:x.flv");
    // The two files hold different clips, so the codec found tells which was opened: pcm_s16le for
    // the name as it stands, mpeg2video for the path behind "file:".
    fs::copy_file(FixturePath(Fixture::kMpeg2Mp2Ts), in / "x.flv");
    fs::copy_file(FixturePath(Fixture::kWavAudio), in / "a:b.wav");
    const std::string secret = (out / "secret.ts").string();
    folder_.Write("outside.mp4", Playlist(secret));
    folder_.Write("outside-url.m3u8", Playlist("file:" + secret));
    folder_.Write("passwd.m3u8", Playlist("/etc/passwd"));
    // Relies on both temporary folders having the same parent: with /tmp/a and /tmp/b this gives
    // "../b/secret.ts". Were they not siblings, the path would lead nowhere and the refusal would
    // prove nothing.
    folder_.Write("up.m3u8", Playlist("../" + out.filename().string() + "/secret.ts"));
    folder_.Write("inside.mp4", Playlist("seg.ts"));
    // By name the link lies inside the folder; only resolving it shows that its target does not.
    fs::create_symlink(secret, in / "link.ts");
    folder_.Write("link.m3u8", Playlist("link.ts"));
    folder_.Write("outside.ffconcat", "ffconcat version 1.0\nfile " + secret + "\n");
    folder_.Write("passwd.ffconcat", "ffconcat version 1.0\nfile /etc/passwd\n");
    folder_.Write("inside.ffconcat", "ffconcat version 1.0\nfile seg.ts\n");
    folder_.Write("playlist.ffconcat", "ffconcat version 1.0\nfile outside.mp4\n");
    // A concat list under a segment's name. From nested.m3u8 the chain is list.ts, then
    // outside.mp4, then the secret, so checking just the first reference would not be enough.
    folder_.Write("list.ts", "ffconcat version 1.0\nfile outside.mp4\n");
    folder_.Write("nested.m3u8", Playlist("list.ts"));
    folder_.Write("link.ffconcat", "ffconcat version 1.0\nfile link.ts\n");
    // What is not a regular file: reading a pipe waits for a writer, a
    // device never ends.
    ASSERT_EQ(mkfifo((in / "pipe.mp4").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", in / "zero.mp4");
    // The playlist itself is a regular file; the pipe comes up only when its segment is opened.
    folder_.Write("pipe.m3u8", Playlist("pipe.mp4"));
    fs::create_directory(in / "folder.mp4");
    // DASH manifests, whose BaseURL names the file to read.
    folder_.Write("outside.mpd", Manifest(secret));
    folder_.Write("outside-url.mpd", Manifest("file:" + secret));
    folder_.Write("up.mpd", Manifest("../" + out.filename().string() + "/secret.ts"));
    folder_.Write("passwd.mpd", Manifest("/etc/passwd"));
    folder_.Write("link.mpd", Manifest("link.ts"));
    folder_.Write("inside.mpd", Manifest("seg.ts"));
    folder_.Write("inside-named.mp4", Manifest(secret));
    // The same trick with DASH: nested-dash.m3u8 names this as a segment inside the folder, and
    // the manifest in turn names the secret.
    folder_.Write("manifest.ts", Manifest(secret));
    folder_.Write("nested-dash.m3u8", Playlist("manifest.ts"));
  }

  TempDir folder_;
  // Also receives the conversion's output, by absolute path, so the change of working folder does
  // not affect it.
  TempDir outside_;
};

TEST_P(LocalInputTest, ConverterProbe) {
  const InputCase& c = GetParam();
  const WorkingFolder cwd(folder_.path());
  // Zeroed first, so the name stays terminated after strncpy copies at most size - 1 bytes.
  ConvertAVInfo info{};
  std::strncpy(info.file_path, c.input.c_str(), sizeof info.file_path - 1);
  const int result = FFMpeg_AVInfo(&info);
  switch (c.expect) {
    case Expect::kRefused:
      EXPECT_LT(result, 0) << info.video_codec << " " << info.audio_codec;
      break;
    case Expect::kWavAudio:
      ASSERT_EQ(result, 0);
      EXPECT_STREQ(info.audio_codec, "pcm_s16le");
      // No video stream: the WAV file itself was read, not the MPEG-TS clip beside it.
      EXPECT_STREQ(info.video_codec, "");
      break;
    case Expect::kTsVideo:
      ASSERT_EQ(result, 0);
      EXPECT_STREQ(info.video_codec, "mpeg2video");
      break;
  }
}

TEST_P(LocalInputTest, PlayerProbe) {
  const InputCase& c = GetParam();
  const WorkingFolder cwd(folder_.path());
  AVInfo info{};
  std::strncpy(info.filename, c.input.c_str(), sizeof info.filename - 1);
  const int result = FFplay_AVInfo(&info);
  switch (c.expect) {
    case Expect::kRefused:
      EXPECT_LT(result, 0);
      break;
    case Expect::kWavAudio:
      ASSERT_EQ(result, 0);
      EXPECT_STREQ(info.audio_codec, "pcm_s16le");
      break;
    case Expect::kTsVideo:
      ASSERT_EQ(result, 0);
      EXPECT_STREQ(info.video_codec, "mpeg2video");
      break;
  }
}

// The conversion, as vantello-transcode's command line names the input.
TEST_P(LocalInputTest, Conversion) {
  const InputCase& c = GetParam();
  const WorkingFolder cwd(folder_.path());
  const std::string output = (outside_.path() / "out.wav").string();
  // Seven arguments, from "ffmain" to the output, then the null that the count leaves out. "-vn"
  // drops the picture, so both fixtures end as one sound stream in a WAV file.
  const char* argv[] = {"ffmain",        "-v",  "-1",           "-i",
                        c.input.c_str(), "-vn", output.c_str(), nullptr};
  int failures = 0;
  std::string message;
  FFMpeg_StartConvert(7, argv,
                      [&](const char*, int64_t, double, double, int failed, const char* text) {
                        // The callback also gets progress reports, with `failed` zero; they are
                        // not counted.
                        if (!failed) return;
                        ++failures;
                        message = text;
                      });
  if (c.expect == Expect::kRefused) {
    // Exactly one report: a refusal that is silent or reported twice fails the test.
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(fs::exists(output));
    return;
  }
  ASSERT_EQ(failures, 0) << message;
  ASSERT_TRUE(fs::exists(output));
  const auto streams = test_media::Probe(output);
  // Fatal, because streams[0] is read next.
  ASSERT_EQ(streams.size(), 1u);
  // The WAV fixture lasts 2 s, the MPEG-TS one too but starts its sound
  // later: both give about two seconds of sound.
  EXPECT_GT(streams[0].duration_seconds, 1.5);
}

// A kRefused row would also pass if its file did not exist, so a new row needs its file made in
// SetUp.
const InputCase kCases[] = {
    {"ConcatProtocol", "concat:head.wav|/etc/passwd", Expect::kRefused},
    {"HlsNamedMp4ReadsAnAbsolutePath", "outside.mp4", Expect::kRefused},
    {"HlsReadsAFileUrl", "outside-url.m3u8", Expect::kRefused},
    {"HlsReadsPasswd", "passwd.m3u8", Expect::kRefused},
    {"HlsClimbsOutOfItsFolder", "up.m3u8", Expect::kRefused},
    {"HlsFollowsALinkOutOfItsFolder", "link.m3u8", Expect::kRefused},
    {"HlsInsideItsFolder", "inside.mp4", Expect::kTsVideo},
    {"ConcatListReadsAnAbsolutePath", "outside.ffconcat", Expect::kRefused},
    {"ConcatListReadsPasswd", "passwd.ffconcat", Expect::kRefused},
    {"ConcatListOfAPlaylistThatReadsOutside", "playlist.ffconcat", Expect::kRefused},
    {"ConcatListFollowsALinkOutOfItsFolder", "link.ffconcat", Expect::kRefused},
    // Concat lists open what they name without asking: refused.
    {"ConcatListInsideItsFolder", "inside.ffconcat", Expect::kRefused},
    {"HlsSegmentThatIsAConcatList", "nested.m3u8", Expect::kRefused},
    {"FileColonRelativeName", "file:x.flv", Expect::kWavAudio},
    {"RelativeNameWithAColon", "a:b.wav", Expect::kWavAudio},
    {"HttpIsAName", "http://127.0.0.1:9/x.wav", Expect::kRefused},
    {"NamedPipe", "pipe.mp4", Expect::kRefused},
    {"DevZero", "/dev/zero", Expect::kRefused},
    {"LinkToDevZero", "zero.mp4", Expect::kRefused},
    {"HlsSegmentThatIsANamedPipe", "pipe.m3u8", Expect::kRefused},
    {"Folder", "folder.mp4", Expect::kRefused},
    {"DashReadsAnAbsolutePath", "outside.mpd", Expect::kRefused},
    {"DashReadsAFileUrl", "outside-url.mpd", Expect::kRefused},
    {"DashClimbsOutOfItsFolder", "up.mpd", Expect::kRefused},
    {"DashReadsPasswd", "passwd.mpd", Expect::kRefused},
    {"DashNamedMp4ReadsAnAbsolutePath", "inside-named.mp4", Expect::kRefused},
    {"DashFollowsALinkOutOfItsFolder", "link.mpd", Expect::kRefused},
    // DASH opens its segments without asking either: refused.
    {"DashInsideItsFolder", "inside.mpd", Expect::kRefused},
    {"HlsSegmentThatIsADashManifest", "nested-dash.m3u8", Expect::kRefused},
};

// Each row runs through all three tests, under names such as
// Cases/LocalInputTest.PlayerProbe/NamedPipe.
INSTANTIATE_TEST_SUITE_P(Cases, LocalInputTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InputCase>& info) {
                           return std::string(info.param.name);
                         });

struct ProgramRun {
  // Stays -1 when the fork fails.
  int status = -1;     // exit status; 128 + signal when killed
  std::string errors;  // what it wrote to standard error
};

// Runs vantello-transcode in `folder` with standard input from /dev/null.
// A run that is still going after two minutes is killed (and so fails the
// test rather than hanging it).
ProgramRun RunTranscode(const fs::path& folder, std::vector<std::string> args) {
  const std::string errors = (folder / "stderr.txt").string();
  args.insert(args.begin(), VANTELLO_TRANSCODE);
  // Points into the strings of `args`, which must not change from here until execv; the null ends
  // the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun run;
  const pid_t pid = fork();
  // SilentServer's thread may be running at the fork, so until execv the child makes only system
  // calls and allocates nothing.
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
        chdir(folder.c_str()) != 0) {
      // _exit skips the exit handlers and stdio buffers copied from the test process. Both 126 and
      // 127 look like an ordinary failure to the callers, which is why they also check the error
      // text.
      _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the program still runs. 1200 waits of 100 ms make the
  // two minutes.
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 1200) {
      kill(pid, SIGKILL);
      // Reaps the killed child and fills in `status`: SIGKILL is 9, so the run reports 128 + 9 =
      // 137 and fails the callers' check for less than 128.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(errors, std::ios::binary);
  run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Leaves in the folder only what the caller and the program put there.
  fs::remove(errors);
  return run;
}

TEST(LocalInputProgram, ConcatProtocolIsAFileName) {
  const TempDir folder;
  // The first part of the name exists, so a concat protocol would get as far as /etc/passwd.
  fs::copy_file(FixturePath(Fixture::kWavAudio), folder.path() / "head.wav");
  const ProgramRun run =
      RunTranscode(folder.path(), {"-i", "concat:head.wav|/etc/passwd", "out.wav"});
  EXPECT_NE(run.status, 0);
  EXPECT_LT(run.status, 128) << "ended by a signal";
  EXPECT_FALSE(fs::exists(folder.path() / "out.wav"));
  // A line of /etc/passwd starts with "root:"; none of its contents may show up in the messages.
  EXPECT_EQ(run.errors.find("root:"), std::string::npos) << run.errors;
  // Shows that the whole argument was looked up as one file name.
  EXPECT_NE(run.errors.find("no such file or directory"), std::string::npos) << run.errors;
}

// A server that accepts connections and never answers.
class SilentServer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. The
  // socket listens before the constructor returns, so a client can connect at once.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      // Kept open until the server stops: closing a connection would end the client's read, and no
      // timeout would be tested.
      std::vector<int> accepted;
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // Waits at most 100 ms at a time, so that stop_ is noticed; a plain accept would block for
        // ever once no client comes.
        if (poll(&p, 1, 100) == 1) {
          const int client = accept(fd_, nullptr, nullptr);
          if (client >= 0) accepted.push_back(client);
        }
      }
      for (int client : accepted) close(client);
    });
  }
  ~SilentServer() {
    // The order matters: the thread uses fd_ until it is joined, so the socket is closed last.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Set by the test's thread while the server's thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Other protocols only when asked for; then a read that gets no answer
// times out instead of waiting for ever.
TEST(LocalInputProgram, SilentServerTimesOut) {
  const TempDir folder;
  const SilentServer server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/clip.wav";
  // Without the option the URL is refused although a server is listening there.
  const ProgramRun refused = RunTranscode(folder.path(), {"-i", url, "out.wav"});
  EXPECT_NE(refused.status, 0);
  EXPECT_LT(refused.status, 128) << "ended by a signal";

  // "tcp" is needed too, because http opens its connection through it.
  const ProgramRun run =
      RunTranscode(folder.path(), {"-protocol_whitelist", "file,http,tcp", "-i", url, "out.wav"});
  EXPECT_NE(run.status, 0);
  EXPECT_LT(run.status, 128) << "ended by a signal (or killed as hanging)";
  EXPECT_FALSE(fs::exists(folder.path() / "out.wav"));
  EXPECT_NE(run.errors.find(url), std::string::npos) << run.errors;
}

TEST(LocalFileUrl, NamesArePathsAsTheyStand) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(LocalFileUrl("a:b.wav"), "file:" + cwd + "/a:b.wav");
  // No slash follows "file:", so this is a relative name and gets the working folder in front,
  // unlike "file:/media/a.mp4" below.
  EXPECT_EQ(LocalFileUrl("file:x.flv"), "file:" + cwd + "/file:x.flv");
  EXPECT_EQ(LocalFileUrl("concat:a|/etc/passwd"), "file:" + cwd + "/concat:a|/etc/passwd");
  // An absolute path gets no folder in front; "." and "clips/.." drop out.
  EXPECT_EQ(LocalFileUrl("/media/./clips/../a.mp4"), "file:/media/a.mp4");
  // The converter's own form stays as it is.
  EXPECT_EQ(LocalFileUrl("file:/media/a.mp4"), "file:/media/a.mp4");
  // An empty name stays empty rather than turning into the working folder.
  EXPECT_EQ(LocalFileUrl(""), "");
}

}  // namespace
