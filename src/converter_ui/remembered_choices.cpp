/*
 * Carries the profile, quality and destination from one start to the next through UserDefaults.
 * RememberChoices stores them, with the profile as file name and title instead of a full path.
 * RestoreProfileChoice finds that profile in the current menu and selects it before trying the
 * quality, while RememberedDestination checks the stored folder against the file system.
 */
#include "converter_ui/remembered_choices.h"

#include <algorithm>

namespace {

std::string FileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The menu entry for a profile file, the one titled `title` first: the
// profile folder may have moved since (a new installation).
const ProfileMenuItem* FindEntry(const std::vector<ProfileMenuItem>& items, const std::string& file,
                                 const std::string& title) {
  const ProfileMenuItem* same_file = nullptr;
  for (const ProfileMenuItem& group : items) {
    for (const ProfileMenuItem& entry : group.submenu) {
      if (entry.kind != ProfileMenuItem::Kind::kEntry || FileName(entry.profile_path) != file)
        continue;
      if (entry.title == title) return &entry;
      // The first entry with the same file serves as the fallback when no title matches, for
      // example after a profile was retitled.
      if (!same_file) same_file = &entry;
    }
  }
  return same_file;
}

}  // namespace

void RememberChoices(const ConvertController& controller, UserDefaults& defaults) {
  const ProfileMenuItem& current = controller.profileMenu().current();
  // Without a profile file the values stored earlier stay; the same holds for an empty destination
  // below.
  if (!current.profile_path.empty()) {
    defaults.SetString(remembered_key::kProfileFile, FileName(current.profile_path));
    defaults.SetString(remembered_key::kProfileTitle, current.title);
  }
  defaults.SetString(remembered_key::kQuality, controller.currentQuality());
  const std::string destination = controller.destination();
  if (!destination.empty()) defaults.SetString(remembered_key::kDestination, destination);
}

bool RestoreProfileChoice(ConvertController& controller, const UserDefaults& defaults) {
  const std::string file = defaults.GetString(remembered_key::kProfileFile);
  if (file.empty()) return false;
  const ProfileMenuItem* entry = FindEntry(controller.profileMenu().items(), file,
                                           defaults.GetString(remembered_key::kProfileTitle));
  if (!entry) return false;
  const ProfileMenuItem chosen = *entry;  // the menu changes below
  controller.SelectOutputProfile(chosen);
  const std::string quality = defaults.GetString(remembered_key::kQuality);
  // Read after the profile is selected, since the list must be that profile's. A quality it lacks
  // is skipped, and the result is still true.
  const auto& qualities = controller.qualities();
  if (std::find(qualities.begin(), qualities.end(), quality) != qualities.end())
    controller.updateSelectItemQuality(quality);
  return true;
}

std::string RememberedDestination(const UserDefaults& defaults, const FileSystem& files) {
  const std::string folder = defaults.GetString(remembered_key::kDestination);
  bool is_folder = false;
  if (folder.empty() || !files.Exists(folder, &is_folder) || !is_folder) return {};
  return folder;
}
