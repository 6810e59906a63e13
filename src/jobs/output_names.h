// The names a job's output goes by: the temporary name it is written under
// and the move into its real name once it is complete.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// `base` cut at a UTF-8 character boundary so that it and `tail_bytes`
// more bytes (a number, an extension) make a file name the file system
// takes (NAME_MAX bytes); `base` itself when it fits. Bytes that are not
// UTF-8 are cut like single characters. Empty when the tail alone fills
// the name.
std::string BaseThatFits(const std::string& base, std::size_t tail_bytes);

// Image sequences: a profile whose type is an image format ("jpg") writes
// one picture per file, named from a pattern in which "%d" is the frame
// number and every other '%' is doubled (the muxer expands the pattern).
// Every other output is named as it stands: a '%' in its name is a '%'.
//
// Whether outputs of `type` (an extension without its dot) are image
// sequences.
bool IsImageSequenceType(const std::string& type);
// Whether `output` is an image sequence's pattern: its extension is such a
// type.
bool IsImagePattern(const std::string& output);
// `text` with every '%' doubled, for a part of a pattern.
std::string EscapePattern(const std::string& text);
// The pattern of a sequence named `base` (as the pictures are named, before
// their numbers) with `extension` (with its dot) in `folder`.
std::string ImagePattern(const std::string& folder, const std::string& base,
                         const std::string& extension);
// Whether a file of the pattern's folder has a name the sequence would
// write (its base, a frame number, its extension).
bool PicturesExist(const std::string& pattern);

// The name a job writes to before its output is complete: hidden, in the
// same folder, short and of its own (".vantello-1a2b3c4d.mp4": a number
// made from the output's name), with the real extension, which chooses the
// container. It does not grow with the output's name, so an output named
// with the longest name the folder takes can be written. An image
// sequence's pattern is returned unchanged.
std::string TemporaryOutputName(const std::string& output);
// Whether `path` is a temporary name a job writes an output to (any
// output): a hidden ".vantello-" name as TemporaryOutputName and
// ClaimTemporaryOutput make them.
bool IsTemporaryOutputName(const std::string& path);
// Takes a temporary name for `output` that no other job, of this process or
// another, writes to: TemporaryOutputName(output), or that name with a
// number (".vantello-1a2b3c4d-1.mkv") when it is taken. The name is created
// empty, exclusively (O_CREAT|O_EXCL), so that it stays taken; the caller
// removes it. When the folder takes no file the first name is returned (the
// conversion then reports why); throws std::runtime_error when every name
// tried is taken. An image sequence's pattern is returned unchanged.
//
// The first claim in a folder also removes what runs that ended without
// cleaning up left there (RemoveLeftoverTemporaries).
std::string ClaimTemporaryOutput(const std::string& output);

// Removes from `folder` the temporary outputs (and their first-pass
// statistics) that runs which ended without cleaning up left behind, a crash
// or a power cut: files named as ClaimTemporaryOutput names them, that no
// running job holds (TemporaryHold) and that nothing has written to for
// `min_age`. Returns how many files were removed.
int RemoveLeftoverTemporaries(const std::string& folder,
                              std::chrono::seconds min_age = std::chrono::hours(1));

// Marks a temporary output as being written for as long as it lives: a
// shared lock on the file, which RemoveLeftoverTemporaries respects, in this
// process or any other. Nothing is held when the file cannot be opened.
class TemporaryHold {
 public:
  explicit TemporaryHold(const std::string& path);
  ~TemporaryHold();
  TemporaryHold(const TemporaryHold&) = delete;
  TemporaryHold& operator=(const TemporaryHold&) = delete;

 private:
  int fd_ = -1;
};

// The name an output's numbered names are made from: the source's name
// without its extension (and without leading dots), as the converter names
// outputs "clip.mp3", "clip1.mp3", ...; the output's own stem when it was
// named otherwise.
std::string NumberingBase(const std::string& source_name, const std::string& output);

// What the file system offers MoveIntoPlace. Everything by default; tests
// take ways away to reach the fallbacks.
struct MoveSupport {
  bool no_replace_rename = true;  // renameat2 with RENAME_NOREPLACE
  bool hard_links = true;         // link() and unlink()
};

// Renames `temporary` to `output` without replacing a file that appeared
// meanwhile under that name, also one another process wrote; such a name
// gets the next free number after `base` ("clip1.mp3", "clip2.mp3", ...),
// the base cut to keep the name within the file system's limit. Where the
// file system has no no-replace rename, the file is linked to its name and
// its temporary name removed, or, without hard links, the name is taken by
// an exclusive create and the file renamed over it. Returns the name used;
// throws std::runtime_error, with a message saying why, when it cannot
// (also when a great many numbered names are all taken).
std::string MoveIntoPlace(const std::string& temporary, const std::string& output,
                          const std::string& base, MoveSupport support = {});
