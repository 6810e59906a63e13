// The player's list of files: several files opened at once (the command
// line, a drop, the file manager) play one after the other. A single file
// is a list of one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class Playlist {
 public:
  // The list becomes `paths`, in their order, the first one current. An
  // empty `paths` empties the list.
  void Set(std::vector<std::string> paths);

  bool empty() const { return paths_.empty(); }
  size_t size() const { return paths_.size(); }
  // The current entry's index; 0 for an empty list.
  size_t index() const { return current_; }
  const std::vector<std::string>& paths() const { return paths_; }
  // The current file, or empty for an empty list.
  std::string Current() const;

  bool HasNext() const { return current_ + 1 < paths_.size(); }
  bool HasPrevious() const { return current_ > 0 && !paths_.empty(); }
  // Moves to the next (the previous) file; false, and nothing moved, at the
  // list's end (its start).
  bool Next();
  bool Previous();

  // Takes entry `index` out (a file that could not be opened). The file
  // after it becomes current when it was the current one, or the one before
  // when it was the last; out of range changes nothing.
  void Remove(size_t index);

  // The window's title for the current file: "name (2/5)" in a list of
  // several, empty for a list of one or none (the window keeps its own).
  std::string Title() const;

 private:
  std::vector<std::string> paths_;
  size_t current_ = 0;
};
