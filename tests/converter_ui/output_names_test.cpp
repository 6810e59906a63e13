// The names a job's output goes by: the temporary name it is written under,
// and the move into its real name that never replaces a file.
#include "jobs/output_names.h"

#include <limits.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Whether `text` is whole UTF-8 characters (no character cut in two).
bool WholeCharacters(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    i += length;
  }
  return true;
}

TEST(BaseThatFits, CutsAtACharactersStart) {
  const std::string e = "\u00e9", euro = "\u20ac", clef = "\U0001d11e";
  const struct {
    std::string base;
    std::size_t tail;
    std::string expected;
  } cases[] = {
      {"clip", 4, "clip"},
      {std::string(251, 'a'), 4, std::string(251, 'a')},  // fits exactly
      {std::string(252, 'a'), 4, std::string(251, 'a')},
      {"a" + Repeat(e, 126), 4, "a" + Repeat(e, 125)},  // the limit falls inside an é
      {Repeat(euro, 84), 5, Repeat(euro, 83)},          // 250 bytes of room, 252 of base
      {"ab" + Repeat(clef, 63), 4, "ab" + Repeat(clef, 62)},
      {std::string(300, '\x80'), 5, std::string(250, '\x80')},  // no UTF-8: cut at the limit
      {"clip", 255, ""},
  };
  for (const auto& c : cases) {
    const std::string fitted = BaseThatFits(c.base, c.tail);
    EXPECT_EQ(fitted, c.expected) << c.base.size() << " bytes, tail " << c.tail;
    EXPECT_LE(fitted.size() + c.tail, static_cast<std::size_t>(NAME_MAX));
  }
}

// Outputs named up to the limit are written under a temporary name, then
// take their own name.
TEST(OutputNames, AnyNameTheFolderTakesCanBeWrittenAndMovedIntoPlace) {
  TempDir dir;
  const std::string e = "\u00e9", euro = "\u20ac";
  const std::string names[] = {
      std::string(251, 'a') + ".mp4",   // 255 bytes
      Repeat(e, 125) + ".webm",         // 255 bytes of two-byte characters
      "x" + Repeat(euro, 83) + ".mkv",  // 254 bytes of three-byte characters
      std::string(255, 'n'),            // no extension
      "clip.with.dots.mp3",
  };
  for (const std::string& name : names) {
    const std::string output = (dir.path() / name).string();
    const std::string temporary = ClaimTemporaryOutput(output);
    const fs::path part(temporary);
    EXPECT_EQ(part.parent_path(), dir.path()) << name;
    EXPECT_EQ(part.filename().string()[0], '.') << "hidden: " << temporary;
    EXPECT_TRUE(IsTemporaryOutputName(temporary)) << temporary;
    EXPECT_EQ(part.extension(), fs::path(name).extension()) << "the extension chooses the format";
    EXPECT_LT(part.filename().string().size(), 32u) << temporary;
    ASSERT_TRUE(fs::exists(temporary)) << temporary;
    std::ofstream(temporary) << "media";
    EXPECT_EQ(MoveIntoPlace(temporary, output, NumberingBase(name, output)), output);
    EXPECT_EQ(FileText(output), "media");
    EXPECT_FALSE(fs::exists(temporary));
  }
  // An image sequence is written under its own names.
  const std::string pattern = (dir.path() / "clip%d.jpg").string();
  EXPECT_EQ(TemporaryOutputName(pattern), pattern);
  EXPECT_EQ(ClaimTemporaryOutput(pattern), pattern);
  EXPECT_FALSE(IsTemporaryOutputName(pattern));
  EXPECT_FALSE(IsTemporaryOutputName((dir.path() / ".vantello-notahash.mp4").string()));
  EXPECT_FALSE(IsTemporaryOutputName((dir.path() / "clip.mp4").string()));
}

