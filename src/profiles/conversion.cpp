#include "profiles/conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "profiles/option_fields.h"

namespace {

// printf("%.<precision>f") as in the C locale.
std::string Fixed(double value, int precision) {
  char buffer[512];
  auto result = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::fixed,
                              precision);
  return std::string(buffer, result.ptr);
}

// printf("0x%x") of a 32-bit integer.
std::string Hex(int32_t value) {
  char buffer[16];
  auto result =
      std::to_chars(std::begin(buffer), std::end(buffer), static_cast<uint32_t>(value), 16);
  return "0x" + std::string(buffer, result.ptr);
}

// Sizes and bands are summed as 64-bit numbers: a size of 2147483647 with a
// band of -1 stays a number (that the engine refuses) instead of wrapping.
std::string Size(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// A codec name of "auto", in any case, leaves the codec to the format.
bool IsAuto(std::string_view codec) {
  constexpr std::string_view kAuto = "auto";
  if (codec.size() != kAuto.size()) return false;
  for (std::size_t i = 0; i < codec.size(); ++i) {
    if ((codec[i] | 0x20) != kAuto[i]) return false;
  }
  return true;
}

struct FixedSize {
  const char* name;
  int32_t width;
  int32_t height;
};

// Frame size choices 1 to 8, and 10 to 15 (9 is the custom size).
constexpr FixedSize kFrameSizes[] = {
    {"sqcif", 128, 96},
    {"qcif", 176, 144},
    {"cif", 352, 288},
    {"4cif", 704, 576},
    {"320x240", 320, 240},
    {"640x480", 640, 480},
    {"720x480", 720, 480},
    {"720x576", 720, 576},
    // The names people use today: 2160p, 1440p, 1080p, 720p, 480p, 360p.
    {"3840x2160", 3840, 2160},
    {"2560x1440", 2560, 1440},
    {"1920x1080", 1920, 1080},
    {"1280x720", 1280, 720},
    {"854x480", 854, 480},
    {"640x360", 640, 360},
};
constexpr int32_t kCustomSize = 9;
constexpr int32_t kLastSize = 15;

// The fixed size of a choice other than the custom one.
const FixedSize& FixedSizeOf(int32_t choice) {
  return kFrameSizes[choice < kCustomSize ? choice - 1 : choice - 2];
}

}  // namespace

void Conversion::AppendFieldOptions(const ConversionOption& o, int first_step, int last_step,
                                    std::vector<std::string>& argv) {
  for (int step = first_step; step <= last_step; ++step) {
    for (const OptionField& field : OptionFields()) {
      const ArgumentRule& rule = field.argument;
      if (rule.step != step) continue;
      if (rule.gate && FieldNumber(o, *FindOptionField(rule.gate)) == 0) continue;
      const double number = FieldNumber(o, field);
      switch (rule.format) {
        case ArgFormat::kFlag:
          if (number == 0) break;
          argv.emplace_back(rule.option);
          if (rule.value) argv.emplace_back(rule.value);
          break;
        case ArgFormat::kInteger:
          argv.insert(argv.end(), {rule.option, std::to_string(static_cast<int32_t>(number))});
          break;
        case ArgFormat::kKbits:
          // Whole kbit/s: no encoder sets its rate finer than that.
          argv.insert(argv.end(),
                      {rule.option, std::to_string(std::lround(std::max(0.0, number))) + "k"});
          break;
        case ArgFormat::kFixed3:
          argv.insert(argv.end(), {rule.option, Fixed(number, 3)});
          break;
        case ArgFormat::kCodec: {
          std::string codec = FieldTextValue(o, field);
          if (!IsAuto(codec)) argv.insert(argv.end(), {rule.option, std::move(codec)});
          break;
        }
        case ArgFormat::kNone:
        case ArgFormat::kAssembled:
          break;
      }
    }
  }
}

void Conversion::SplitWords(std::string_view text, std::vector<std::string>& argv) {
  const std::size_t n = text.size();
  if (n == 0) return;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = i;
    while (j < n && text[j] != ' ') ++j;
    argv.emplace_back(text.substr(i, j - i));
    while (j < n && text[j] == ' ') ++j;
    if (j >= n) break;
    i = j;
  }
}

namespace {

// Whether the profile's words set a constant quality (-crf, -qscale).
bool ConstantQuality(const ConversionOption& o) {
  std::vector<std::string> words;
  Conversion::SplitWords(FieldText(o.Para), words);
  return std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return w == "-crf" || w == "-qscale" || w == "-q:v";
  });
}

// Rounds down to an even number of pixels, at least 2: 4:2:0 pictures need it.
int32_t Even(double pixels) {
  return std::max<int32_t>(2, static_cast<int32_t>(pixels) & ~1);
}

