// vantello-convert run as a program on generated clips, with its standard
// input not a terminal and its outputs captured.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_media.h"

// POSIX leaves this declaration to the program. Spawn hands the list on, so variables a test sets
// with setenv reach the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_media::Fixture;
using test_media::FixturePath;

// The path of the built program, a macro supplied by the build.
constexpr const char* kProgram = VANTELLO_CONVERT;

// What one run left behind, read after the program has ended.
struct Result {
  int status = -1;  // the exit status; -1 when the program did not exit
  std::string out, err;
};

// Binary, so the captured text is compared as written. A file that cannot be opened gives an empty
// text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the program with `args`, standard input from /dev/null and
// standard output and error on the given descriptors.
pid_t Spawn(const std::vector<std::string>& args, int out_fd, int err_fd) {
  // These actions run in the child, in the order added, before the program starts; the test's own
  // descriptors stay as they are.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 is not close-on-exec even if the original is, so the child keeps
  // standard output while the descriptor it came from closes.
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  // The entries point into the strings of `args`, which have to live until the spawn returns. The
  // interface wants plain char pointers, hence the casts.
  std::vector<char*> argv{const_cast<char*>(kProgram)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The argument list has to end with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno. The path is used as given, without a
  // search through PATH.
  const int error = posix_spawn(&pid, kProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(error, 0) << kProgram;
  return error == 0 ? pid : -1;
}

// Gives -1 for a program that did not start or was ended by a signal, so that neither can be taken
// for an exit status. The check for a negative pid matters: waitpid with -1 would wait for any
// child.
int Wait(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Captures into files and not pipes, so the program can write any amount to either stream without
// blocking on a reader. The captured files go away with the folder when this returns.
Result RunConvert(const std::vector<std::string>& args) {
  TempDir capture;
  const fs::path out = capture.path() / "out", err = capture.path() / "err";
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = Spawn(args, out_fd, err_fd);
  close(out_fd);
  close(err_fd);
  Result result;
  // The files are complete only once the program has ended, so the wait comes before the reading.
  result.status = Wait(pid);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

// The last line counts whether or not it ends in a newline, and empty lines are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Stem(const std::string& path) {
  return fs::path(path).stem().string();
}

// Has to match the program's wording letter for letter, since the tests search for the whole
// sentence.
std::string Refusal(const std::string& path) {
  return "Alert: '" + path + "' isn't valid video or audio file and cannot be added.";
}

// The codec of each stream of a file.
std::vector<std::string> Codecs(const std::string& path) {
  std::vector<std::string> codecs;
  for (const auto& stream : test_media::Probe(path)) codecs.push_back(stream.codec);
  return codecs;
}

// The quality is chosen by its full label, the same text that --list-profiles prints.
constexpr const char* kLowMp3 = "Low Quality (128 kbit/s)";

// One source has a picture and one has only sound; both must end as a file with a single mp3
// stream.
TEST(VantelloConvert, ConvertsEveryFileWithTheProfileAndQuality) {
  TempDir dest;
  const std::string video = FixturePath(Fixture::kH264AacMp4);
  const std::string audio = FixturePath(Fixture::kWavAudio);
  const Result r = RunConvert(
      {"--profile", "mp3.ini", "--quality", kLowMp3, "--dest", dest.path().string(), video, audio});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& source : {video, audio}) {
    const std::string output = dest.path().string() + "/" + Stem(source) + ".mp3";
    ASSERT_TRUE(fs::exists(output)) << output << "\n" << r.err;
    EXPECT_EQ(Codecs(output), std::vector<std::string>{"mp3"}) << output;
    // Looks for the name and the output together, so the line must pair each source with its own
    // target.
    EXPECT_NE(r.err.find(fs::path(source).filename().string() + ": converting to " + output),
              std::string::npos)
        << r.err;
  }
  EXPECT_NE(r.err.find("[1/2] "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[2/2] "), std::string::npos) << r.err;
  // Progress goes to standard error, so standard output holds the summary and nothing else.
  EXPECT_EQ(r.out, "Converted 2 of 2 files into " + dest.path().string() + "\n");
}

// The refused file stands first, so the run has to get past it to convert the other.
TEST(VantelloConvert, ARefusedFileFailsTheRunButTheOthersConvert) {
  TempDir dest;
  const std::string notes = dest.Write("notes.txt", "not media");
  const std::string audio = FixturePath(Fixture::kWavAudio);
  const Result r =
      RunConvert({"--profile", "mp3.ini", "--dest", dest.path().string(), notes, audio});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(Refusal(notes)), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dest.path() / (Stem(audio) + ".mp3"))) << r.err;
  EXPECT_NE(r.out.find("Converted 1 of 2 files"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Not converted: " + notes + " (not media)"), std::string::npos) << r.out;
}

TEST(VantelloConvert, PrintCommandShowsEachJobsArgumentsQuotedForTheShell) {
  TempDir dest;
  const std::string d = dest.path().string();
  // The blank and the apostrophe are both special to the shell; the second file's name needs no
  // quotes, which shows that they are added only where needed.
  const std::string blank = d + "/Tom's clip.mp4";
  fs::copy_file(FixturePath(Fixture::kH264AacMp4), blank);
  const std::string plain = d + "/plain.wav";
  fs::copy_file(FixturePath(Fixture::kWavAudio), plain);
  const std::string notes = dest.Write("notes.txt", "not media");

  const struct {
    bool with_text_file;
    int status;
  } cases[] = {{false, 0}, {true, 1}};
  for (const auto& c : cases) {
    std::vector<std::string> args{"--print-command", "--profile", "MP3 Audio", "--quality",
                                  kLowMp3,           "--dest",    d,           blank};
    // Goes between the two clips, so a refused file must neither end the list nor leave a line of
    // its own in it.
    if (c.with_text_file) args.push_back(notes);
    args.push_back(plain);
    const Result r = RunConvert(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.starts_with("vantello-transcode ")) << line;
      EXPECT_NE(line.find(" -ab 128"), std::string::npos) << line;  // the quality's bit rate
    }
    // Inside single quotes an apostrophe cannot be escaped. The quotes are closed, an escaped
    // apostrophe is added and they are opened again: Tom'\''s. The second backslash belongs to the
    // C++ literal.
    EXPECT_NE(lines[0].find(" -i '" + d + "/Tom'\\''s clip.mp4' "), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" '" + d + "/Tom'\\''s clip.mp3'")) << lines[0];
    EXPECT_NE(lines[1].find(" -i " + plain + " "), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" " + d + "/plain.mp3")) << lines[1];
    // Holds both ways: the refusal appears when the text file was given and only then.
    EXPECT_EQ(r.err.find(Refusal(notes)) != std::string::npos, c.with_text_file) << r.err;
  }
  // Nothing was converted.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(d)) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  // The sources lie in the destination folder, so the listing must be just these three, with no
  // mp3 among them.
  EXPECT_EQ(files, (std::vector<std::string>{blank, notes, plain}));
}

TEST(VantelloConvert, AlwaysReencodeTurnsCopyingOff) {
  TempDir dest;
  const std::string clip = FixturePath(Fixture::kH264AacMp4);
  for (const bool always : {false, true}) {
    std::vector<std::string> args{"--print-command", "--dest", dest.path().string()};
    if (always) args.push_back("--always-reencode");
    args.push_back(clip);
    const Result r = RunConvert(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The left side is true when the option is absent, so it must be present without the flag and
    // absent with it.
    EXPECT_EQ(r.out.find(" -copy_if_fits ") == std::string::npos, always) << r.out;
    // Checked in both rounds: turning copying off must not drop the metadata option as well.
    EXPECT_NE(r.out.find(" -keep_metadata "), std::string::npos) << r.out;
  }
}

TEST(VantelloConvert, PrintCommandShowsTheNamesARunWouldWrite) {
  // clip.mp4 and clip.wav both become clip.mp3, and clip.mp3 exists: the
  // run writes clip1.mp3 and clip2.mp3, and the commands say so.
  TempDir sources, dest;
  const std::string d = dest.path().string();
  const std::string video = (sources.path() / "clip.mp4").string();
  const std::string audio = (sources.path() / "clip.wav").string();
  fs::copy_file(FixturePath(Fixture::kH264AacMp4), video);
  fs::copy_file(FixturePath(Fixture::kWavAudio), audio);
  // Only the name counts here; the content is not media.
  dest.Write("clip.mp3", "taken");
  const Result printed =
      RunConvert({"--print-command", "--profile", "mp3.ini", "--dest", d, video, audio});
  ASSERT_EQ(printed.status, 0) << printed.err;
  const auto lines = Lines(printed.out);
  ASSERT_EQ(lines.size(), 2u) << printed.out;
  EXPECT_TRUE(lines[0].ends_with(" " + d + "/clip1.mp3")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" " + d + "/clip2.mp3")) << lines[1];

  // The same arguments without --print-command. Had the printing run created or reserved a file,
  // the names here would move on and clip1.mp3 would be missing.
  const Result converted = RunConvert({"--profile", "mp3.ini", "--dest", d, video, audio});
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_TRUE(fs::exists(dest.path() / "clip1.mp3"));
  EXPECT_TRUE(fs::exists(dest.path() / "clip2.mp3"));
}

TEST(VantelloConvert, ASourceWithTheLongestNameConverts) {
  // 255 bytes, the most a name may have: the output is written under a
  // short temporary name, and its own name is cut, at a character's start,
  // to make room for its longer extension.
  TempDir sources, dest;
  std::string stem;
  // The letter takes two bytes in UTF-8, so 126 of them make 252, and ".ts" brings the name to
  // 255.
  for (int i = 0; i < 126; ++i) stem += "\u00e9";
  const std::string source = (sources.path() / (stem + ".ts")).string();
  fs::copy_file(FixturePath(Fixture::kWavAudio), source);
  const Result r = RunConvert({"--profile", "mp3.ini", "--dest", dest.path().string(), source});
  EXPECT_EQ(r.status, 0) << r.err;
  // ".mp3" takes four bytes and leaves 251, which would split a two-byte letter. The cut falls at
  // 250, after 125 whole letters.
  const fs::path output = dest.path() / (stem.substr(0, 250) + ".mp3");
  ASSERT_TRUE(fs::exists(output)) << r.err;
  EXPECT_EQ(Codecs(output.string()), std::vector<std::string>{"mp3"});
  // Counts the entries of the folder: the one output and nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.path()), fs::directory_iterator()), 1)
      << "no temporary file is left";
}

TEST(VantelloConvert, AVideosFolderThatIsAFileIsNamed) {
  TempDir home;
  // A file takes the name that the default destination folder would have.
  home.Write("Videos", "not a folder");
  // Set in the test's own process, from which the program inherits its environment.
  setenv("HOME", home.path().c_str(), 1);
  // Keeps the settings of whoever runs the test out of this run, since they might name another
  // destination.
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  // No --dest is given, so the program has to work out the folder from HOME.
  const Result r = RunConvert({"--profile", "mp3.ini", FixturePath(Fixture::kWavAudio)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the destination '" + (home.path() / "Videos").string() +
                       "' is a file, not a folder"),
            std::string::npos)
      << r.err;
}

TEST(VantelloConvert, InfoPrintsThePropertyLinesOfEachFile) {
  TempDir dir;
  const std::string video = FixturePath(Fixture::kH264AacMp4);
  const std::string audio = FixturePath(Fixture::kWavAudio);
  const std::string notes = dir.Write("notes.txt", "not media");
  // The text file stands in the middle, so the run must print the second clip's lines after a
  // refusal.
  const Result r = RunConvert({"--info", video, notes, audio});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(Refusal(notes)), std::string::npos) << r.err;

  const std::string separator = "\n\n";
  // A blank line separates the files. The first one found ends the video's block.
  const std::size_t blank = r.out.find(separator);
  ASSERT_NE(blank, std::string::npos) << r.out;
  // The extra character keeps the newline of the block's last line, so a search text ending in one
  // can match there too.
  const std::string video_block = r.out.substr(0, blank + 1);
  const std::string audio_block = r.out.substr(blank + separator.size());
  // The leading newline ties each text to the start of a line. The audio bit rate is left open, as
  // is whatever follows the track's sample rate.
  for (const std::string& line : std::vector<std::string>{
           video + ":\n", "\nVideo codec: h264\n", "\nFrame rate: 25.0 pfs\n",
           "\nResolution: 160 * 120\n", "\nAspect ratio: 4 : 3\n", "\nAudio codec: aac\n",
           "\nChannels: 2\n", "\nSample rate: 44100 Hz\n",
           "\nAudio bit rate: ", "\nAudio 1: AAC, 2 channels, 44100 Hz"}) {
    EXPECT_NE(video_block.find(line), std::string::npos) << line << " in\n" << video_block;
  }
  EXPECT_TRUE(video_block.starts_with(video + ":\n")) << video_block;
  // Compared as a whole, so an extra line fails too. Without a picture the video values are empty
  // or zero. The bit rate is 44100 * 2 * 16 = 1411200 bit/s, which divided by 1024 gives 1378.
  EXPECT_EQ(audio_block, audio +
                             ":\n"
                             "Video codec:\n"
                             "Frame rate: 0.0 pfs\n"
                             "Resolution: 0 * 0\n"
                             "Aspect ratio: 0.00\n"
                             "Audio codec: pcm_s16le\n"
                             "Channels: 2\n"
                             "Sample rate: 44100 Hz\n"
                             "Audio bit rate: 1378 kbps\n"
                             "Audio 1: PCM, 2 channels, 44100 Hz\n");
}

