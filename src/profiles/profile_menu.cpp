/*
 * Turns a folder of menu files into the item tree the window shows, and reads quality lists from
 * profile files. Build reads the group count first, then the current item from Launchdef.ini, then
 * one wizard file per group through GroupEntries, and swaps the finished tree in at the end. A
 * later choice from the menu overwrites only item 0, so the groups stay as built until the next
 * successful Build.
 */
#include "profiles/profile_menu.h"

#include <algorithm>
#include <cstdint>

#include "profiles/ini.h"

namespace {

constexpr const char* kSeparator = "separator";

std::string Key(const char* name, int n) {
  return name + std::to_string(n);
}

std::string ReadText(const std::string& path, const char* section, const std::string& key) {
  char value[kCfgLineSize] = "";
  SearchCfg(path.c_str(), section, key.c_str(), value);
  return value;
}

// The count starts at 0, so a lookup that leaves it alone means none. Only the upper end is
// capped: 1000 becomes 256, while a negative count passes through and the callers treat it like 0.
int ReadCount(const std::string& path, const char* section, const char* key) {
  int32_t count = 0;
  SearchCfg(path.c_str(), section, key, &count, kCfgInt32b);
  return std::min<int32_t>(count, kMenuCountLimit);
}

ProfileMenuItem Entry(std::string title, const std::string& image, const std::string& path) {
  ProfileMenuItem item;
  item.kind = ProfileMenuItem::Kind::kEntry;
  item.title = std::move(title);
  item.image = image;
  item.profile_path = path;
  return item;
}

ProfileMenuItem Separator() {
  ProfileMenuItem item;
  item.kind = ProfileMenuItem::Kind::kSeparator;
  return item;
}

// The entries of one group file, in button order and list order.
std::vector<ProfileMenuItem> GroupEntries(const std::string& folder, int group,
                                          const std::string& image) {
  const std::string file = folder + Key("wizard", group) + ".ini";
  std::vector<ProfileMenuItem> entries;
  const int buttons = ReadCount(file, "Group", "ButtonNum");
  for (int j = 1; j <= buttons; ++j) {
    const std::string section = Key("Button", j);
    const int listed = ReadCount(file, section.c_str(), "Menu");
    // A button without a list is one entry, made from Name and Command. With Menu=3, the keys
    // Menu1 to Menu3 pair with Command1 to Command3; a separator uses up its number too, so one at
    // 2 is still followed by Command3.
    if (listed < 1) {
      entries.push_back(Entry(ReadText(file, section.c_str(), "Name"), image,
                              folder + ReadText(file, section.c_str(), "Command")));
      continue;
    }
    for (int k = 1; k <= listed; ++k) {
      std::string title = ReadText(file, section.c_str(), Key("Menu", k));
      if (title == kSeparator) {
        entries.push_back(Separator());
      } else {
        entries.push_back(Entry(std::move(title), image,
                                folder + ReadText(file, section.c_str(), Key("Command", k))));
      }
    }
  }
  return entries;
}

}  // namespace

// Item 0 must exist from the start, since current() and SelectOutputProfile take the front of the
// vector without checking.
ProfileMenuModel::ProfileMenuModel() : items_(1) {
  items_[0].kind = ProfileMenuItem::Kind::kCurrent;
}

bool ProfileMenuModel::Build(const std::string& folder) {
  const std::string wizard = folder + "wizard.ini";
  int32_t groups = 0;
  if (SearchCfg(wizard.c_str(), "Group", "GroupNum", &groups, kCfgInt32b) <= 0) {
    alert_ = AlertText{"Alert", kGroupNumberReadError, {"OK", "Cancel"}};
    return false;
  }
  alert_.reset();
  groups = std::min<int32_t>(groups, kMenuCountLimit);

  std::vector<ProfileMenuItem> items(1);
  const std::string launch = folder + "Launchdef.ini";
  // This reference holds only until a push_back below reallocates the vector, so item 0 has to be
  // filled before the group loop.
  ProfileMenuItem& current = items[0];
  current.kind = ProfileMenuItem::Kind::kCurrent;
  current.title = ReadText(launch, "LaunchDef", "DefaultProfileString");
  current.profile_path = folder + ReadText(launch, "LaunchDef", "DefaultProfile");
  current.image = ReadText(launch, "LaunchDef", "DefaultIcon");

  for (int n = 1; n <= groups; ++n) {
    ProfileMenuItem group;
    group.kind = ProfileMenuItem::Kind::kGroup;
    group.title = ReadText(wizard, "Group", Key("Group", n));
    group.image = ReadText(wizard, "Group", Key("Image", n));
    group.submenu = GroupEntries(folder, n, group.image);
    items.push_back(std::move(group));
  }
  items_ = std::move(items);
  return true;
}

// `entry` may be an item inside this menu: no element is added or removed here, so the reference
// stays valid.
std::vector<std::string> ProfileMenuModel::SelectOutputProfile(const ProfileMenuItem& entry) {
  ProfileMenuItem& current = items_.front();
  current.title = entry.title;
  current.image = entry.image;
  current.profile_path = entry.profile_path;
  return SetOutputQualities(entry.profile_path);
}

std::vector<std::string> ProfileMenuModel::SetOutputQualities(const std::string& profile_path) {
  std::vector<std::string> names;
  GetAllSetions(profile_path.c_str(), names);
  return names;
}

std::vector<std::string> InitOutputQualities(const std::string& folder) {
  const std::string launch = folder + "Launchdef.ini";
  return ProfileMenuModel::SetOutputQualities(folder +
                                              ReadText(launch, "Launchdef", "DefaultProfile"));
}