// Only an image type makes a pattern; a '%' anywhere else is a '%'.
TEST(OutputNames, OnlyImageSequencesArePatterns) {
  TempDir dir;
  const fs::path odd = dir.path() / "out%d";
  fs::create_directory(odd);
  for (const fs::path& output : {dir.path() / "clip%d.mp4", odd / "clip.mkv", odd / "a%s%n.mp3"}) {
    SCOPED_TRACE(output);
    EXPECT_FALSE(IsImagePattern(output.string()));
    const std::string temporary = ClaimTemporaryOutput(output.string());
    EXPECT_TRUE(IsTemporaryOutputName(temporary)) << temporary;
    EXPECT_EQ(fs::path(temporary).parent_path(), output.parent_path());
    EXPECT_TRUE(fs::exists(temporary));
    fs::remove(temporary);
  }
  const std::string pattern = ImagePattern(odd.string(), "shot 5%", ".jpg");
  EXPECT_EQ(pattern, dir.path().string() + "/out%%d/shot 5%%%d.jpg");
  EXPECT_TRUE(IsImagePattern(pattern));
  EXPECT_EQ(ClaimTemporaryOutput(pattern), pattern);
  EXPECT_EQ(EscapePattern("a%b%%"), "a%%b%%%%");
  // The pictures a pattern names, and those it does not.
  EXPECT_FALSE(PicturesExist(pattern));
  for (const char* other : {"shot 5%.jpg", "shot 5%x.jpg", "shot 5%1.png", "shot 51.jpg"}) {
    std::ofstream(odd / other) << "x";
  }
  EXPECT_FALSE(PicturesExist(pattern));
  std::ofstream(odd / "shot 5%12.jpg") << "x";
  EXPECT_TRUE(PicturesExist(pattern));
}

TEST(OutputNames, TheTemporaryNameIsTakenExclusively) {
  TempDir dir;
  const std::string output = (dir.path() / "clip.mkv").string();
  // Something already at the first name, a file or a link, is left alone.
  const std::string first = TemporaryOutputName(output);
  std::ofstream(first) << "another job's";
  fs::create_symlink(dir.path() / "elsewhere", first.substr(0, first.size() - 4) + "-1.mkv");
  const std::string mine = ClaimTemporaryOutput(output);
  const std::string theirs = ClaimTemporaryOutput(output);
  EXPECT_NE(mine, first);
  EXPECT_NE(mine, theirs);
  for (const std::string& taken : {mine, theirs}) {
    EXPECT_TRUE(IsTemporaryOutputName(taken)) << taken;
    EXPECT_EQ(fs::file_size(taken), 0u) << taken;
  }
  EXPECT_EQ(FileText(first), "another job's");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere")) << "a link at the name is not followed";
}

// Each way the file system may offer: the no-replace rename, links, or
// neither.
const MoveSupport kWays[] = {{true, true}, {false, true}, {false, false}};

std::string Ways(const MoveSupport& ways) {
  return std::string(ways.no_replace_rename ? "rename" : "no rename") +
         (ways.hard_links ? ", links" : ", no links");
}

TEST(MoveIntoPlace, NeverReplacesAFileThatAppearedMeanwhile) {
  for (const MoveSupport& ways : kWays) {
    TempDir dir;
    const std::string output = (dir.path() / "clip.mp3").string();
    std::ofstream(output) << "another process's";
    std::ofstream(dir.path() / "clip1.mp3") << "a third";
    const std::string temporary = ClaimTemporaryOutput(output);
    std::ofstream(temporary) << "mine";
    EXPECT_EQ(MoveIntoPlace(temporary, output, "clip", ways), (dir.path() / "clip2.mp3").string())
        << Ways(ways);
    EXPECT_EQ(FileText(output), "another process's") << Ways(ways);
    EXPECT_EQ(FileText(dir.path() / "clip1.mp3"), "a third") << Ways(ways);
    EXPECT_EQ(FileText(dir.path() / "clip2.mp3"), "mine") << Ways(ways);
    EXPECT_FALSE(fs::exists(temporary)) << Ways(ways);
  }
}