TEST(VantelloConvert, ListProfilesShowsTheMenuWithTheQualities) {
  const Result r = RunConvert({"--list-profiles"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each text spans several lines, so it also fixes which entry stands under which heading and
  // which qualities follow a profile. Other entries may be added without breaking the test.
  for (const char* text : {
           "Default:\n  MP4 Video (H.264 + AAC) [mp4_h264.ini]\n      Same as Source\n",
           "\nGeneral Video\n  MP4 Video (H.264 + AAC) [mp4_h264.ini]\n      Same as Source\n",
           "\nAudio Only\n",
           "\n  MP3 Audio [mp3.ini]\n      High Quality (320 kbit/s)\n"
           "      Normal Quality (192 kbit/s)\n      Low Quality (128 kbit/s)\n",
       }) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
  }
}

// Status 2 is for a command line that cannot be carried out, as against 1 when a file was refused
// or not converted. The clip is a good one, so the arguments alone cause the failure.
TEST(VantelloConvert, AWrongCommandLineExitsWith2AndSaysWhy) {
  const std::string clip = FixturePath(Fixture::kWavAudio);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "usage: vantello-convert"},
      {{"--profile", "No Such Profile", clip}, "unknown profile 'No Such Profile'"},
      {{"--profile", "mp3.ini", "--quality", "Best", clip},
       "unknown quality 'Best' for 'MP3 Audio'; its qualities are:\n"
       "  High Quality (320 kbit/s)\n  Normal Quality (192 kbit/s)\n  Low Quality (128 kbit/s)\n"},
      {{"--quality", "Best", clip}, "unknown quality 'Best' for 'MP4 Video (H.264 + AAC)'"},
      {{"--frobnicate", clip}, "unknown option '--frobnicate'"},
      {{"--dest"}, "--dest needs a value"},
      {{"--profile", "mp3.ini"}, "no files given"},
      {{"--info", "--print-command", clip}, "--info and --print-command exclude each other"},
      {{"--list-profiles", clip}, "--list-profiles takes no files"},
  };
  for (const auto& c : cases) {
    const Result r = RunConvert(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << " in\n" << r.err;
    // The message belongs on standard error only, so a caller reading standard output gets nothing
    // it could take for a result.
    EXPECT_EQ(r.out, "") << c.message;
  }
}