// The chosen size, 0x0 for none.
void ChosenSize(const ConversionOption& o, int32_t* width, int32_t* height) {
  *width = *height = 0;
  const int32_t choice = o.nVideoRiszeOption;
  if (choice < 1 || choice > kLastSize) return;
  const bool custom = choice == kCustomSize;
  *width = custom ? o.nVideoCustomSizeX : FixedSizeOf(choice).width;
  *height = custom ? o.nVideoCustomSizeY : FixedSizeOf(choice).height;
}

// The source picture's shape as shown; square pixels when the probe could
// not tell.
double SourceAspect(const ConversionOption& o) {
  if (o.fSourceAspect > 0) return o.fSourceAspect;
  return o.nSourceHeight > 0 ? static_cast<double>(o.nSourceWidth) / o.nSourceHeight : 0;
}

}  // namespace

Conversion::Fit Conversion::FitPicture(const ConversionOption& o) {
  Fit fit;
  int32_t chosen_width = 0, chosen_height = 0;
  ChosenSize(o, &chosen_width, &chosen_height);
  const double aspect = SourceAspect(o);
  if (chosen_width <= 0 || chosen_height <= 0 || aspect <= 0 || o.nSourceHeight <= 0) return fit;
  int64_t box_width = chosen_width, box_height = chosen_height;
  if (o.bVideoEnablePad) {
    box_width -= int64_t{o.nVideoPadLeft} + o.nVideoPadRight;
    box_height -= int64_t{o.nVideoPadTop} + o.nVideoPadBottom;
    // Bands of their own must leave a picture, and a frame the size of an
    // int.
    if (box_width <= 0 || box_height <= 0 || box_width > chosen_width || box_height > chosen_height)
      return fit;
  }
  if (o.nVideoSizeFit == 1) {
    // A box names its long side first; a portrait picture turns it ("1080p"
    // is 1080 pixels across the short side either way).
    if (aspect < 1 && box_width > box_height) std::swap(box_width, box_height);
    // Square pixels at the source's height, then as large as fits the box
    // without growing.
    const double shown_width = o.nSourceHeight * aspect;
    const double scale =
        std::min({1.0, box_width / shown_width, box_height / static_cast<double>(o.nSourceHeight)});
    fit.width = Even(shown_width * scale + 0.5);
    fit.height = Even(o.nSourceHeight * scale + 0.5);
    return fit;
  }
  // A fixed frame (a disc's): its shape is 16:9 for wide sources, else 4:3;
  // the picture fills it one way and is padded the other.
  fit.wide = aspect >= 1.55;
  const double frame_aspect = fit.wide ? 16.0 / 9.0 : 4.0 / 3.0;
  fit.width = box_width;
  fit.height = box_height;
  if (aspect > frame_aspect) {
    fit.height = Even(box_height * frame_aspect / aspect + 0.5);
    fit.pad_top = ((box_height - fit.height) / 2) & ~1;
    fit.pad_bottom = box_height - fit.height - fit.pad_top;
  } else {
    fit.width = Even(box_width * aspect / frame_aspect + 0.5);
    fit.pad_left = ((box_width - fit.width) / 2) & ~1;
    fit.pad_right = box_width - fit.width - fit.pad_left;
  }
  return fit;
}

std::string Conversion::FrameSize(const ConversionOption& o) {
  const int32_t choice = o.nVideoRiszeOption;
  if (choice < 1 || choice > kLastSize) return {};
  const bool custom = choice == kCustomSize;
  const int32_t width = custom ? o.nVideoCustomSizeX : FixedSizeOf(choice).width;
  const int32_t height = custom ? o.nVideoCustomSizeY : FixedSizeOf(choice).height;
  if (o.bVideoEnablePad) {
    // The scaled picture shrinks by the bands so that the padded frame has the
    // chosen size. Bands wider than the frame give sizes the engine rejects.
    return Size(int64_t{width} - o.nVideoPadLeft - o.nVideoPadRight,
                int64_t{height} - o.nVideoPadTop - o.nVideoPadBottom);
  }
  return custom ? Size(width, height) : FixedSizeOf(choice).name;
}

