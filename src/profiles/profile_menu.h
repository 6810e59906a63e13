// The profile and quality menus of the converter window, as data: built from
// the menu files (wizard.ini, one group file per group named
// "wizard<N>.ini", and Launchdef.ini) in the profile folder. The pop-up
// buttons show these items; they hold no toolkit types.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

struct ProfileMenuItem {
  enum class Kind { kCurrent, kGroup, kEntry, kSeparator };
  Kind kind = Kind::kEntry;
  std::string title;
  std::string image;                     // name of an image resource; may name none
  std::string profile_path;              // the profile file of the current item and of entries
  std::vector<ProfileMenuItem> submenu;  // a group's entries and separators
};

inline constexpr const char* kGroupNumberReadError = "Group number of profile read error.";

// Counts read from the menu files (groups, buttons of a group, entries of a
// button) are taken up to this many; a larger number is a broken file.
inline constexpr int kMenuCountLimit = 256;

class ProfileMenuModel {
 public:
  ProfileMenuModel();

  // Builds the menu from the menu files in `folder` (ending in '/'). When
  // wizard.ini or its group count cannot be read, returns false, keeps the
  // menu as it was and sets alert() to the alert the window shows.
  bool Build(const std::string& folder);

  // Item 0 is the current profile; then one item per group.
  const std::vector<ProfileMenuItem>& items() const { return items_; }
  const ProfileMenuItem& current() const { return items_.front(); }
  const std::optional<AlertText>& alert() const { return alert_; }

  // The user chose `entry`: it becomes item 0 (title, image, profile path).
  // Returns the new profile's quality list for the quality menu.
  std::vector<std::string> SelectOutputProfile(const ProfileMenuItem& entry);

  // The quality list of a profile file: its section names in file order;
  // empty when the file cannot be opened or read.
  static std::vector<std::string> SetOutputQualities(const std::string& profile_path);

 private:
  std::vector<ProfileMenuItem> items_;  // item 0 always exists
  std::optional<AlertText> alert_;
};

// The quality list at start-up: the sections of the launch default profile
// (DefaultProfile of Launchdef.ini in `folder`).
std::vector<std::string> InitOutputQualities(const std::string& folder);
