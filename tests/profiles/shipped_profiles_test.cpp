// Checks the profile set that ships with the program: every menu entry leads
// to a profile whose qualities are complete and name only encoders, formats
// and options that the installed media libraries and the transcoder know.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/ini.h"
#include "profiles/profile_menu.h"
#include "profiles/resource_path.h"

namespace {

// Every key of a profile section.
constexpr const char* kProfileKeys[] = {
    "FormatName",
    "FormatHint",
    "TargetType",
    "BeforePara",
    "Para",
    "PostProcess",
    "bCanBurn",
    "BurnType",
    "bDisableAudio",
    "bAudioCustomSampleRate",
    "nAudioCustomSampleRate",
    "bAudioCustomBitRate",
    "nAudioCustomBitRate",
    "nAudioChannel",
    "bAudioCustomVolume",
    "nAudioVolume",
    "cAudioCodec",
    "bDisableVideo",
    "bVideoHighQuality",
    "bVideoCustomFrameRate",
    "nVideoCustomFrameRate",
    "bVideoCustomBitRate",
    "nVideoCustomBitRate",
    "nVideoBitRateLevel",
    "nVideoBitRateLevel2",
    "nVideoBitRateLevel3",
    "cVideoCodec",
    "bVideoEnableCrop",
    "nVideoCropLeft",
    "nVideoCropRight",
    "nVideoCropTop",
    "nVideoCropBottom",
    "bVideoEnablePad",
    "nVideoPadLeft",
    "nVideoPadRight",
    "nVideoPadTop",
    "nVideoPadBottom",
    "nVideoPadColor",
    "nVideoRiszeOption",
    "nVideoCustomSizeX",
    "nVideoCustomSizeY",
    "nAspect",
};
// Ties the list to a fixed length: adding or dropping a key stops the build until this number is
// changed too.
static_assert(std::size(kProfileKeys) == 42);

// The transcoder's own options.
const std::set<std::string>& TranscoderOptions() {
  // Built once, on the first call, and shared by later ones.
  static const std::set<std::string> names = [] {
    // Each literal but the last must end in a blank. Without it the names on both sides of a line
    // break would join into one, such as timestampmetadata.
    std::istringstream words(
        "L h version formats f i y map map_meta_data t fs ss itsoffset itsscale timestamp "
        "metadata dframes benchmark dump hex re loop_input loop_output v target threads vsync "
        "async adrift_threshold vglobal copyts shortest dts_delta_threshold programid xerror "
        "copyinkf b vb vframes r s aspect pix_fmt croptop cropbottom cropleft cropright padtop "
        "padbottom padleft padright padcolor intra vn vdt qscale rc_override vcodec me_threshold "
        "sameq pass passlogfile deinterlace nodeinterlace keep_interlaced movflags psnr vstats "
        "vstats_file intra_matrix inter_matrix top "
        "dc vtag newvideo qphist force_fps ab aframes aq ar ac an acodec atag vol newaudio alang "
        "sample_fmt sn scodec newsubtitle slang vc tvstd isync muxdelay muxpreload absf vbsf sbsf "
        "apre vpre spre default");
    std::set<std::string> set;
    for (std::string name; words >> name;) set.insert(name);
    return set;
  }();
  return names;
}

// An option the transcoder takes: one of its own, a generic codec, format
// or scaler option (also with a leading a, v or s naming the stream type), or
// one of the chosen encoders' own options.
bool KnownOption(const std::string& name, std::initializer_list<const AVCodec*> encoders) {
  if (TranscoderOptions().count(name)) return true;
  for (const AVCodec* encoder : encoders) {
    // The encoder is null when the profile says auto, and priv_class is null for an encoder
    // without options of its own.
    const AVClass* own = encoder ? encoder->priv_class : nullptr;
    // With this flag av_opt_find needs only a pointer to a class pointer, not a real object, so no
    // encoder has to be opened to search its options.
    if (own && av_opt_find(&own, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
  }
  auto generic = [](const char* n) {
    const AVClass* codec = avcodec_get_class();
    const AVClass* format = avformat_get_class();
    const AVClass* scaler = sws_get_class();
    for (const AVClass* c : {codec, format, scaler}) {
      if (av_opt_find(&c, n, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
    }
    return false;
  };
  if (generic(name.c_str())) return true;
  // The option vg, for example, is looked up again as g. The length check keeps a single letter
  // from turning into an empty name.
  return name.size() > 1 && std::string("avs").find(name[0]) != std::string::npos &&
         generic(name.c_str() + 1);
}

struct Entry {
  std::string title;
  std::string path;
};

// Flattens the groups into one list in menu order. Separators are left out because they lead to no
// profile.
std::vector<Entry> MenuEntries(const ProfileMenuModel& menu) {
  std::vector<Entry> entries;
  for (const ProfileMenuItem& group : menu.items()) {
    for (const ProfileMenuItem& item : group.submenu) {
      if (item.kind == ProfileMenuItem::Kind::kEntry)
        entries.push_back({item.title, item.profile_path});
    }
  }
  return entries;
}

// Checks the raw keys first, then reads the section into a ConversionOption and tests its codecs,
// sample rate and command-line words. A failed ASSERT leaves only this function, so the caller
// goes on with the next quality.
void CheckQuality(const std::string& path, const std::string& quality) {
  SCOPED_TRACE(path + " [" + quality + "]");
  for (const char* key : kProfileKeys) {
    char value[kCfgLineSize];
    // Exactly 1 rules out a missing key, which gives 0, as well as one written twice, which gives
    // 2.
    EXPECT_EQ(SearchCfg(path.c_str(), quality.c_str(), key, value), 1) << key;
  }

  ConversionOption o{};
  ReadProfile(quality.c_str(), &o, path.c_str());
  EXPECT_STRNE(o.FormatName, "");
  EXPECT_STRNE(o.TargetType, "");

  const AVCodec* audio = nullptr;
  // The word auto, in any case, names no encoder. The pointer then stays null and the checks
  // further down skip it.
  if (std::string codec = o.cAudioCodec; StrEq(o.cAudioCodec, "auto") == 0) {
    audio = avcodec_find_encoder_by_name(codec.c_str());
    ASSERT_NE(audio, nullptr) << "no audio encoder " << codec;
    EXPECT_EQ(audio->type, AVMEDIA_TYPE_AUDIO) << codec;
  }
  const AVCodec* video = nullptr;
  if (std::string codec = o.cVideoCodec; StrEq(o.cVideoCodec, "auto") == 0) {
    video = avcodec_find_encoder_by_name(codec.c_str());
    ASSERT_NE(video, nullptr) << "no video encoder " << codec;
    EXPECT_EQ(video->type, AVMEDIA_TYPE_VIDEO) << codec;
  }
  // A null list means the encoder states no rates, so there is nothing to compare with. Otherwise
  // the list ends with a 0.
  if (audio != nullptr && o.bAudioCustomSampleRate && audio->supported_samplerates != nullptr) {
    bool supported = false;
    for (const int* rate = audio->supported_samplerates; *rate != 0; ++rate) {
      supported = supported || *rate == o.nAudioCustomSampleRate;
    }
    EXPECT_TRUE(supported) << audio->name << " at " << o.nAudioCustomSampleRate << " Hz";
  }
  // With both streams disabled there would be nothing left to convert.
  EXPECT_FALSE(o.bDisableAudio && o.bDisableVideo);

  std::vector<std::string> words;
  Conversion::SplitWords(o.BeforePara, words);
  Conversion::SplitWords(o.Para, words);
  bool has_format = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Words without a leading dash are the values of options, and a dash alone names none.
    if (words[i].size() < 2 || words[i][0] != '-') continue;
    const std::string name = words[i].substr(1);
    EXPECT_TRUE(KnownOption(name, {video, audio})) << "unknown option " << words[i];
    if (name == "f") {
      // Stops here when -f is the last word, because the next line reads the word after it.
      ASSERT_LT(i + 1, words.size());
      // Given only a short name, av_guess_format returns null if the installed library has no such
      // output format.
      EXPECT_NE(av_guess_format(words[i + 1].c_str(), nullptr, nullptr), nullptr)
          << "no output format " << words[i + 1];
      has_format = true;
    }
  }
  EXPECT_TRUE(has_format) << "the output format is named";
}

TEST(ShippedProfiles, EveryMenuEntryLeadsToACompleteProfile) {
  ProfileMenuModel menu;
  ASSERT_TRUE(menu.Build(ProfileFolder())) << ProfileFolder();
  const std::vector<Entry> entries = MenuEntries(menu);
  // Without a lower bound, an empty menu would pass, as the loop below would have nothing to
  // check.
  ASSERT_GE(entries.size(), 15u);

  std::set<std::string> files;
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.title);
    ASSERT_TRUE(std::filesystem::is_regular_file(entry.path)) << entry.path;
    // The insert reports false for a path that is already in the set, so two entries can't share
    // one profile file. The set is used again after the loop.
    EXPECT_TRUE(files.insert(entry.path).second) << "listed twice";
    const std::vector<std::string> qualities = ProfileMenuModel::SetOutputQualities(entry.path);
    EXPECT_GE(qualities.size(), 2u);
    EXPECT_LE(qualities.size(), 10u);  // what the quality menu shows
    for (const std::string& quality : qualities) CheckQuality(entry.path, quality);
  }

  // The start-up profile is one of the menu's, with its qualities.
  EXPECT_TRUE(files.count(menu.current().profile_path)) << menu.current().profile_path;
  EXPECT_NE(menu.current().title, "");
  // The qualities found through Launchdef.ini must equal those read directly from the current
  // item's file.
  EXPECT_EQ(InitOutputQualities(ProfileFolder()),
            ProfileMenuModel::SetOutputQualities(menu.current().profile_path));

  // Every profile file in the folder is offered somewhere.
  for (const auto& file : std::filesystem::directory_iterator(ProfileFolder())) {
    const std::string name = file.path().filename().string();
    // These files describe the menu itself and are not profiles.
    if (name.starts_with("wizard") || name == "Launchdef.ini") continue;
    // Paths are compared as text, so the iterator has to spell them as the menu does, with the
    // same folder in front.
    EXPECT_TRUE(files.count(file.path().string())) << name << " is in no menu";
  }
}

// Web Video offers only what current browsers play (WebM, MP4), and every
// profile file says, in the comment it opens with, which players or devices
// take its files.
TEST(ShippedProfiles, GroupsAndCommentsTellWhereTheFilesPlay) {
  ProfileMenuModel menu;
  ASSERT_TRUE(menu.Build(ProfileFolder()));
  // Makes the test fail if the group is renamed or removed; otherwise the check on its types would
  // be skipped unnoticed.
  bool found_web = false;
  for (const ProfileMenuItem& group : menu.items()) {
    if (group.title != "Web Video") continue;
    found_web = true;
    for (const ProfileMenuItem& item : group.submenu) {
      if (item.kind != ProfileMenuItem::Kind::kEntry) continue;
      for (const std::string& quality : ProfileMenuModel::SetOutputQualities(item.profile_path)) {
        ConversionOption option{};
        ReadProfile(quality.c_str(), &option, item.profile_path.c_str());
        // As a std::string, so that the comparisons below look at the text and not at addresses.
        const std::string type = option.TargetType;
        EXPECT_TRUE(type == "webm" || type == "mp4") << item.title << ": " << type;
      }
    }
  }
  EXPECT_TRUE(found_web);

  for (const Entry& entry : MenuEntries(menu)) {
    std::ifstream in(entry.path);
    std::string line, comment;
    std::getline(in, line);  // the profile's name
    // The block ends at the first line that does not start with a semicolon and a blank or has
    // nothing after them, so later comments don't count.
    while (std::getline(in, line) && line.starts_with("; ") && line.size() > 2)
      comment += line.substr(2) + " ";
    // tolower is undefined for negative values other than EOF, and a plain char may be negative
    // for bytes outside ASCII, hence the cast.
    for (char& ch : comment) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The blank in "for " keeps words such as format from counting, while play also matches player
    // and plays.
    const bool names_where =
        comment.find("play") != std::string::npos || comment.find("for ") != std::string::npos;
    EXPECT_TRUE(names_where) << entry.path << ": " << comment;
  }
}

}  // namespace
