/*
 * Builds the profile menu from a small set of INI files and checks its items, its alert and the
 * quality lists. wizard.ini names the groups, a numbered wizard file holds the buttons of the
 * group with that number, Launchdef.ini gives the item that is current at the start, and the
 * section names of a profile are its qualities. Tests change or remove files first and then call
 * Build, which reads the folder. In the result, item 0 is the current one and the groups follow
 * it.
 */
#include "profiles/profile_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using Kind = ProfileMenuItem::Kind;
using Names = std::vector<std::string>;

class ProfileMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Group2 refers to wizard2.ini, which is not written here, so this group comes out empty.
    dir_.Write("wizard.ini",
               "[Group]\nGroupNum = 3\n"
               "Group1 = Video\nImage1 = video\n"
               "Group2 = Missing\nImage2 = nothing\n"
               "Group3 = Audio\nImage3 = audio\n");
    // Button1 unfolds into its numbered Menu and Command pairs, and Button2 has no Menu key and
    // uses Name and Command instead. Button3 spells Separator with a capital, which makes it an
    // ordinary entry.
    dir_.Write("wizard1.ini",
               "[Group]\nButtonNum = 3\n"
               "[Button1]\nMenu = 3\n"
               "Menu1 = MP4\nCommand1 = mp4.ini\n"
               "Menu2 = separator\nCommand2 = never-read.ini\n"
               "Menu3 = AVI\nCommand3 = avi.ini\n"
               "[Button2]\nName = MKV\nCommand = mkv.ini\n"
               "[Button3]\nMenu = 1\nMenu1 = Separator\nCommand1 = sep.ini\n");
    // A Menu count of 0 works like a missing one: Name and Command give a single entry.
    dir_.Write("wizard3.ini",
               "[Group]\nButtonNum = 1\n"
               "[Button1]\nMenu = 0\nName = MP3\nCommand = mp3.ini\n");
    dir_.Write("Launchdef.ini",
               "[LAUNCHDEF]\nDefaultProfileString = MP4\nDefaultProfile = mp4.ini\n"
               "DefaultIcon = video\n");
    dir_.Write("mp4.ini", "[High Quality]\na=1\n[Normal Quality]\na=2\n[Low Quality]\na=3\n");
    dir_.Write("mp3.ini", "[ 320 kbit/s ]\n[128 kbit/s]\n");
  }

  // Builds the menu; "Can't open" lines for missing files are expected.
  bool Build(ProfileMenuModel& menu) {
    // GoogleTest allows one stderr capture at a time, so it has to be ended before returning or
    // the next Build would abort. The text is kept in stderr_ until then for tests that look for a
    // message.
    testing::internal::CaptureStderr();
    const bool built = menu.Build(dir_.folder());
    stderr_ = testing::internal::GetCapturedStderr();
    return built;
  }

  TempDir dir_;
  std::string stderr_;
};

TEST_F(ProfileMenuTest, BuildsTheCurrentItemAndTheGroups) {
  ProfileMenuModel menu;
  ASSERT_TRUE(Build(menu));
  EXPECT_FALSE(menu.alert());
  // File names are appended directly, so the folder text has to end with a path separator.
  const std::string f = dir_.folder();
  const auto& items = menu.items();
  // The current item and three groups, the one without a file included.
  ASSERT_EQ(items.size(), 4u);

  EXPECT_EQ(items[0].kind, Kind::kCurrent);
  EXPECT_EQ(items[0].title, "MP4");
  EXPECT_EQ(items[0].image, "video");
  EXPECT_EQ(items[0].profile_path, f + "mp4.ini");

  EXPECT_EQ(items[1].kind, Kind::kGroup);
  EXPECT_EQ(items[1].title, "Video");
  EXPECT_EQ(items[1].image, "video");
  const auto& video = items[1].submenu;
  // Three from Button1, its separator included, and one each from Button2 and Button3.
  ASSERT_EQ(video.size(), 5u);
  EXPECT_EQ(video[0].kind, Kind::kEntry);
  EXPECT_EQ(video[0].title, "MP4");
  EXPECT_EQ(video[0].image, "video");  // entries carry their group's image
  EXPECT_EQ(video[0].profile_path, f + "mp4.ini");
  EXPECT_EQ(video[1].kind, Kind::kSeparator);
  // The command given next to a separator is dropped.
  EXPECT_EQ(video[1].profile_path, "");
  EXPECT_EQ(video[2].title, "AVI");
  EXPECT_EQ(video[2].profile_path, f + "avi.ini");
  EXPECT_EQ(video[3].title, "MKV");  // a button without Menu is one entry
  EXPECT_EQ(video[3].profile_path, f + "mkv.ini");
  EXPECT_EQ(video[4].kind, Kind::kEntry);  // only the exact word makes a separator
  EXPECT_EQ(video[4].title, "Separator");

  // A missing group file gives an empty group, and says so.
  EXPECT_EQ(items[2].title, "Missing");
  EXPECT_TRUE(items[2].submenu.empty());
  EXPECT_NE(stderr_.find("Can't open " + f + "wizard2.ini"), std::string::npos);

  ASSERT_EQ(items[3].submenu.size(), 1u);
  EXPECT_EQ(items[3].submenu[0].title, "MP3");
  EXPECT_EQ(items[3].submenu[0].image, "audio");
}