int Conversion::ConvertPara(int index, std::vector<std::string>& argv,
                            const ConversionOption* option) {
  const ConversionOption& o = *option;
  argv.resize(static_cast<std::size_t>(index));
  auto add = [&](std::initializer_list<std::string> words) {
    argv.insert(argv.end(), words.begin(), words.end());
  };
  using std::to_string;

  AppendFieldOptions(o, 1, 2, argv);
  if (o.nAudioChannel != 0) {
    add({"-ac", to_string(o.nAudioChannel)});
  } else if (o.nAudioMaxChannel > 0) {
    // Each sound track keeps its own channels, up to the limit.
    add({"-ac_max", to_string(o.nAudioMaxChannel)});
  }
  AppendFieldOptions(o, 4, 8, argv);
  // A shaped size (below) that is known.
  const Fit fit = o.nVideoSizeFit == 1 || o.nVideoSizeFit == 2 ? FitPicture(o) : Fit{};
  int32_t kbits = o.bVideoCustomBitRate ? o.nVideoCustomBitRate : o.nOriginalBitRate;
  if (o.nVideoSizeFit == 1 && fit.width > 0 && kbits > 0) {
    // A bit rate for the largest size is more than a smaller picture needs:
    // never above 0.15 bits per pixel at 30 pictures a second.
    const double enough = fit.width * static_cast<double>(fit.height) * 30 * 0.15 / 1000;
    kbits = std::min<int32_t>(kbits, std::max<int32_t>(64, static_cast<int32_t>(enough)));
  }
  // A profile at constant quality names no bit rate: none is given beside
  // its quality setting.
  if (kbits > 0 || !ConstantQuality(o)) add({"-b", to_string(kbits) + "k"});
  AppendFieldOptions(o, 10, 15, argv);
  if (fit.width > 0) {
    // The picture keeps its shape: a size of its own inside the box, or the
    // fixed frame with bands that fill it.
    const int64_t user_pads[4] = {
        o.bVideoEnablePad ? o.nVideoPadTop : 0, o.bVideoEnablePad ? o.nVideoPadBottom : 0,
        o.bVideoEnablePad ? o.nVideoPadLeft : 0, o.bVideoEnablePad ? o.nVideoPadRight : 0};
    const int64_t pads[4] = {user_pads[0] + fit.pad_top, user_pads[1] + fit.pad_bottom,
                             user_pads[2] + fit.pad_left, user_pads[3] + fit.pad_right};
    if (pads[0] || pads[1] || pads[2] || pads[3]) {
      add({"-padtop", to_string(pads[0]), "-padbottom", to_string(pads[1]), "-padleft",
           to_string(pads[2]), "-padright", to_string(pads[3]), "-padcolor",
           Hex(o.bVideoEnablePad ? o.nVideoPadColor : 0)});
    }
    add({"-s", Size(fit.width, fit.height)});
    if (o.nVideoSizeFit == 2) add({"-aspect", fit.wide ? "16:9" : "4:3"});
    return static_cast<int>(argv.size());
  }
  if (o.bVideoEnablePad) {
    add({"-padtop", to_string(o.nVideoPadTop), "-padbottom", to_string(o.nVideoPadBottom),
         "-padleft", to_string(o.nVideoPadLeft), "-padright", to_string(o.nVideoPadRight),
         "-padcolor", Hex(o.nVideoPadColor)});
  }
  if (std::string size = FrameSize(o); !size.empty()) add({"-s", size});
  if (o.nAspect != 0) add({"-aspect", o.nAspect == 1 ? "4:3" : "16:9"});
  return static_cast<int>(argv.size());
}

namespace {

// The value of the option `name` in a profile's words, empty without it.
std::string OptionValue(std::string_view words, std::string_view name) {
  std::vector<std::string> argv;
  Conversion::SplitWords(words, argv);
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return {};
}

}  // namespace

