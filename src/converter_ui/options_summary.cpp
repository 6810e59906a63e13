/*
 * Turns a conversion record into what a person reads or sets: a constant-quality number, a slider
 * position, a list of frame sizes and a one-line summary. The quality functions work on the
 * record's argument text, split into words whose offsets let one value be replaced in place. The
 * summary is built from left to right, and the bit rates found for picture and sound then feed the
 * size estimate at its end. Of the functions offered to callers, only SetProfileQuality changes a
 * record.
 */
#include "converter_ui/options_summary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "jobs/preflight.h"
#include "profiles/conversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

bool IsQualityOption(std::string_view word) {
  return word == "-crf" || word == "-qscale" || word == "-q:v";
}

// Text longer than N - 1 bytes is cut and the rest of the field is zeroed, so the field stays
// terminated and keeps no tail of a longer earlier text.
template <std::size_t N>
void SetText(char (&field)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// The words of a text split at spaces, with where each starts.
struct Word {
  std::size_t at;
  std::string text;
};
std::vector<Word> Words(std::string_view text) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.push_back({start, std::string(text.substr(start, i - start))});
  }
  return words;
}

std::string Number(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string ChannelsText(int channels) {
  switch (channels) {
    case 1:
      return "mono";
    case 2:
      return "stereo";
    case 6:
      return "5.1";
    case 8:
      return "7.1";
    default:
      return std::to_string(channels) + " channels";
  }
}

// "H.264" of "H.264 (x264)".
std::string ShortLabel(const std::string& name) {
  const std::string label = encoders::Label(name);
  const std::size_t paren = label.find(" (");
  return paren == std::string::npos ? label : label.substr(0, paren);
}

std::string AudioEncoderOf(const ConversionOption& record) {
  const std::string codec(FieldText(record.cAudioCodec));
  if (!codec.empty() && codec != "auto" && codec != "Auto" && codec != "AUTO") return codec;
  const AVOutputFormat* format = OutputFormatOf(record);
  const AVCodec* encoder = format && format->audio_codec != AV_CODEC_ID_NONE
                               ? avcodec_find_encoder(format->audio_codec)
                               : nullptr;
  return encoder ? encoder->name : std::string();
}

}  // namespace

// The first quality option with a word after it wins. atoi reads the leading whole number, so
// "-crf 21.5" gives 21; a word that is no number gives 0, which callers still take as constant
// quality.
int ProfileQuality(const ConversionOption& record) {
  const std::vector<Word> words = Words(FieldText(record.Para));
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (IsQualityOption(words[i].text)) return std::atoi(words[i + 1].text.c_str());
  }
  return -1;
}

void SetProfileQuality(ConversionOption* record, const std::string& option, int value) {
  std::string para(FieldText(record->Para));
  const std::string number = std::to_string(value);
  const std::vector<Word> words = Words(para);
  // In place, where the option already stands: the rest of the words stay
  // as they were written.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i].text == option) {
      // In "-crf 23 -g 50" the value starts at offset 5 and is 2 long, so a value of 18 makes it
      // "-crf 18 -g 50". The offsets in `words` are stale after this.
      para.replace(words[i + 1].at, words[i + 1].text.size(), number);
      SetText(record->Para, para);
      return;
    }
  }
  // A different quality option would compete with the new one, so it is dropped together with its
  // value: "-qscale 4 -g 50" with "-crf" and 21 becomes "-g 50 -crf 21". Runs of spaces shrink to
  // one on this path.
  std::string rebuilt;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (IsQualityOption(words[i].text) && i + 1 < words.size()) {
      ++i;
      continue;
    }
    rebuilt += (rebuilt.empty() ? "" : " ") + words[i].text;
  }
  rebuilt += (rebuilt.empty() ? "" : " ") + option + " " + number;
  SetText(record->Para, rebuilt);
}

// A named codec is returned as written, without checking that such an encoder exists. For "auto"
// the result is empty when the format is unknown, has no default picture codec, or FFmpeg has no
// encoder for that codec.
std::string VideoEncoderOf(const ConversionOption& record) {
  const std::string codec(FieldText(record.cVideoCodec));
  if (!codec.empty() && codec != "auto" && codec != "Auto" && codec != "AUTO") return codec;
  const AVOutputFormat* format = OutputFormatOf(record);
  const AVCodec* encoder = format && format->video_codec != AV_CODEC_ID_NONE
                               ? avcodec_find_encoder(format->video_codec)
                               : nullptr;
  return encoder ? encoder->name : std::string();
}

int SliderSpan(const encoders::QualityScale& scale) {
  return scale.most - scale.least;
}

// A higher position must mean a better picture, so a scale where lower is better is turned round:
// on a scale of 0 to 51, value 21 gives position 30, and QualityFromSlider returns 51 - 30 = 21.
int SliderFromQuality(const encoders::QualityScale& scale, int value) {
  value = std::clamp(value, scale.least, scale.most);
  return scale.lower_is_better ? scale.most - value : value - scale.least;
}

int QualityFromSlider(const encoders::QualityScale& scale, int position) {
  position = std::clamp(position, 0, SliderSpan(scale));
  return scale.lower_is_better ? scale.most - position : scale.least + position;
}