// A failed Build sets the alert but leaves the items of the last good one in place. The cases are
// a missing file, a missing GroupNum and a GroupNum under the wrong section.
TEST_F(ProfileMenuTest, UnreadableGroupCountGivesTheAlertAndKeepsTheMenu) {
  ProfileMenuModel menu;
  ASSERT_TRUE(Build(menu));
  // The empty string stands for removing the file.
  for (const char* wizard : {"", "[Group]\nGroup1 = Video\n", "[Other]\nGroupNum = 3\n"}) {
    if (*wizard) {
      dir_.Write("wizard.ini", wizard);
    } else {
      std::filesystem::remove(dir_.path() / "wizard.ini");
    }
    EXPECT_FALSE(Build(menu)) << wizard;
    ASSERT_TRUE(menu.alert());
    EXPECT_EQ(menu.alert()->title, "Alert");
    EXPECT_EQ(menu.alert()->message, "Group number of profile read error.");
    EXPECT_EQ(menu.alert()->buttons, Names({"OK", "Cancel"}));
    EXPECT_EQ(menu.items().size(), 4u);
  }
}

// Both files end inside a value the menu needs, so a reader that insisted on a line break would
// lose the group title or the command.
TEST_F(ProfileMenuTest, FilesWithoutAFinalLineBreakAreReadWhole) {
  dir_.Write("wizard.ini", "[Group]\nGroupNum = 1\nGroup1 = Audio");
  dir_.Write("wizard1.ini", "[Group]\nButtonNum = 1\n[Button1]\nName = MP3\nCommand = mp3.ini");
  ProfileMenuModel menu;
  ASSERT_TRUE(Build(menu));
  ASSERT_EQ(menu.items().size(), 2u);
  EXPECT_EQ(menu.items()[1].title, "Audio");
  ASSERT_EQ(menu.items()[1].submenu.size(), 1u);
  EXPECT_EQ(menu.items()[1].submenu[0].profile_path, dir_.folder() + "mp3.ini");
}

// A count of 0 is valid and leaves just the current item, unlike a count that can't be read, which
// fails the build.
TEST_F(ProfileMenuTest, GroupCountsOfZeroAndAbsurdSizes) {
  dir_.Write("wizard.ini", "[Group]\nGroupNum = 0\n");
  ProfileMenuModel menu;
  EXPECT_TRUE(Build(menu));
  EXPECT_EQ(menu.items().size(), 1u);

  dir_.Write("wizard.ini", "[Group]\nGroupNum = 1\nGroup1 = Big\n");
  dir_.Write("wizard1.ini", "[Group]\nButtonNum = 2000000000\n[Button1]\nMenu = 99999999\n");
  EXPECT_TRUE(Build(menu));
  ASSERT_EQ(menu.items().size(), 2u);
  // Both counts are cut to kMenuCountLimit. Button1 gives that many entries and each remaining
  // button gives one, so a limit of 10 would make 10 + 9 = 19.
  EXPECT_EQ(menu.items()[1].submenu.size(), static_cast<std::size_t>(2 * kMenuCountLimit - 1));
}

// Without Launchdef.ini the menu is still built; only the current item and the start-up qualities
// are empty.
TEST_F(ProfileMenuTest, MissingLaunchDefaultsLeaveTheCurrentItemEmpty) {
  std::filesystem::remove(dir_.path() / "Launchdef.ini");
  ProfileMenuModel menu;
  ASSERT_TRUE(Build(menu));
  EXPECT_EQ(menu.current().title, "");
  EXPECT_EQ(menu.current().image, "");
  EXPECT_NE(stderr_.find("Can't open " + dir_.folder() + "Launchdef.ini"), std::string::npos);
  EXPECT_TRUE(InitOutputQualities(dir_.folder()).empty());
}

TEST_F(ProfileMenuTest, ChoosingAnEntryMakesItCurrentAndListsItsQualities) {
  ProfileMenuModel menu;
  ASSERT_TRUE(Build(menu));
  EXPECT_EQ(InitOutputQualities(dir_.folder()),
            Names({"High Quality", "Normal Quality", "Low Quality"}));

  // Copied, so that the argument does not refer into the menu that the call changes.
  const ProfileMenuItem mp3 = menu.items()[3].submenu[0];
  // Names come in file order, without the blanks inside the brackets.
  EXPECT_EQ(menu.SelectOutputProfile(mp3), Names({"320 kbit/s", "128 kbit/s"}));
  EXPECT_EQ(menu.current().kind, Kind::kCurrent);
  EXPECT_EQ(menu.current().title, "MP3");
  EXPECT_EQ(menu.current().image, "audio");
  EXPECT_EQ(menu.current().profile_path, dir_.folder() + "mp3.ini");

  // An entry whose profile file is missing is still chosen, with no qualities.
  const ProfileMenuItem avi = menu.items()[1].submenu[2];
  testing::internal::CaptureStderr();
  // The profile file avi.ini was not written, so there are no sections to list.
  EXPECT_TRUE(menu.SelectOutputProfile(avi).empty());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(menu.current().title, "AVI");
}

}  // namespace