TEST(VantelloConvert, AFailedOrSkippedFileDoesNotEndTheRun) {
  TempDir dir;
  // The engine refuses an option (every file fails, one after another), or
  // the machine has no such encoder for the video (the first file is skipped
  // before it starts; the second has no video and converts).
  const std::string bad_option = dir.Write("bad_option.ini",
                                           "[Broken]\n"
                                           "TargetType = mp3\n"
                                           "Para = -f mp4 -nosuchoption 1\n"
                                           "bDisableVideo = 1\n"
                                           "cAudioCodec = libmp3lame\n"
                                           "cVideoCodec = auto\n");
  const std::string bad_encoder = dir.Write("bad_encoder.ini",
                                            "[Broken]\n"
                                            "TargetType = mkv\n"
                                            "Para = -f matroska\n"
                                            "cAudioCodec = flac\n"
                                            "cVideoCodec = nosuchencoder\n");
  const std::string video = FixturePath(Fixture::kH264AacMp4);
  const std::string audio = FixturePath(Fixture::kWavAudio);
  // `line` is what follows the file's name on standard error, `outcome` the word in the closing
  // summary, and `target` the extension the second file's output would have.
  const struct {
    std::string profile;
    const char* outcome;
    const char* line;
    const char* target;
    bool second_converts;
  } cases[] = {
      {bad_option, "failed", ": failed (vantello-transcode: unrecognized option '-nosuchoption')",
       "mp3", false},
      {bad_encoder, "skipped", ": skipped (", "mkv", true},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so an output from one cannot satisfy the check of the next.
    TempDir dest;
    const Result r =
        RunConvert({"--profile", c.profile, "--dest", dest.path().string(), video, audio});
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.err.find("Error Message"), std::string::npos) << r.err;  // no alert
    EXPECT_NE(r.err.find("[1/2] " + fs::path(video).filename().string() + c.line),
              std::string::npos)
        << r.err;
    // With the bad option the second file must fail with the same line, which shows that the run
    // went on to it after the first failure.
    EXPECT_NE(r.err.find("[2/2] " + fs::path(audio).filename().string() +
                         (c.second_converts ? ": done" : c.line)),
              std::string::npos)
        << r.err;
    // The output must exist exactly when the second file converts; a failed one leaves nothing
    // under its final name.
    EXPECT_EQ(fs::exists(dest.path() / (Stem(audio) + "." + c.target)), c.second_converts) << r.err;
    EXPECT_NE(r.out.find("Not converted: " + video + " (" + c.outcome + ")"), std::string::npos)
        << r.out;
  }
}