// `option` is not the row number (2160p is row 1 but option 10), so a row has to be found by its
// `option`, not by index.
const std::vector<SizeChoice>& SizeChoices() {
  static const std::vector<SizeChoice> choices = {
      {"Same as source", 0, true},     {"2160p (3840×2160)", 10, true},
      {"1440p (2560×1440)", 11, true}, {"1080p (1920×1080)", 12, true},
      {"720p (1280×720)", 13, true},   {"480p (854×480)", 14, true},
      {"360p (640×360)", 15, true},    {"sqcif (128×96)", 1, false},
      {"qcif (176×144)", 2, false},    {"cif (352×288)", 3, false},
      {"4cif (704×576)", 4, false},    {"320×240", 5, false},
      {"640×480", 6, false},           {"720×480", 7, false},
      {"720×576", 8, false},           {"Custom", 9, true},
  };
  return choices;
}

std::string SizeText(double bytes) {
  if (bytes < 1e6) return Number(std::max(1.0, std::round(bytes / 1e3)), 0) + " KB";
  if (bytes < 1e9) return Number(bytes / 1e6, bytes < 1e7 ? 1 : 0) + " MB";
  return Number(bytes / 1e9, 1) + " GB";
}

std::string SummaryText(const ConversionOption& o, const SummaryFacts& facts) {
  static const std::string kDot = " · ";
  std::string type(FieldText(o.TargetType));
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string text = type.empty() ? "?" : type;

  // A stream mask of 0 counts as not known, and then both picture and sound are assumed present.
  const bool video =
      !o.bDisableVideo && (o.nSourceStreams == 0 || (o.nSourceStreams & kSourceHasPicture));
  const bool audio =
      !o.bDisableAudio && (o.nSourceStreams == 0 || (o.nSourceStreams & kSourceHasSound));
  const bool quality = ProfileQuality(o) >= 0;
  double video_kbits = 0;
  if (video) {
    const std::string encoder = VideoEncoderOf(o);
    text += kDot + (encoder.empty() ? std::string("video") : ShortLabel(encoder));
    int32_t width = 0, height = 0;
    Conversion::OutputSize(o, &width, &height);
    if (width > 0 && height > 0) text += " " + std::to_string(width) + "×" + std::to_string(height);
    const double fps = o.bVideoCustomFrameRate ? o.nVideoCustomFrameRate : facts.source_fps;
    // 30.001 prints as "30", while 29.97 lies 0.03 from a whole number and keeps two decimals.
    if (fps > 0)
      text += " " + Number(fps, std::fabs(fps - std::round(fps)) < 0.005 ? 0 : 2) + " fps";
    // The rate the arguments give (see Conversion::ConvertPara); the
    // source's is in units of 1024 bit/s.
    if (o.bVideoCustomBitRate && o.nVideoCustomBitRate > 0) {
      video_kbits = o.nVideoCustomBitRate;
    } else if (!o.bVideoCustomBitRate && o.nOriginalBitRate > 0) {
      video_kbits = o.nOriginalBitRate * 1.024;
    }
    // Comes after the other rates so that the budget of a size limit replaces them.
    if (const auto budget = Conversion::SizeLimitBudget(o); budget.video_kbits > 0)
      video_kbits = budget.video_kbits;
    if (!quality && video_kbits > 0) text += " " + Number(video_kbits, 0) + " kbit/s";
  } else {
    text += kDot + std::string("no video");
  }
  double audio_kbits = 0;
  if (audio) {
    const std::string encoder = AudioEncoderOf(o);
    text += kDot + (encoder.empty() ? std::string("sound") : ShortLabel(encoder));
    int channels = o.nAudioChannel;
    // Zero channels stands for the source's count, held to nAudioMaxChannel when that is set: 6
    // source channels with a maximum of 2 read "stereo".
    if (channels == 0 && o.nSourceChannels > 0) {
      channels = o.nSourceChannels;
      if (o.nAudioMaxChannel > 0) channels = std::min(channels, o.nAudioMaxChannel);
    }
    if (channels > 0) text += " " + ChannelsText(channels);
    if (o.bAudioCustomBitRate && o.nAudioCustomBitRate > 0) {
      audio_kbits = std::round(o.nAudioCustomBitRate);
      text += " " + Number(audio_kbits, 0) + " kbit/s";
    }
  } else {
    text += kDot + std::string("no sound");
  }

  const double seconds = o.fSourceDuration;
  if (seconds > 0) {
    const bool limited = Conversion::SizeLimitBudget(o).video_kbits > 0;
    double bytes = 0;
    // Constant quality fixes no bit rate, so the size can only come from a sample encode. With a
    // size limit, the budget's rate is used in the branch below instead.
    if (quality && !limited && video) {
      if (facts.sampled_bytes_per_second > 0) {
        bytes = facts.sampled_bytes_per_second * seconds;
      } else if (facts.sampling) {
        return text + kDot + "estimating the size…";
      }
    } else if (!video || video_kbits > 0) {
      // From kbit/s to bytes: 2000 for picture and 160 for sound over 60 s give 2160 * 1000 * 60 /
      // 8 = 16.2e6, shown as "16 MB". Sound without a set rate counts as 128.
      bytes =
          (video_kbits + (audio ? (audio_kbits > 0 ? audio_kbits : 128) : 0)) * 1000 * seconds / 8;
    }
    if (limited) bytes = std::min(bytes, o.nSizeLimitMB * 1e6);
    if (bytes > 0) text += kDot + "about " + SizeText(bytes);
  }
  return text;
}
