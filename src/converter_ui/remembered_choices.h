// What the converter window remembers from one start to the next: the
// profile and quality last shown in its pop-ups and the destination folder
// (the window adds its geometry and column widths). Without remembered
// values the launch defaults and the user's videos folder apply.
#pragma once

#include <string>

#include "converter_ui/convert_controller.h"
#include "toolkit/toolkit.h"

namespace remembered_key {
inline constexpr const char* kProfileFile = "converter/profileFile";
inline constexpr const char* kProfileTitle = "converter/profileTitle";
inline constexpr const char* kQuality = "converter/quality";
inline constexpr const char* kDestination = "converter/destination";
inline constexpr const char* kGeometry = "converter/geometry";
inline constexpr const char* kColumnWidths = "converter/columnWidths";
}  // namespace remembered_key

// Stores the current profile (its file name and title), quality and
// destination.
void RememberChoices(const ConvertController& controller, UserDefaults& defaults);

// Makes the remembered profile and quality current, when the profile menu
// still offers that profile and the profile that quality: true when the
// profile was restored. Call before any file is added.
bool RestoreProfileChoice(ConvertController& controller, const UserDefaults& defaults);

// The remembered destination when it is still a folder, else empty.
std::string RememberedDestination(const UserDefaults& defaults, const FileSystem& files);
