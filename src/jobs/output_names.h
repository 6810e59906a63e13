// The names a job's output goes by: the temporary name it is written under
// and the move into its real name once it is complete.
#pragma once

#include <string>

// The name a job writes to before its output is complete: hidden, in the
// same folder, with the same extension. An image sequence's pattern is
// returned unchanged.
std::string TemporaryOutputName(const std::string& output);
// Takes a temporary name for `output` that no other job, of this process or
// another, writes to: TemporaryOutputName(output), or that name with a
// number (".clip.vantello-part1.mkv") when it is taken. The name is created
// empty, exclusively, so that it stays taken; the caller removes it. When
// the folder takes no file the first name is returned (the conversion then
// reports why). An image sequence's pattern is returned unchanged.
std::string ClaimTemporaryOutput(const std::string& output);

// The name an output's numbered names are made from: the source's name
// without its extension (and without leading dots), as the converter names
// outputs "clip.mp3", "clip1.mp3", ...; the output's own stem when it was
// named otherwise.
std::string NumberingBase(const std::string& source_name, const std::string& output);

// Renames `temporary` to `output` without replacing a file that appeared
// meanwhile under that name, also one another process wrote; such a name
// gets the next free number after `base` ("clip1.mp3", "clip2.mp3", ...).
// Returns the name used; throws std::runtime_error when it cannot.
std::string MoveIntoPlace(const std::string& temporary, const std::string& output,
                          const std::string& base);
