// Opening what the user chose as a local file, and nothing else.
//
// A name the user chose becomes a "file:" URL of its absolute path
// (LocalFileUrl), so that no part of it is read as a protocol: not
// "concat:", not "http:", not even "file:" at the start of a relative name.
//
// Only regular files are opened, the input and what it refers to alike: a
// named pipe would hold the open for ever and a device never ends.
//
// Some formats open further files on their own: HLS and DASH playlists,
// MOV files with external references. An InputGuard attached to the format
// context lets them open only files that lie inside the opened file's own
// folder (or its subfolders, symbolic links resolved); any other reference
// is refused with a message naming it. Concat lists and DASH manifests
// open the files they name without going through the guard: they are
// refused, also inside a playlist. The libraries' protocols other than "file" are refused unless
// the caller set a protocol whitelist on the context itself
// (vantello-transcode's -protocol_whitelist).
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

// "file:" and the absolute, lexically normal form of `path` (relative names
// are taken from the working folder). A "file:" URL of an absolute path
// ("file:/...", as the converter hands names on) names that path; any other
// name is a path as it stands, also one that starts with "file:" or another
// protocol's name. An empty path stays empty.
std::string LocalFileUrl(const std::string& path);

// Whether `url` names a local file: a "file:" URL, or a name without a
// protocol prefix.
bool IsLocalFileUrl(const std::string& url);

// The guard of one input: attach it to the context before opening and keep
// it alive as long as the context (demuxers open further files while they
// read). Not copyable: the context points at it.
class InputGuard {
 public:
  explicit InputGuard(std::string url);
  InputGuard(const InputGuard&) = delete;
  InputGuard& operator=(const InputGuard&) = delete;

  // Prepares `ic`, fresh from avformat_alloc_context (with any settings of
  // the caller's own): its further opens go through the guard (io_open,
  // opaque), its protocol whitelist becomes "file" unless the caller set
  // one, and its format whitelist every demuxer but concat unless the
  // caller set one.
  void Attach(AVFormatContext* ic);

  const std::string& url() const { return url_; }
  // Whether the input is a local file (then references must stay in its folder).
  bool local() const { return local_; }

 private:
  static int IoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                    AVDictionary** options);
  // Whether a further open of `url` may go ahead; says why not when not.
  bool Allows(const char* url) const;

  std::string url_;
  bool local_ = false;
  std::string folder_;          // the input's folder, resolved; empty when not local
  bool own_protocols_ = false;  // the caller set the context's protocol whitelist
  int (*default_io_open_)(AVFormatContext*, AVIOContext**, const char*, int,
                          AVDictionary**) = nullptr;
};

// avformat_open_input of guard.url() on a context prepared with `guard`
// (allocated here when *ic is null). `forced` and `options` as for
// avformat_open_input; *ic is freed and null on failure. When `unknown` is
// given, it tells whether a failure came from a local file whose format
// nothing recognises. A concat list or a DASH manifest fails with
// AVERROR(EPERM) and a message; a local name that is not a regular file
// fails unopened, with AVERROR(EISDIR) (a folder) or AVERROR(EPERM) and a
// message.
int OpenGuardedInput(AVFormatContext** ic, InputGuard& guard, const AVInputFormat* forced,
                     AVDictionary** options, bool* unknown = nullptr);