bool Conversion::HoldsSeveralTracks(const ConversionOption& option) {
  constexpr std::string_view kFormats[] = {"matroska", "webm", "mp4", "mov", "mpegts"};
  constexpr std::string_view kTypes[] = {"mkv", "webm", "mp4", "mov", "m4v", "ts"};
  const std::string format = OptionValue(FieldText(option.Para), "-f");
  if (!format.empty())
    return std::find(std::begin(kFormats), std::end(kFormats), format) != std::end(kFormats);
  const std::string_view type = FieldText(option.TargetType);
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

void Conversion::OutputSize(const ConversionOption& o, int32_t* width, int32_t* height) {
  const Conversion::Fit fit =
      o.nVideoSizeFit == 1 || o.nVideoSizeFit == 2 ? Conversion::FitPicture(o) : Conversion::Fit{};
  ChosenSize(o, width, height);
  if (fit.width > 0) {
    *width = fit.width;
    *height = fit.height;
  } else if (*width <= 0 || *height <= 0) {
    *width = o.nSourceWidth;
    *height = o.nSourceHeight;
  }
}

namespace {

std::string Megabytes(int32_t mb) {
  return std::to_string(mb) + " MB";
}

}  // namespace

Conversion::SizeBudget Conversion::SizeLimitBudget(const ConversionOption& o) {
  SizeBudget budget;
  if (o.nSizeLimitMB <= 0 || o.bDisableVideo || !(o.fSourceDuration > 0)) return budget;
  const double seconds = o.fSourceDuration;
  // Aim a little below the limit: two-pass encoders land within a percent
  // or so of the rate they are given.
  const double bits = o.nSizeLimitMB * 1e6 * 8 * 0.985;
  const double audio_kbits =
      o.bDisableAudio ? 0 : (o.bAudioCustomBitRate ? o.nAudioCustomBitRate : 128.0);
  const double audio_bits = audio_kbits * 1000 * seconds;
  // Container overhead: the headers, and some ten bytes for each of the
  // packets of a second (pictures and sound frames).
  const double overhead_bits = 4096 * 8 + seconds * 75 * 10 * 8;
  if (audio_bits + overhead_bits >= bits) {
    budget.problem = "The size limit of " + Megabytes(o.nSizeLimitMB) +
                     " cannot hold even the sound of this file.";
    return budget;
  }
  const double video_kbits = (bits - audio_bits - overhead_bits) / seconds / 1000;
  // Below this the picture turns to blocks: 0.004 bits a pixel at 30 pictures
  // a second, and never under 64 kbit/s.
  int32_t width = 0, height = 0;
  OutputSize(o, &width, &height);
  const double least = std::max(64.0, width * static_cast<double>(height) * 30 * 0.004 / 1000);
  if (video_kbits < least) {
    budget.problem = "The size limit of " + Megabytes(o.nSizeLimitMB) +
                     " is too small for a watchable picture of this length.";
    return budget;
  }
  budget.video_kbits = static_cast<int32_t>(std::min(video_kbits, 2e9 / 1000));
  return budget;
}

bool Conversion::TwoPasses(const ConversionOption& option) {
  return SizeLimitBudget(option).video_kbits > 0;
}

void Conversion::KeepOptions(const ConversionOption& option, std::vector<std::string>& argv) {
  argv.push_back("-keep_metadata");
  if (option.bBurnSubtitles && !option.bDisableVideo)
    argv.insert(argv.end(), {"-burn_subtitles", "-sn"});
  // Automatic is the engine's own way: interlaced sources of progressive
  // outputs are deinterlaced.
  if (!option.bDisableVideo && option.nDeinterlace == kDeinterlaceOn)
    argv.push_back("-deinterlace");
  if (!option.bDisableVideo && option.nDeinterlace == kDeinterlaceOff)
    argv.push_back("-nodeinterlace");
  // A size limit is reached by encoding one sound track at the profile's
  // rate and the picture at the rate that is left.
  if (TwoPasses(option)) return;
  if (!option.bDisableAudio && HoldsSeveralTracks(option)) argv.push_back("-all_tracks");
  if (!option.bAlwaysReencode) argv.push_back("-copy_if_fits");
  if (!option.bDisableVideo) argv.push_back("-cap_to_source");
}

std::vector<std::string> Conversion::MakeArguments(const ConversionOption& option,
                                                   const std::string& source,
                                                   const std::string& output,
                                                   const SubtitleFile& subtitles) {
  std::vector<std::string> argv{kProgramName};
  SplitWords(FieldText(option.BeforePara), argv);
  argv.push_back("-i");
  argv.push_back(source);
  const bool takes_subtitles =
      !option.bDisableVideo && (option.bBurnSubtitles || HoldsSeveralTracks(option));
  if (!subtitles.url.empty() && takes_subtitles) {
    if (!subtitles.charset.empty()) argv.insert(argv.end(), {"-sub_charenc", subtitles.charset});
    argv.insert(argv.end(), {"-i", subtitles.url});
  }
  const SizeBudget budget = SizeLimitBudget(option);
  if (budget.video_kbits > 0) {
    // A bit rate rather than a constant quality: the profile's quality
    // setting gives way.
    std::vector<std::string> words;
    SplitWords(FieldText(option.Para), words);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == "-crf" && i + 1 < words.size()) {
        ++i;
        continue;
      }
      argv.push_back(words[i]);
    }
    ConversionOption sized = option;
    sized.bVideoCustomBitRate = true;
    sized.nVideoCustomBitRate = budget.video_kbits;
    ConvertPara(static_cast<int>(argv.size()), argv, &sized);
  } else {
    SplitWords(FieldText(option.Para), argv);
    ConvertPara(static_cast<int>(argv.size()), argv, &option);
  }
  KeepOptions(option, argv);
  argv.push_back(output);
  return argv;
}
