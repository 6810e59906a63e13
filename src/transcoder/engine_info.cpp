// The information options: -version, -L and -formats.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "log/log.h"
#include "transcoder/engine_internal.h"

namespace {

constexpr const char* kProgramName = "Vantello";

// FFmpeg packs a version into one integer, major from bit 16 up, minor in bits 8 to 15 and micro
// in the low byte, so 0x3A1D64 prints as 58.29.100. The left triple comes from the headers at
// build time, the right one from the library loaded at run time; with shared libraries the two can
// differ.
void PrintLibVersion(const char* indent, const char* name, int built, unsigned running) {
  vlog::PrintOutput("%slib%-10s %2d.%2d.%2d / %2d.%2d.%2d\n", indent, name, built >> 16,
                    (built >> 8) & 0xff, built & 0xff, running >> 16, (running >> 8) & 0xff,
                    running & 0xff);
}

}  // namespace

void print_all_lib_versions(const char* indent) {
  PrintLibVersion(indent, "avutil", LIBAVUTIL_VERSION_INT, avutil_version());
  PrintLibVersion(indent, "avcodec", LIBAVCODEC_VERSION_INT, avcodec_version());
  PrintLibVersion(indent, "avformat", LIBAVFORMAT_VERSION_INT, avformat_version());
  PrintLibVersion(indent, "avdevice", LIBAVDEVICE_VERSION_INT, avdevice_version());
}

void show_version(const char*) {
  vlog::PrintOutput("%s 0.5\n", kProgramName);
  print_all_lib_versions("");
}

void show_license(const char*) {
  show_license_text(kProgramName);
}

// Each table is gathered into a map before printing, because FFmpeg lists readers and writers
// separately; the map joins them by name and sorts the output.
void show_formats(const char*) {
  // Formats by name, readers and writers of the same name on one line.
  struct Format {
    bool decode = false, encode = false;
    std::string long_name;
  };
  std::map<std::string, Format> formats;
  // The iterator keeps its position here. It has to be null at the start of each walk, which is
  // why it is cleared before every later loop.
  void* opaque = nullptr;
  while (const AVInputFormat* f = av_demuxer_iterate(&opaque)) {
    // Indexing creates a blank entry the first time a name appears and finds the same one
    // afterwards, so the muxer loop adds to what this loop stored.
    Format& entry = formats[f->name];
    entry.decode = true;
    if (f->long_name) entry.long_name = f->long_name;
  }
  opaque = nullptr;
  while (const AVOutputFormat* f = av_muxer_iterate(&opaque)) {
    Format& entry = formats[f->name];
    entry.encode = true;
    // A muxer's description replaces the demuxer's, but a null one leaves the earlier text in
    // place.
    if (f->long_name) entry.long_name = f->long_name;
  }
  vlog::PrintOutput("File formats:\n");
  for (const auto& [name, f] : formats) {
    vlog::PrintOutput(" %s%s %-15s %s\n", f.decode ? "D" : " ", f.encode ? "E" : " ", name.c_str(),
                      f.long_name.c_str());
  }
  vlog::PrintOutput("\n");

  struct Codec {
    bool decode = false, encode = false;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    int capabilities = 0;
    std::string long_name;
  };
  std::map<std::string, Codec> codecs;
  opaque = nullptr;
  while (const AVCodec* c = av_codec_iterate(&opaque)) {
    // A decoder and an encoder that are both named "aac" share one line marked D and E, while
    // "libx264" gets E alone.
    Codec& entry = codecs[c->name];
    (av_codec_is_decoder(c) ? entry.decode : entry.encode) = true;
    entry.type = c->type;
    // Capabilities are merged, so a flag shown below may belong to the decoder, the encoder or
    // both.
    entry.capabilities |= c->capabilities;
    if (c->long_name) entry.long_name = c->long_name;
  }
  vlog::PrintOutput("Codecs:\n");
  for (const auto& [name, c] : codecs) {
    const char* type = c.type == AVMEDIA_TYPE_VIDEO      ? "V"
                       : c.type == AVMEDIA_TYPE_AUDIO    ? "A"
                       : c.type == AVMEDIA_TYPE_SUBTITLE ? "S"
                                                         : "?";
    // Six one-character columns precede the name. Where the truncated flag is not defined, a blank
    // takes its place so the arguments still match the format string.
    vlog::PrintOutput(" %s%s%s%s%s%s %-15s %s\n", c.decode ? "D" : " ", c.encode ? "E" : " ", type,
                      c.capabilities & AV_CODEC_CAP_DRAW_HORIZ_BAND ? "S" : " ",
                      c.capabilities & AV_CODEC_CAP_DR1 ? "D" : " ",
#ifdef AV_CODEC_CAP_TRUNCATED
                      c.capabilities & AV_CODEC_CAP_TRUNCATED ? "T" : " ",
#else
                      " ",
#endif
                      name.c_str(), c.long_name.c_str());
  }
  vlog::PrintOutput("\n");

  vlog::PrintOutput("Bitstream filters:\n");
  opaque = nullptr;
  while (const AVBitStreamFilter* bsf = av_bsf_iterate(&opaque))
    vlog::PrintOutput(" %s", bsf->name);
  vlog::PrintOutput("\n\n");

  vlog::PrintOutput("Supported file protocols:\n");
  // A protocol usable for both reading and writing is returned by both passes; the set prints it
  // once, in sorted order.
  std::set<std::string> protocols;
  for (int output = 0; output <= 1; ++output) {
    opaque = nullptr;
    while (const char* name = avio_enum_protocols(&opaque, output)) protocols.insert(name);
  }
  for (const std::string& name : protocols) vlog::PrintOutput(" %s:", name.c_str());
  vlog::PrintOutput("\n\n");

  vlog::PrintOutput(
      "Frame size, frame rate abbreviations:\n"
      " ntsc pal qntsc qpal sntsc spal film ntsc-film sqcif qcif cif 4cif\n"
      "\n"
      "Note, the names of encoders and decoders do not always match, so there are\n"
      "several cases where the above table shows encoder only or decoder only entries\n"
      "even though both encoding and decoding are supported. For example, the h263\n"
      "decoder corresponds to the h263 and h263p encoders, for file formats it is even\n"
      "worse.\n");
}