TEST(MoveIntoPlace, NumberedNamesStayWithinTheLimit) {
  TempDir dir;
  const std::string e = "\u00e9";
  const std::string base = "a" + Repeat(e, 125);  // 251 bytes
  const std::string output = (dir.path() / (base + ".mp4")).string();
  std::ofstream(output) << "taken";
  const std::string temporary = ClaimTemporaryOutput(output);
  std::ofstream(temporary) << "mine";
  const std::string moved = MoveIntoPlace(temporary, output, base);
  const std::string name = fs::path(moved).filename().string();
  EXPECT_EQ(name, "a" + Repeat(e, 124) + "1.mp4");
  EXPECT_TRUE(WholeCharacters(name));
  EXPECT_EQ(FileText(moved), "mine");
}

TEST(MoveIntoPlace, FailsWithAMessageWhenTheFileCannotBeMoved) {
  for (const MoveSupport& ways : kWays) {
    TempDir dir;
    // The temporary file is gone, or the folder is: every way fails, and
    // says so once instead of trying name after name.
    const struct {
      std::string temporary, output;
    } cases[] = {
        {(dir.path() / ".vantello-00000000.mp4").string(), (dir.path() / "clip.mp4").string()},
        {(dir.path() / ".vantello-00000000.mp4").string(),
         (dir.path() / "gone" / "clip.mp4").string()},
    };
    for (const auto& c : cases) {
      try {
        MoveIntoPlace(c.temporary, c.output, "clip", ways);
        ADD_FAILURE() << "moved a file that is not there, " << Ways(ways);
      } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("'" + c.output + "': No such file or directory"), std::string::npos)
            << message << ", " << Ways(ways);
      }
      EXPECT_FALSE(fs::exists(c.output)) << "the name taken for the move is given back";
    }
  }
}

}  // namespace

// What runs that ended without cleaning up left in a folder goes when a job
// next claims a name there; what a job still writes, what is recent and
// what is not ours stays.
TEST(OutputNames, LeftoversOfEndedRunsAreRemoved) {
  TempDir dir;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto make = [&](const std::string& name, bool aged) {
    const fs::path path = dir.path() / name;
    std::ofstream(path) << "part of a conversion";
    if (aged) fs::last_write_time(path, old);
    return path;
  };
  const fs::path crashed = make(".vantello-0123abcd.mp4", true);
  const fs::path crashed_pass = make(".vantello-0123abcd.mp4.pass-0.log", true);
  const fs::path numbered = make(".vantello-89abcdef-2.mkv", true);
  const fs::path written = make(".vantello-fedcba98.webm", true);
  const fs::path written_pass = make(".vantello-fedcba98.webm.pass-0.log", true);
  const fs::path recent = make(".vantello-00000000.mp3", false);
  const fs::path users = make(".vantello-notes.txt", true);
  const fs::path visible = make("clip.mp4", true);
  fs::create_directory(dir.path() / ".vantello-11111111.avi");
  fs::last_write_time(dir.path() / ".vantello-11111111.avi", old);

  // A running job holds its file, in another process as well as in this one.
  std::optional<TemporaryHold> hold(written.string());
  const std::string output = (dir.path() / "new.mp4").string();
  const std::string claimed = ClaimTemporaryOutput(output);
  EXPECT_TRUE(fs::exists(claimed));
  for (const fs::path& gone : {crashed, crashed_pass, numbered}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  for (const fs::path& kept : {written, written_pass, recent, users, visible}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / ".vantello-11111111.avi"));

  // Once the job has ended, its file is a leftover too (the sweep runs once
  // a folder for each run of the program; here it is called directly).
  hold.reset();
  EXPECT_EQ(RemoveLeftoverTemporaries(dir.path().string()), 2);
  EXPECT_FALSE(fs::exists(written));
  EXPECT_FALSE(fs::exists(written_pass));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_EQ(RemoveLeftoverTemporaries(dir.path().string(), std::chrono::seconds(0)), 2)
      << "the new claim and the recent file, when any age counts";
}
