// Turns a job's conversion settings into the transcoder's argument vector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "profiles/conversion_option.h"

class Conversion {
 public:
  // Program name that the transcoder uses in its own messages: the program
  // a user can run the shown command line with.
  static constexpr const char* kProgramName = "vantello-transcode";

  // Writes the record's options into `argv` from `index` on (anything at or
  // after `index` is replaced) and returns the index of the first free slot,
  // which is argv.size(). Numbers are formatted as in the C locale.
  static int ConvertPara(int index, std::vector<std::string>& argv, const ConversionOption* option);
  // Appends the options that the field table's argument rules with steps
  // `first_step` to `last_step` ask for, in the order of their steps (the
  // steps ConvertPara does not assemble itself).
  static void AppendFieldOptions(const ConversionOption& option, int first_step, int last_step,
                                 std::vector<std::string>& argv);

  // What a size limit (nSizeLimitMB) leaves the picture: the video bit rate
  // that fills the limit over the source's length, after the sound and the
  // container's overhead, aiming 1.5 % below it. `video_kbits` 0 and an
  // empty `problem` without a limit (or without video, or an unknown
  // length); `problem` says why a limit cannot be kept: too small for the
  // sound alone, or for a watchable picture.
  struct SizeBudget {
    int32_t video_kbits = 0;
    std::string problem;
  };
  static SizeBudget SizeLimitBudget(const ConversionOption& option);
  // Whether the job's video is encoded in two passes (a size limit).
  static bool TwoPasses(const ConversionOption& option);

  // Whether the output format holds several sound and subtitle tracks
  // (Matroska, WebM, MP4, MOV, MPEG-TS), by the profile's "-f" or else its
  // file type.
  static bool HoldsSeveralTracks(const ConversionOption& option);
  // Appends what a conversion keeps of its source: the content tags and
  // chapters; the subtitles drawn into the picture (bBurnSubtitles, which
  // writes no subtitle track); deinterlacing turned on or off (nDeinterlace;
  // automatic adds nothing); every sound and subtitle track where the format holds them;
  // streams that already fit copied as they are (unless bAlwaysReencode);
  // a video never encoded at much more than its source's bit rate.
  static void KeepOptions(const ConversionOption& option, std::vector<std::string>& argv);

  // The whole argument vector for converting `source` into `output`: the
  // program name, the profile's arguments before the input, "-i" and the
  // source, the subtitle file (where the output takes subtitle tracks or
  // draws them in), the profile's arguments after it, the record's options,
  // what a conversion keeps (KeepOptions), and the output path last. The vector grows as needed: no
  // limit on the number or length of arguments. A subtitle file beside the source, given to the
  // transcoder as an input of its own (`url` empty for none), with its character set when that is
  // not UTF-8.
  struct SubtitleFile {
    std::string url;
    std::string charset;
  };
  static std::vector<std::string> MakeArguments(const ConversionOption& option,
                                                const std::string& source,
                                                const std::string& output,
                                                const SubtitleFile& subtitles = {});

  // Appends the words of `text` to `argv`: words end at a space (only the
  // space character), runs of spaces separate words, an empty text adds
  // nothing, and a leading space gives an empty first word.
  static void SplitWords(std::string_view text, std::vector<std::string>& argv);

  // The "-s" value for a frame size choice (1-15), or empty when the choice
  // asks for no size. With pad bands on, the bands are taken off the size.
  static std::string FrameSize(const ConversionOption& option);

  // The picture's size and bands when the chosen size is a box
  // (nVideoSizeFit 1) or a fixed frame (2), from the source's size and shape;
  // width 0 when there is no size choice or the source's size is unknown
  // (the size is then left as it is without a choice, or forced as chosen).
  struct Fit {
    int32_t width = 0, height = 0;  // the picture, even numbers of pixels
    int32_t pad_top = 0, pad_bottom = 0, pad_left = 0, pad_right = 0;
    bool wide = false;  // a fixed frame flagged 16:9 rather than 4:3
  };
  static Fit FitPicture(const ConversionOption& option);
  // The picture's size in the output: the fitted or chosen one, else the
  // source's (0x0 when that is unknown).
  static void OutputSize(const ConversionOption& option, int32_t* width, int32_t* height);
};