TEST(VantelloConvert, AnOutputThatDoesNotOpenOrHoldsNothingIsAFailure) {
  TempDir dir;
  // Profiles whose format writes no file at all, or a text in place of the
  // sound: the engine ends without an error either way.
  const auto profile = [&](const std::string& name, const std::string& format) {
    // Only the format varies between the profiles. The target type stays mp3, so the program
    // expects an mp3 file whatever the engine really writes.
    return dir.Write(name,
                     "[Quality]\n"
                     "TargetType = mp3\n"
                     "Para = -f " +
                         format +
                         "\n"
                         "bDisableVideo = 1\n"
                         "cAudioCodec = libmp3lame\n");
  };
  const std::string audio = FixturePath(Fixture::kWavAudio);
  // FFmpeg's null format writes no file data, and its md5 format writes a checksum as text. The
  // first output is therefore empty, and the second has content that does not open as media.
  const struct {
    std::string profile;
    const char* reason;
  } cases[] = {
      {profile("nothing.ini", "null"), "(The output file is empty.)"},
      {profile("text.ini", "md5"), "(The output file cannot be read: "},
  };
  for (const auto& c : cases) {
    TempDir dest;
    const Result r = RunConvert({"--profile", c.profile, "--dest", dest.path().string(), audio});
    // The engine reports no error for these jobs, so the failure must come from a look at the
    // output itself.
    EXPECT_EQ(r.status, 1) << c.reason << "\n" << r.err;
    EXPECT_NE(r.err.find("[1/1] " + fs::path(audio).filename().string() + ": failed " + c.reason),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Not converted: " + audio + " (failed)"), std::string::npos) << r.out;
    // Nothing is left in the destination, not even the temporary file.
    EXPECT_TRUE(fs::is_empty(dest.path())) << c.reason;
  }
}

// Reads the program's messages while it runs and sends the signal once the first conversion has
// begun, then checks how the program reports the stopped file and the one still waiting.
TEST(VantelloConvert, AStopSignalEndsTheRunAsTheStopButtonDoes) {
  TempDir dir;
  // Long enough that the stop comes while it converts.
  test_media::ClipSpec clip;
  clip.format = "wav";
  clip.video_codec = "";
  clip.audio_codec = "pcm_s16le";
  // One channel at a low rate keeps half an hour of sound small: 8000 samples * 2 bytes * 1800
  // seconds is 28.8 MB.
  clip.sample_rate = 8000;
  clip.channels = 1;
  clip.seconds = 1800;
  const std::string long_clip = (dir.path() / "long.wav").string();
  test_media::MakeClip(long_clip, clip);
  const std::string next = FixturePath(Fixture::kWavAudio);
  TempDir dest;

  // A pipe here and not a file, because the test has to react to a message while the program is
  // still running.
  int err_pipe[2];
  // Both ends are close-on-exec, so the child keeps only the copy made for its standard error.
  // ASSERT, since nothing below works without the pipe.
  ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  const fs::path out_path = dir.path() / "out";
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = Spawn({"--profile", "mp3.ini", "--dest", dest.path().string(), long_clip, next},
                          out_fd, err_pipe[1]);
  close(out_fd);
  // The loop below ends when the last writing end is closed. Were this one left open, fgets would
  // wait for ever after the program had gone.
  close(err_pipe[1]);
  // The stream takes over the descriptor, so fclose below closes both.
  std::FILE* err = fdopen(err_pipe[0], "r");
  ASSERT_NE(err, nullptr);
  std::string text;
  char line[4096];
  bool signalled = false;
  while (std::fgets(line, sizeof line, err)) {
    text += line;
    // Searches all the text so far and not just the latest piece, so a message split between two
    // reads is still found. The flag makes sure the signal is sent only once.
    if (!signalled && text.find("[1/2] long.wav: converting to") != std::string::npos) {
      // The loop goes on reading after this, so the program can write its last messages without
      // blocking on a full pipe.
      kill(pid, SIGTERM);
      signalled = true;
    }
  }
  std::fclose(err);
  EXPECT_TRUE(signalled) << text;
  // Wait gives -1 for a program ended by a signal, so 1 shows that it caught the signal and exited
  // in its own way.
  EXPECT_EQ(Wait(pid), 1) << text;
  EXPECT_NE(text.find("Warning: Are you sure to stop converting?"), std::string::npos) << text;
  EXPECT_NE(text.find("[1/2] long.wav: stopped"), std::string::npos) << text;
  // The second file must not even be announced after the stop.
  EXPECT_EQ(text.find("[2/2]"), std::string::npos) << text;
  // The summary tells the file that was cut off from the one never begun.
  EXPECT_NE(ReadFile(out_path).find("Not converted: " + long_clip + " (stopped), " + next +
                                    " (not started)"),
            std::string::npos)
      << ReadFile(out_path);
  EXPECT_FALSE(fs::exists(dest.path() / (Stem(next) + ".mp3")));
}

}  // namespace
