// Reader for the INI files that hold every setting of the program: profile
// files, menu files and launch defaults.
//
// The reader is procedural: each call of ReadCfg, SearchCfg and
// GetAllSetions opens the file, scans it once and closes it again. A caller
// that reads many keys of one file (a profile's record) loads it once with
// LoadCfg, which keeps the parsed files in a cache, and reads the keys from
// that. Section names and keys compare without regard to ASCII case. Numbers
// are converted as in the C locale whatever locale the process runs in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Lines are read into a buffer of this size: at most 1023 characters at once;
// a longer physical line is read as several consecutive lines.
inline constexpr int kCfgLineSize = 1024;

// Value type codes of a lookup table entry.
enum : int32_t {
  kCfgText = 0,      // char buffer of `capacity` bytes; a quoted value loses its quotes
  kCfgInt8 = 1,      // int8_t: the low byte of the number
  kCfgInt32 = 2,     // int32_t
  kCfgInt32b = 3,    // int32_t (same conversion as 2)
  kCfgLong = 4,      // int32_t (the "long" conversion; long is 32 bits in these files)
  kCfgLongb = 5,     // int32_t (same conversion as 4)
  kCfgDouble = 6,    // double
  kCfgFlag = 7,      // int32_t: 1 for a value starting with y, Y, t or T, else 0
  kCfgIntArray = 8,  // int32_t array of `capacity` elements, from a list split at ' ', ',' or tab
};

// One row of a lookup table. A table may end with a row whose key is null.
struct CfgEntry {
  const char* key;    // key to look for, compared without regard to case
  void* destination;  // where the converted value goes
  int32_t type;       // value type code, above
  // Size of the destination: bytes of a text buffer (type 0) or elements of an
  // array (type 8). A value never goes past it: longer text is cut to fit,
  // extra array elements are dropped. Unused by the other types.
  std::size_t capacity;
};

template <std::size_t N>
CfgEntry CfgText(const char* key, char (&buffer)[N]) {
  return {key, buffer, kCfgText, N};
}

// Closes a C stdio file.
struct CfgFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using CfgFile = std::unique_ptr<std::FILE, CfgFileCloser>;

// Stores into the table's destinations the values of the keys found in
// `section` of the file at `path`. Every key line of the section is matched
// against every entry, in file order, so the last occurrence of a key wins.
// Returns the number of (line, entry) matches, 0 when nothing matched, -1 when
// the file cannot be opened or a matching entry has an invalid type, -2 on a
// read error. Destinations whose key never occurs are left untouched.
int ReadCfg(const char* path, const char* section, std::span<const CfgEntry> table);

// ReadCfg with a table of the one entry.
int SearchCfg(const char* path, const char* section, const char* key, void* destination,
              int32_t type, std::size_t capacity = 0);

template <std::size_t N>
int SearchCfg(const char* path, const char* section, const char* key, char (&buffer)[N]) {
  return SearchCfg(path, section, key, buffer, kCfgText, N);
}

// A settings file read once: the key lines of each section, in file order,
// as ReadCfg finds them (a section that occurs twice holds the key lines of
// both). Unchanged once read, so any thread may read it.
class CfgDocument {
 public:
  // Reads the open file. A read error ends the reading: what was read stays
  // and readError() tells.
  explicit CfgDocument(std::FILE* file);
  // The key lines (key, value) of the section whose header line reads
  // `header` ("[name]", compared without regard to case); null when none.
  const std::vector<std::pair<std::string, std::string>>* Section(const std::string& header) const;
  bool readError() const { return read_error_; }

 private:
  // By header line in lower case.
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> sections_;
  bool read_error_ = false;
};

// The file at `path` parsed, from a cache the whole process shares, keyed by
// the path, the file's modification time and its size: a file changed since
// it was read is read again. Null when the file cannot be opened (writing
// "Can't open ..." to standard error, as ReadCfg does). A file that is not a
// regular file, or that gave a read error, is read anew each time. Any
// thread may call it.
std::shared_ptr<const CfgDocument> LoadCfg(const char* path);

// ReadCfg on a file read before: the same matches, values and result (-2
// when reading it gave an error), without touching the file.
int ReadCfg(const CfgDocument& document, const char* section, std::span<const CfgEntry> table);
int SearchCfg(const CfgDocument& document, const char* section, const char* key, void* destination,
              int32_t type, std::size_t capacity = 0);
template <std::size_t N>
int SearchCfg(const CfgDocument& document, const char* section, const char* key,
              char (&buffer)[N]) {
  return SearchCfg(document, section, key, buffer, kCfgText, N);
}

// Lists the names of the file's section headers in file order into `names`
// (which is cleared first). Returns the number of names, 0 on a read error
// (`names` is then empty), -1 when the file cannot be opened.
int GetAllSetions(const char* path, std::vector<std::string>& names);

// --- support functions ---

// Pointer to the first non-blank character (possibly the terminator); null
// for a null or empty text. Blanks are the C locale's white space.
const char* StripLeadingSpaces(const char* text);
char* StripLeadingSpaces(char* text);

// Removes trailing blanks in place; null for a null or empty text.
char* StripTrailingSpaces(char* text);

// Reads one line into `buffer` without its trailing CR and LF characters.
// Returns its length, or -1 at the end of the file or on a read error (the
// buffer is then empty). A last line without a line break is read too.
int ReadLine(std::FILE* file, char (&buffer)[kCfgLineSize]);

// 1 when the texts are equal ignoring ASCII case, else 0.
int StrEq(const char* a, const char* b);

// Kind of a line while searching for `searched` ("[name]"):
// 0 blank, 1 comment, 2 key line in the searched section, 3 key line
// elsewhere, 4 header of another section, 5 the searched header, 6 a header
// that leaves the searched section. Headers update `current`.
int SectionLine(const char* line, const char* searched, std::string& current);

// Splits a key line into key and value (comment cut, blanks trimmed).
void ParseLine(const char* line, char (&key)[kCfgLineSize], char (&value)[kCfgLineSize]);

// Opens a file with stdio `mode`; on failure writes "Can't open <path>: <system
// error>" to standard error and returns null.
CfgFile cant(const char* path, const char* mode);

// Writes the formatted text, then ": ", the system's text for the current
// errno and a line feed. Returns the characters written, or -1 on failure.
int ferrorf(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The C library's atoi (and atol, which has 32 bits in these files) and atof,
// always as in the C locale: leading blanks and a sign are taken, conversion
// stops at the first character that does not fit, text without a number gives
// 0. Whole numbers beyond the 32-bit range saturate at its limits.
int32_t CfgAtoi(const char* text);
double CfgAtof(const char* text);
