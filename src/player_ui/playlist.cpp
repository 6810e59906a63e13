/*
 * Moves a current index through a list of paths, keeping it below the list's size, or at 0 when
 * the list is empty.
 */
#include "player_ui/playlist.h"

#include <utility>

void Playlist::Set(std::vector<std::string> paths) {
  paths_ = std::move(paths);
  current_ = 0;
}

std::string Playlist::Current() const {
  return paths_.empty() ? std::string() : paths_[current_];
}

bool Playlist::Next() {
  if (!HasNext()) return false;
  ++current_;
  return true;
}

bool Playlist::Previous() {
  if (!HasPrevious()) return false;
  --current_;
  return true;
}

void Playlist::Remove(size_t index) {
  if (index >= paths_.size()) return;
  paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(index));
  // With entry 2 of three current, removing entry 0 gives 1, still the same file; removing entry 2
  // gives 1, the file before it.
  if (index < current_ || (current_ > 0 && current_ >= paths_.size())) --current_;
}

std::string Playlist::Title() const {
  if (paths_.size() < 2) return {};
  const std::string& path = paths_[current_];
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name + " (" + std::to_string(current_ + 1) + "/" + std::to_string(paths_.size()) + ")";
}
