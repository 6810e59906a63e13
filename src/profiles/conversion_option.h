// The conversion settings of one job, and the profile files they are read
// from. A profile file is an INI file with one section per quality level;
// the section's keys are the record's field names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

// Fixed-layout record of value members, in this order. Create it cleared
// (`ConversionOption option{};`) and copy it as a whole; texts are
// NUL-terminated and their width includes the terminator.
struct ConversionOption {
  char Reserved1[256];
  char Reserved2[256];
  char FormatName[128];   // name of the output format (carried with the job)
  char FormatHint[128];   // descriptive text of the format (carried with the job)
  char TargetType[20];    // output file extension; "jpg" makes a numbered image sequence
  char BeforePara[1024];  // transcoder arguments placed before the input, space separated
  char Para[1024];        // transcoder arguments placed after the input, space separated
  char PostProcess[256];  // carried with the job
  bool bCanBurn;          // carried with the job
  char BurnType[10];      // carried with the job
  bool bDisableAudio;
  bool bAudioCustomSampleRate;
  int32_t nAudioCustomSampleRate;  // Hz
  bool bAudioCustomBitRate;
  float nAudioCustomBitRate;  // kbit/s
  int32_t nAudioChannel;      // 0 keeps the source's channel count
  bool bAudioCustomVolume;
  int32_t nAudioVolume;  // 256 leaves the volume unchanged
  char cAudioCodec[20];  // encoder name, or "auto" for the format's default
  bool bDisableVideo;
  bool bVideoHighQuality;
  bool bVideoCustomFrameRate;
  float nVideoCustomFrameRate;  // frames/s
  bool bVideoCustomBitRate;
  int32_t nVideoCustomBitRate;  // kbit/s
  float nVideoBitRateLevel;     // three levels shown by the options dialog only
  float nVideoBitRateLevel2;
  float nVideoBitRateLevel3;
  int32_t nOriginalBitRate;  // source video bit rate in units of 1024 bit/s (from the probe)
  int32_t nSourceHeight;     // from the probe
  int32_t nSourceWidth;      // from the probe
  float nReserved;
  char cVideoCodec[20];  // encoder name, or "auto" for the format's default
  bool bVideoEnableCrop;
  int32_t nVideoCropLeft;
  int32_t nVideoCropRight;
  int32_t nVideoCropTop;
  int32_t nVideoCropBottom;
  bool bVideoEnablePad;
  int32_t nVideoPadLeft;
  int32_t nVideoPadRight;
  int32_t nVideoPadTop;
  int32_t nVideoPadBottom;
  int32_t nVideoPadColor;  // 0xRRGGBB
  int32_t
      nVideoRiszeOption;  // 0 source size, 1-8 and 10-15 (2160p to 360p) fixed sizes, 9 custom size
  int32_t nVideoCustomSizeX;
  int32_t nVideoCustomSizeY;
  int32_t nAspect;  // 0 source aspect, 1 is 4:3, anything else 16:9
  // How the chosen frame size applies (profile key nVideoSizeFit):
  // 0 the frame has that size (the picture is stretched to it);
  // 1 it is the largest size allowed: the picture keeps its shape, is never
  //   made larger than the source and fits inside it;
  // 2 the frame has that size and the picture keeps its shape inside it,
  //   padded above and below or at the sides, with the 4:3 or 16:9 flag
  //   that suits the source (discs).
  int32_t nVideoSizeFit;
  int32_t nAudioMaxChannel;  // 0 no limit; else the source's channel count up to this many
  float fSourceAspect;       // the source picture's shape as shown (width / height); from the probe
  int32_t nSourceChannels;   // from the probe
  int32_t nSourceStreams;  // what the probe found: kSource* bits; 0 when not known (older records)
  // Every stream is encoded, also one that already is what the settings ask
  // for (which is otherwise copied as it is).
  bool bAlwaysReencode;
  // The output's size at most, in MB of 1,000,000 bytes (as file managers
  // show sizes); 0 for none. The video is then encoded in two passes at the
  // bit rate that fills it.
  int32_t nSizeLimitMB;
  float fSourceDuration;  // the source's length in seconds, from the probe; 0 when unknown
  // The subtitles that would play are drawn into the picture (for players
  // that show none), and no subtitle track is written.
  bool bBurnSubtitles;
  // Deinterlacing: kDeinterlaceAuto (interlaced sources of progressive
  // outputs; 0, so older records have it), kDeinterlaceOn (every picture) or
  // kDeinterlaceOff (none).
  int32_t nDeinterlace;
};

inline constexpr int32_t kDeinterlaceAuto = 0;
inline constexpr int32_t kDeinterlaceOn = 1;
inline constexpr int32_t kDeinterlaceOff = 2;

// The bits of nSourceStreams. kSourceProbed says the others are known: a
// record saved before they were kept has none, and tells nothing about the
// source's streams.
inline constexpr int32_t kSourceProbed = 1;
inline constexpr int32_t kSourceHasPicture = 2;
inline constexpr int32_t kSourceHasSound = 4;
inline int32_t SourceStreams(bool picture, bool sound) {
  return kSourceProbed | (picture ? kSourceHasPicture : 0) | (sound ? kSourceHasSound : 0);
}

// The values that describe a job's own source (from the media probe), which
// stay with the job when its profile or settings change: the fields of
// origin kSource in the field table (option_fields.h).
void CopySourceFacts(const ConversionOption& from, ConversionOption* to);

static_assert(std::is_trivially_copyable_v<ConversionOption>);
static_assert(std::is_standard_layout_v<ConversionOption>);
static_assert(sizeof(bool) == 1);

// The text of a record field, up to its terminator or its width, whichever
// comes first.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

// Fills `record` from the section `quality` of the profile file at `path`.
// Keys the section lacks leave their fields as they were (zero in a cleared
// record); texts longer than their field are cut to fit; flags read as
// integers become true when non-zero. A file that cannot be opened leaves the
// record untouched and writes "Can't open <path>: <reason>" to standard error.
// The file is read once and kept (LoadCfg) until it changes: reading many
// records of one profile reads the file once.
void ReadProfile(const char* quality, ConversionOption* record, const char* path);
