/*
 * Keeps the volume, the mute and a list of stop positions as values in the user's defaults, the
 * whole list being one text. The class caches nothing: a lookup parses the stored text again, and
 * a change reads the full list, edits it and writes it back. Forgetting a file runs through the
 * same path as saving one, with numbers that fail the test for keeping.
 */
#include "player_ui/player_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

namespace {

constexpr const char* kVolumeKey = "player/volume";
constexpr const char* kMutedKey = "player/muted";
// Lines of "<seconds>\t<path>", the latest first.
constexpr const char* kPositionsKey = "player/positions";

using Entries = std::vector<std::pair<double, std::string>>;

Entries ReadEntries(const UserDefaults& defaults) {
  Entries entries;
  std::istringstream in(defaults.GetString(kPositionsKey));
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab + 1 >= line.size()) continue;
    char* end = nullptr;
    const double seconds = std::strtod(line.c_str(), &end);
    // The number must end exactly at the tab, so "12x" before it drops the line. The negated
    // comparison also drops NaN, which "seconds <= 0" would let through.
    if (end != line.c_str() + tab || !(seconds > 0)) continue;
    entries.emplace_back(seconds, line.substr(tab + 1));
  }
  return entries;
}

void WriteEntries(UserDefaults& defaults, const Entries& entries) {
  std::string text;
  for (const auto& [seconds, path] : entries) {
    char number[32];
    std::snprintf(number, sizeof number, "%.3f", seconds);
    text += std::string(number) + "\t" + path + "\n";
  }
  defaults.SetString(kPositionsKey, text);
}

}  // namespace

std::string ResumeNotice(double position) {
  // The fraction is cut off: 2465.9 gives 2465, shown as 0:41:05.
  const int t = std::max(0, static_cast<int>(position));
  char text[64];
  std::snprintf(text, sizeof text, "Resume from %d:%02d:%02d", t / 3600, t % 3600 / 60, t % 60);
  return text;
}

int PlayerMemory::Volume() const {
  return std::clamp(defaults_.GetInt(kVolumeKey, 100), 0, 100);
}

bool PlayerMemory::Muted() const {
  return defaults_.GetBool(kMutedKey, false);
}

void PlayerMemory::SaveVolume(int volume, bool muted) {
  defaults_.SetInt(kVolumeKey, std::clamp(volume, 0, 100));
  defaults_.SetBool(kMutedKey, muted);
}

void PlayerMemory::SavePosition(const std::string& path, double position, double duration) {
  // A name with a line break cannot be kept in the list's lines.
  if (path.empty() || path.find('\n') != std::string::npos) return;
  Entries entries = ReadEntries(defaults_);
  const auto same = [&path](const auto& e) { return e.second == path; };
  const size_t before = entries.size();
  entries.erase(std::remove_if(entries.begin(), entries.end(), same), entries.end());
  // Both ends are strict: of a 3600 s file, positions above 10 and below 3590 are kept.
  const bool keep = duration > kResumeMinDuration && position > kResumeMargin &&
                    position < duration - kResumeMargin;
  // Nothing was removed and nothing is to be added, so the stored text is left alone.
  if (!keep && entries.size() == before) return;
  // The file's old entry is already gone, so a path occurs once and moves to the front; the cut
  // below then drops the oldest.
  if (keep) entries.insert(entries.begin(), {position, path});
  if (entries.size() > kResumeEntries) entries.resize(kResumeEntries);
  WriteEntries(defaults_, entries);
}

void PlayerMemory::Forget(const std::string& path) {
  SavePosition(path, 0, 0);
}

std::optional<double> PlayerMemory::ResumePosition(const std::string& path) const {
  for (const auto& [seconds, p] : ReadEntries(defaults_))
    if (p == path) return seconds;
  return std::nullopt;
}
