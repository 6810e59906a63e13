// Subtitle text as the libraries need it: UTF-8, whatever character set a
// file or an old muxer wrote it in, and the subtitle file beside a video.
// Used by the player and by the converter.
#pragma once

#include <optional>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVPacket;

// The text of a subtitle file as UTF-8, from the character set it was
// written in: UTF-8 (with or without a byte order mark) as it is; UTF-16 or
// UTF-32 with a byte order mark, and UTF-16 without one (every other byte
// zero), converted; anything else from the character set it most likely
// is, else from Windows-1252 (Latin-1 with the printable characters that
// Windows writes in 0x80-0x9F). Stores the character set read from in
// `charset`. False, with `text` empty, only for Unicode text that breaks
// its own encoding's rules.
bool SubtitleTextToUtf8(const std::string& bytes, std::string* text, std::string* charset);

// A packet of an embedded SubRip, ASS/SSA or plain-text subtitle stream
// whose text is not UTF-8 (old muxers stored the Windows code page) is
// given its text as UTF-8, read as Windows-1252 (else Latin-1): the
// decoders refuse anything but UTF-8. A single cue is too short to guess
// its character set from. Whether the packet was changed; false also when
// there was no memory for it.
bool TextPacketToUtf8(AVPacket* pkt, enum AVCodecID codec);

// The subtitle file beside a video: the same name with .srt, .ass, .ssa or
// .vtt (also in capitals) in the same folder; "" when there is none. Only plain
// local files count.
std::string SidecarSubtitlePath(const std::string& video);

// The character set a subtitle file is written in, for a reader that takes
// UTF-8 and Unicode with a byte order mark as they are: empty for those,
// else the set's name ("WINDOWS-1252"). Nothing when the file cannot be
// read, is not a regular file, or is over 16 MiB.
std::optional<std::string> SubtitleFileCharset(const std::string& path);
