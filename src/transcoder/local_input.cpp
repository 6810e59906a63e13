#include "transcoder/local_input.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "log/log.h"

namespace fs = std::filesystem;

namespace {

constexpr char kFilePrefix[] = "file:";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether `url` starts with a protocol name and a colon ("http:", "concat:").
// A single letter before the colon is a drive, not a protocol.
bool HasProtocol(const std::string& url) {
  std::size_t i = 0;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.' || url[i] == '_')) {
    ++i;
  }
  return i > 1 && i < url.size() && url[i] == ':';
}

// The resolved form of an absolute path: symbolic links followed as far as
// the path exists, "." and ".." taken away.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

fs::path Absolute(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return (ec ? fs::path(path) : absolute).lexically_normal();
}

// Whether `path` lies inside `folder` (both resolved).
bool Inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// The formats that open the files they name without going through the
// context's opener, so that no guard sees where they reach: concat lists,
// and DASH manifests (their segments are opened by the demuxer itself).
bool Refused(const char* format) {
  return std::strcmp(format, "concat") == 0 || std::strcmp(format, "dash") == 0;
}

// Every demuxer but the refused ones, for the context's format whitelist:
// nested contexts (a playlist's segments) inherit it.
const std::string& AllowedFormats() {
  static const std::string list = [] {
    std::string names;
    void* opaque = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&opaque)) {
      // A demuxer's name may list several names ("mov,mp4,m4a,3gp,3g2,mj2").
      if (Refused(f->name)) continue;
      if (!names.empty()) names += ',';
      names += f->name;
    }
    return names;
  }();
  return list;
}

// What kind of file, other than a regular one, `path` names: "a named
// pipe", "a device", ...; nullptr for a regular file or one that is not
// there (opening it then says why). A pipe or a device would block the open
// or the read for ever, or never end.
const char* NotRegular(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a named pipe";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

std::string PathOfUrl(const std::string& url) {
  return StartsWith(url, kFilePrefix) ? url.substr(5) : url;
}

}  // namespace

std::string LocalFileUrl(const std::string& path) {
  if (path.empty()) return path;
  // Already the URL of an absolute path (what the converter hands on).
  if (StartsWith(path, "file:/")) return kFilePrefix + Absolute(path.substr(5)).string();
  return kFilePrefix + Absolute(path).string();
}

bool IsLocalFileUrl(const std::string& url) {
  return StartsWith(url, kFilePrefix) || !HasProtocol(url);
}

InputGuard::InputGuard(std::string url) : url_(std::move(url)) {
  local_ = IsLocalFileUrl(url_);
  if (local_) {
    const std::string path = PathOfUrl(url_);
    folder_ = Resolved(Absolute(path).parent_path()).string();
  }
}

void InputGuard::Attach(AVFormatContext* ic) {
  if (ic->opaque == this) return;
  // The context's own opener: it honours the context's protocol lists and
  // interrupt callback. Contexts are made with it.
  default_io_open_ = ic->io_open;
  ic->io_open = IoOpen;
  ic->opaque = this;
  own_protocols_ = ic->protocol_whitelist != nullptr;
  if (!own_protocols_) ic->protocol_whitelist = av_strdup("file");
  if (!ic->format_whitelist) ic->format_whitelist = av_strdup(AllowedFormats().c_str());
}

bool InputGuard::Allows(const char* url) const {
  const std::string name = url ? url : "";
  if (name == url_) return true;  // the input itself
  if (!IsLocalFileUrl(name)) {
    // Another protocol: only where the caller allowed protocols of its own,
    // and then within that list (the context's opener checks it).
    if (own_protocols_) return true;
    vlog::Print(AV_LOG_ERROR, "%s: refers to '%s', which is not a local file: not opened\n",
                url_.c_str(), name.c_str());
    return false;
  }
  if (!local_) {
    vlog::Print(AV_LOG_ERROR, "%s: refers to the local file '%s': not opened\n", url_.c_str(),
                name.c_str());
    return false;
  }
  const std::string path = PathOfUrl(name);
  const fs::path resolved = Resolved(Absolute(path));
  if (Inside(resolved, folder_)) {
    if (const char* kind = NotRegular(path)) {
      vlog::Print(AV_LOG_ERROR, "%s: refers to '%s', which is %s: not opened\n", url_.c_str(),
                  name.c_str(), kind);
      return false;
    }
    return true;
  }
  vlog::Print(AV_LOG_ERROR,
              "%s: refers to '%s', which lies outside the file's own folder: not opened\n",
              url_.c_str(), name.c_str());
  return false;
}

int InputGuard::IoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                       AVDictionary** options) {
  // Nested contexts share the opaque field of the context facing us.
  const auto* guard = static_cast<const InputGuard*>(s->opaque);
  if (!guard || !(flags & AVIO_FLAG_READ) || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
  if (!guard->Allows(url)) return AVERROR(EPERM);
  if (guard->default_io_open_) return guard->default_io_open_(s, pb, url, flags, options);
  AVDictionary* opts = nullptr;
  if (options) av_dict_copy(&opts, *options, 0);
  av_dict_set(&opts, "protocol_whitelist", s->protocol_whitelist, 0);
  const int err = avio_open2(pb, url, flags, &s->interrupt_callback, &opts);
  av_dict_free(&opts);
  return err;
}

int OpenGuardedInput(AVFormatContext** ic, InputGuard& guard, const AVInputFormat* forced,
                     AVDictionary** options, bool* unknown) {
  if (unknown) *unknown = false;
  if (!*ic) *ic = avformat_alloc_context();
  if (!*ic) return AVERROR(ENOMEM);
  guard.Attach(*ic);
  auto fail = [ic](int err) {
    avformat_free_context(*ic);
    *ic = nullptr;
    return err;
  };

  // Only regular files: a named pipe or a device would hold the open or
  // the read for ever.
  if (guard.local()) {
    if (const char* kind = NotRegular(PathOfUrl(guard.url()))) {
      vlog::Print(AV_LOG_ERROR, "%s: %s, not a regular file: not opened\n", guard.url().c_str(),
                  kind);
      return fail(AVERROR(std::strcmp(kind, "a folder") == 0 ? EISDIR : EPERM));
    }
  }
  // A local file's format is told first, so that the formats that may not
  // be opened are refused before they read anything else.
  const AVInputFormat* format = forced;
  if (!format && guard.local()) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", (*ic)->protocol_whitelist, 0);
    AVIOContext* pb = nullptr;
    int err =
        avio_open2(&pb, guard.url().c_str(), AVIO_FLAG_READ, &(*ic)->interrupt_callback, &opts);
    av_dict_free(&opts);
    if (err < 0) return fail(err);
    err = av_probe_input_buffer2(pb, &format, guard.url().c_str(), nullptr, 0, 0);
    avio_closep(&pb);
    if (err < 0) {
      if (unknown) *unknown = err == AVERROR_INVALIDDATA || err == AVERROR_EOF;
      return fail(err);
    }
  }
  if (format && Refused(format->name)) {
    vlog::Print(AV_LOG_ERROR,
                "%s: a %s %s opens the files it names by itself, wherever they are: not "
                "opened\n",
                guard.url().c_str(), format->name,
                std::strcmp(format->name, "dash") == 0 ? "manifest" : "list");
    return fail(AVERROR(EPERM));
  }
  return avformat_open_input(ic, guard.url().c_str(), format, options);
}
