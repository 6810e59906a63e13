/*
 * Turns INI text into typed values by two routes that share the same line reader, line splitter
 * and value converter, so both give the same results. One route scans the file again for each call
 * and keeps only the lines of the section asked for. The other parses the whole file into a
 * CfgDocument, which LoadCfg holds in a process-wide cache behind a mutex, and looks sections up
 * there. In both, a lookup table pairs keys with destinations, and a destination is written only
 * when its key turns up. Key lines before the first header belong to the section "[]", the one a
 * null or empty section name asks for.
 */
#include "profiles/ini.h"

#include <locale.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "log/log.h"

namespace {

// White space of the C locale, independent of the process's locale.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Takes lengths, so neither text needs a terminator. Only the letters A to Z are folded; other
// bytes must match exactly.
bool EqualIgnoringCase(const char* a, std::size_t alen, const char* b, std::size_t blen) {
  if (alen != blen) return false;
  for (std::size_t i = 0; i < alen; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Copies at most `capacity` - 1 bytes of [text, text + length) and a
// terminator; writes nothing when there is no room even for the terminator.
void CopyText(char* destination, std::size_t capacity, const char* text, std::size_t length) {
  if (capacity == 0) return;
  if (length > capacity - 1) length = capacity - 1;
  std::memcpy(destination, text, length);
  destination[length] = '\0';
}

// Empty pieces between separators are skipped: "1, 2" gives "1", an empty piece between ',' and '
// ', then "2", so two elements are stored. Elements the list does not reach keep their old values.
void StoreIntArray(int32_t* array, std::size_t capacity, const char* value) {
  std::size_t stored = 0;
  const char* p = value;
  while (*p != '\0' && stored < capacity) {
    std::size_t piece = std::strcspn(p, " ,\t");
    if (piece > 0) array[stored++] = CfgAtoi(std::string(p, piece).c_str());
    p += piece;
    // Steps over one separator, but never over the terminator, which has to end the loop.
    if (*p != '\0') ++p;
  }
}

// Converts `value` by the entry's type into its destination. False for an
// invalid type code.
bool StoreValue(const CfgEntry& entry, const char* value) {
  switch (entry.type) {
    case kCfgText: {
      std::size_t length = std::strlen(value);
      const char* text = value;
      if (value[0] == '"') {
        // A quoted text loses its first and its last character.
        text = value + 1;
        // A value that is one quote alone has no last character to drop; without this case the
        // unsigned length would wrap around.
        length = length >= 2 ? length - 2 : 0;
      }
      CopyText(static_cast<char*>(entry.destination), entry.capacity, text, length);
      return true;
    }
    // The low byte is kept and read as signed: 300 is stored as 44 and 200 as -56.
    case kCfgInt8:
      *static_cast<int8_t*>(entry.destination) =
          static_cast<int8_t>(static_cast<uint8_t>(CfgAtoi(value) & 0xff));
      return true;
    case kCfgInt32:
    case kCfgInt32b:
    case kCfgLong:
    case kCfgLongb:
      *static_cast<int32_t*>(entry.destination) = CfgAtoi(value);
      return true;
    case kCfgDouble:
      *static_cast<double*>(entry.destination) = CfgAtof(value);
      return true;
    // The first character alone decides, so "yes" and "True" give 1, while "1" and "on" give 0.
    case kCfgFlag: {
      char c = value[0];
      *static_cast<int32_t*>(entry.destination) =
          (c == 'y' || c == 'Y' || c == 't' || c == 'T') ? 1 : 0;
      return true;
    }
    case kCfgIntArray:
      StoreIntArray(static_cast<int32_t*>(entry.destination), entry.capacity, value);
      return true;
    default:
      return false;
  }
}

std::string LowerText(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

// What tells one version of a file from another.
struct FileStamp {
  int64_t seconds = 0, nanoseconds = 0, size = 0;
  bool operator==(const FileStamp&) const = default;
};

// The nanoseconds tell apart two saves within the same second, where the file system records them.
FileStamp StampOf(const struct stat& st) {
  return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
          static_cast<int64_t>(st.st_size)};
}

// The parsed files, by path. Files read are few (the shipped profiles, the
// user's own): the cache is emptied when it grows past a bound.
class CfgCache {
 public:
  // An entry with another stamp counts as missing; the Keep that follows the new reading replaces
  // it. The caller gets shared ownership, so its document outlives a later clearing of the cache.
  std::shared_ptr<const CfgDocument> Find(const std::string& path, const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(path);
    if (found == files_.end() || !(found->second.stamp == stamp)) return nullptr;
    return found->second.document;
  }
  void Keep(const std::string& path, const FileStamp& stamp,
            std::shared_ptr<const CfgDocument> document) {
    std::lock_guard lock(mutex_);
    // Dropping every entry costs no more than reading the files again; documents still held by
    // callers stay alive through their own pointers.
    if (files_.size() >= kMostFiles) files_.clear();
    files_[path] = Entry{stamp, std::move(document)};
  }

 private:
  static constexpr std::size_t kMostFiles = 256;
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const CfgDocument> document;
  };
  std::mutex mutex_;  // guards files_
  std::unordered_map<std::string, Entry> files_;
};

// Built at the first call, which the language makes safe between threads, and so also ready for
// callers that run during static initialization.
CfgCache& Cache() {
  static CfgCache cache;
  return cache;
}

// Made once and kept for the life of the process, so number conversion never has to switch the
// process's own locale.
locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

}  // namespace

// Callers have two results to test: "" gives null, but a text of blanks alone gives a pointer to
// its terminator.
const char* StripLeadingSpaces(const char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  while (IsBlank(*text)) ++text;
  return text;
}

char* StripLeadingSpaces(char* text) {
  return const_cast<char*>(StripLeadingSpaces(static_cast<const char*>(text)));
}

char* StripTrailingSpaces(char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  std::size_t n = std::strlen(text);
  while (n > 0 && IsBlank(text[n - 1])) --n;
  text[n] = '\0';
  return text;
}

// An empty line returns 0 and only the end or an error returns -1, so callers loop while the
// result is at least 0. They ask ferror afterwards to tell the end from an error.
int ReadLine(std::FILE* file, char (&buffer)[kCfgLineSize]) {
  buffer[0] = '\0';
  if (std::fgets(buffer, kCfgLineSize, file) == nullptr || std::ferror(file)) {
    // End of file or a read error. A last line that no line break ends is
    // read like the others: editors save files without one.
    buffer[0] = '\0';
    return -1;
  }
  std::size_t n = std::strlen(buffer);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
  return static_cast<int>(n);
}

// Two null texts count as equal; a null text never equals one that is not null, not even an empty
// one.
int StrEq(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
  return EqualIgnoringCase(a, std::strlen(a), b, std::strlen(b)) ? 1 : 0;
}

// `current` carries the state from line to line, so every line must pass through here in file
// order. Searching "[hq]" from "[]": "a=1" gives 3, "[HQ]" gives 5, "b=2" gives 2, "[lq]" gives 6
// and "c=3" gives 3 again. Headers are compared with their brackets and up to the end of the line.
int SectionLine(const char* line, const char* searched, std::string& current) {
  const char* p = StripLeadingSpaces(line);
  if (p == nullptr || *p == '\0') return 0;
  if (*p == '#' || *p == '%' || *p == ';') return 1;
  const std::size_t searched_length = std::strlen(searched);
  // Worked out before a header replaces `current`; afterwards, leaving the searched section (6)
  // would look like passing from one other section to the next (4).
  const bool in_searched =
      EqualIgnoringCase(current.data(), current.size(), searched, searched_length);
  if (*p == '[') {
    current = p;
    if (EqualIgnoringCase(p, std::strlen(p), searched, searched_length)) return 5;
    return in_searched ? 6 : 4;
  }
  return in_searched ? 2 : 3;
}

// For ` Para = -b 300 ; note` the key is cut at the '=' and trimmed to "Para". The value starts as
// "-b 300 ; note", loses the comment and ends trimmed as "-b 300". Only the first '=' separates,
// so a later one stays in the value. A line without '=' becomes a key with an empty value.
void ParseLine(const char* line, char (&key)[kCfgLineSize], char (&value)[kCfgLineSize]) {
  key[0] = '\0';
  value[0] = '\0';
  const char* p = StripLeadingSpaces(line);
  if (p == nullptr) return;
  const char* equals = std::strchr(p, '=');
  if (equals == nullptr) {
    CopyText(key, kCfgLineSize, p, std::strlen(p));
    return;
  }
  CopyText(key, kCfgLineSize, p, static_cast<std::size_t>(equals - p));
  StripTrailingSpaces(key);

  const char* v = equals + 1;
  while (*v != '\0' && (IsBlank(*v) || *v == '=')) ++v;
  CopyText(value, kCfgLineSize, v, std::strlen(v));
  // A trailing comment starts at the last ';', unless a quote follows it: then
  // the ';' belongs to a quoted text.
  if (char* semicolon = std::strrchr(value, ';');
      semicolon != nullptr && std::strchr(semicolon, '"') == nullptr) {
    *semicolon = '\0';
  }
  StripTrailingSpaces(value);
}

int ferrorf(std::FILE* stream, const char* format, ...) {
  // Saved first, because the calls below may change errno.
  const int saved_errno = errno;
  char error_text[256];
  // The returned pointer is the one to print: this form of strerror_r may return a fixed text and
  // leave the buffer unused.
  const char* system_text = strerror_r(saved_errno, error_text, sizeof error_text);

  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(stream, format, args);
  va_end(args);
  if (written < 0) return -1;
  const int tail = std::fprintf(stream, ": %s\n", system_text);
  if (tail < 0) return -1;
  return written + tail;
}

CfgFile cant(const char* path, const char* mode) {
  CfgFile file(std::fopen(path, mode));
  if (!file) {
    char error_text[256];
    vlog::Print(AV_LOG_ERROR, "Can't open %s: %s\n", path,
                strerror_r(errno, error_text, sizeof error_text));
  }
  return file;
}

// Values are stored as their lines are met, so a result of -1 for an invalid type or -2 can come
// after some destinations have already been written.
int ReadCfg(const char* path, const char* section, std::span<const CfgEntry> table) {
  CfgFile file = cant(path, "r");
  if (!file) return -1;

  const std::string searched = std::string("[") + (section ? section : "") + "]";
  std::string current = "[]";
  char line[kCfgLineSize];
  char key[kCfgLineSize];
  char value[kCfgLineSize];
  int count = 0;
  while (ReadLine(file.get(), line) >= 0) {
    // The call is needed for skipped lines too, since it is what moves `current` to the next
    // section.
    if (SectionLine(line, searched.c_str(), current) != 2) continue;
    ParseLine(line, key, value);
    // The search goes on after a match, so two entries with the same key are both filled and both
    // counted.
    for (const CfgEntry& entry : table) {
      if (entry.key == nullptr) break;
      if (!StrEq(entry.key, key)) continue;
      if (!StoreValue(entry, value)) return -1;
      ++count;
    }
  }
  if (std::ferror(file.get())) return -2;
  return count;
}

CfgDocument::CfgDocument(std::FILE* file) {
  std::string current = "[]";
  // Created before any line is read, so "[]" is found even in a file without key lines, with an
  // empty list. The pointer stays valid while sections are added, because an unordered_map does
  // not move its elements when it grows.
  auto* lines = &sections_[current];
  char line[kCfgLineSize];
  char key[kCfgLineSize];
  char value[kCfgLineSize];
  while (ReadLine(file, line) >= 0) {
    const char* p = StripLeadingSpaces(line);
    if (p == nullptr || *p == '\0' || *p == '#' || *p == '%' || *p == ';') continue;
    if (*p == '[') {
      // A header seen before leads back to its existing list, and the new key lines are appended
      // to it.
      lines = &sections_[LowerText(p)];
      continue;
    }
    ParseLine(line, key, value);
    lines->emplace_back(key, value);
  }
  read_error_ = std::ferror(file) != 0;
}

// The list belongs to the document, so the pointer is good only as long as the document lives. The
// header is lowered here just as the stored ones were.
const std::vector<std::pair<std::string, std::string>>* CfgDocument::Section(
    const std::string& header) const {
  const auto found = sections_.find(LowerText(header));
  return found == sections_.end() ? nullptr : &found->second;
}

// Looks up the path by its present stamp and parses the file on a miss. No lock is held while
// reading, so two threads that miss together both parse, and the later Keep stays in the cache.
std::shared_ptr<const CfgDocument> LoadCfg(const char* path) {
  struct stat before {};
  const bool regular = ::stat(path, &before) == 0 && S_ISREG(before.st_mode);
  if (regular) {
    if (auto cached = Cache().Find(path, StampOf(before))) return cached;
  }
  CfgFile file = cant(path, "r");
  if (!file) return nullptr;
  // The version read is the one open now, which may be newer than the one
  // looked for.
  struct stat opened {};
  // The stamp is taken before the contents are read. If the file changes during the reading, its
  // newer stamp will not match the kept one, and the next call reads it again.
  const bool keep = regular && ::fstat(fileno(file.get()), &opened) == 0 && S_ISREG(opened.st_mode);
  auto document = std::make_shared<const CfgDocument>(file.get());
  if (keep && !document->readError()) Cache().Keep(path, StampOf(opened), document);
  return document;
}

// Lines are visited in file order and each match overwrites the one before, so the last occurrence
// of a key wins, as in a direct scan. A read error is reported only after the lines that were read
// have been stored.
int ReadCfg(const CfgDocument& document, const char* section, std::span<const CfgEntry> table) {
  const std::string searched = std::string("[") + (section ? section : "") + "]";
  int count = 0;
  if (const auto* lines = document.Section(searched)) {
    for (const auto& [key, value] : *lines) {
      for (const CfgEntry& entry : table) {
        if (entry.key == nullptr) break;
        if (!StrEq(entry.key, key.c_str())) continue;
        if (!StoreValue(entry, value.c_str())) return -1;
        ++count;
      }
    }
  }
  return document.readError() ? -2 : count;
}

int SearchCfg(const CfgDocument& document, const char* section, const char* key, void* destination,
              int32_t type, std::size_t capacity) {
  const CfgEntry entry{key, destination, type, capacity};
  return ReadCfg(document, section, std::span(&entry, 1));
}

int SearchCfg(const char* path, const char* section, const char* key, void* destination,
              int32_t type, std::size_t capacity) {
  const CfgEntry entry{key, destination, type, capacity};
  return ReadCfg(path, section, std::span(&entry, 1));
}

// Headers are listed as they occur, so a section that appears twice is named twice.
int GetAllSetions(const char* path, std::vector<std::string>& names) {
  names.clear();
  CfgFile file = cant(path, "r");
  if (!file) return -1;

  char line[kCfgLineSize];
  while (ReadLine(file.get(), line) >= 0) {
    char* p = StripLeadingSpaces(line);
    if (p == nullptr || *p != '[') continue;
    char* name = StripLeadingSpaces(p + 1);
    // Nothing follows the '[': the header still counts, with an empty name.
    if (name == nullptr) {
      names.emplace_back();
      continue;
    }
    // Cutting at the last ']' also drops what follows it: "[ High ] x" gives "High", once the
    // blanks are trimmed.
    if (char* close = std::strrchr(name, ']')) *close = '\0';
    StripTrailingSpaces(name);
    names.emplace_back(name);
  }
  if (std::ferror(file.get())) {
    names.clear();
    return 0;
  }
  return static_cast<int>(names.size());
}

int32_t CfgAtoi(const char* text) {
  if (text == nullptr) return 0;
  while (IsBlank(*text)) ++text;
  bool negative = false;
  // One sign is taken and stepped over, whichever it is; "--5" therefore stops at the second '-'
  // and gives 0.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  int64_t magnitude = 0;
  // Digits stop being added once the magnitude passes 2147483648, so it never exceeds 21474836489
  // and cannot overflow 64 bits. The remaining digits are still walked over.
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Past the 32-bit range the result is fixed; keep the magnitude bounded.
    if (magnitude <= -kMin) magnitude = magnitude * 10 + (*text - '0');
  }
  // The negative side reaches one further than the positive: "-2147483648" is exact, while
  // "2147483648" becomes 2147483647.
  if (negative)
    return magnitude >= -kMin ? static_cast<int32_t>(kMin) : static_cast<int32_t>(-magnitude);
  return magnitude >= kMax ? static_cast<int32_t>(kMax) : static_cast<int32_t>(magnitude);
}

// The decimal sign is always a point: "2.5" gives 2.5 and "2,5" gives 2, also in a process whose
// locale writes a comma.
double CfgAtof(const char* text) {
  if (text == nullptr) return 0.0;
  return strtod_l(text, nullptr, CLocale());
}
