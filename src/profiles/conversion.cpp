#include "profiles/conversion.h"

#include <charconv>
#include <cstring>
#include <iterator>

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

std::string Size(int32_t width, int32_t height) {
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

// Frame size choices 1 to 8.
constexpr FixedSize kFrameSizes[] = {
    {"sqcif", 128, 96},    {"qcif", 176, 144},    {"cif", 352, 288},     {"4cif", 704, 576},
    {"320x240", 320, 240}, {"640x480", 640, 480}, {"720x480", 720, 480}, {"720x576", 720, 576},
};

}  // namespace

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

std::string Conversion::FrameSize(const ConversionOption& o) {
  const int32_t choice = o.nVideoRiszeOption;
  if (choice < 1 || choice > 9) return {};
  const bool custom = choice == 9;
  const int32_t width = custom ? o.nVideoCustomSizeX : kFrameSizes[choice - 1].width;
  const int32_t height = custom ? o.nVideoCustomSizeY : kFrameSizes[choice - 1].height;
  if (o.bVideoEnablePad) {
    // The scaled picture shrinks by the bands so that the padded frame has the
    // chosen size. Bands wider than the frame give sizes the engine rejects.
    return Size(width - o.nVideoPadLeft - o.nVideoPadRight,
                height - o.nVideoPadTop - o.nVideoPadBottom);
  }
  return custom ? Size(width, height) : kFrameSizes[choice - 1].name;
}

int Conversion::ConvertPara(int index, std::vector<std::string>& argv,
                            const ConversionOption* option) {
  const ConversionOption& o = *option;
  argv.resize(static_cast<std::size_t>(index));
  auto add = [&](std::initializer_list<std::string> words) {
    argv.insert(argv.end(), words.begin(), words.end());
  };
  using std::to_string;

  if (o.bDisableAudio) add({"-an"});
  if (o.bAudioCustomSampleRate) add({"-ar", to_string(o.nAudioCustomSampleRate)});
  if (o.nAudioChannel != 0) add({"-ac", to_string(o.nAudioChannel)});
  if (o.bAudioCustomVolume) add({"-vol", to_string(o.nAudioVolume)});
  if (o.bAudioCustomBitRate) add({"-ab", Fixed(o.nAudioCustomBitRate, 6) + "k"});
  if (o.bDisableVideo) add({"-vn"});
  // High quality: macroblock decision by rate distortion, the encoders' own
  // high-quality mode (encoders without macroblock decision ignore it).
  if (o.bVideoHighQuality) add({"-mbd", "rd"});
  if (o.bVideoCustomFrameRate) add({"-r", Fixed(o.nVideoCustomFrameRate, 3)});
  add({"-b", to_string(o.bVideoCustomBitRate ? o.nVideoCustomBitRate : o.nOriginalBitRate) + "k"});
  const std::string_view audio_codec = FieldText(o.cAudioCodec);
  const std::string_view video_codec = FieldText(o.cVideoCodec);
  if (!IsAuto(audio_codec)) add({"-acodec", std::string(audio_codec)});
  if (!IsAuto(video_codec)) add({"-vcodec", std::string(video_codec)});
  if (o.bVideoEnableCrop) {
    add({"-croptop", to_string(o.nVideoCropTop), "-cropbottom", to_string(o.nVideoCropBottom),
         "-cropleft", to_string(o.nVideoCropLeft), "-cropright", to_string(o.nVideoCropRight)});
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

std::vector<std::string> Conversion::MakeArguments(const ConversionOption& option,
                                                   const std::string& source,
                                                   const std::string& output) {
  std::vector<std::string> argv{kProgramName};
  SplitWords(FieldText(option.BeforePara), argv);
  argv.push_back("-i");
  argv.push_back(source);
  SplitWords(FieldText(option.Para), argv);
  ConvertPara(static_cast<int>(argv.size()), argv, &option);
  argv.push_back(output);
  return argv;
}
