// vantello-profiles: lists the output profiles and shows the transcoder
// arguments a profile gives for a file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/profile_menu.h"
#include "profiles/resource_path.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: vantello-profiles [list]\n"
               "       vantello-profiles qualities PROFILE\n"
               "       vantello-profiles args PROFILE QUALITY SOURCE OUTPUT\n"
               "\n"
               "list       the output profiles by group, with their qualities\n"
               "qualities  the quality levels of a profile file\n"
               "args       the transcoder arguments that converting SOURCE into OUTPUT\n"
               "           with a profile's quality level gives, one per line\n"
               "\n"
               "PROFILE is a profile file name of %s or a path.\n",
               ProfileFolder().c_str());
}

std::string ProfilePath(const std::string& name) {
  // A name with a slash is taken as it is, so a profile in the working directory is given as
  // "./name". The folder is joined without a separator and has to end in its own slash.
  return name.find('/') != std::string::npos ? name : ProfileFolder() + name;
}

void PrintQualities(const std::string& path, const char* indent) {
  for (const std::string& quality : ProfileMenuModel::SetOutputQualities(path)) {
    std::printf("%s%s\n", indent, quality.c_str());
  }
}

int List() {
  ProfileMenuModel menu;
  // The alert is read only after a failed build.
  if (!menu.Build(ProfileFolder())) {
    std::fprintf(stderr, "%s: %s\n", menu.alert()->title.c_str(), menu.alert()->message.c_str());
    return 1;
  }
  std::printf("Default: %s (%s)\n", menu.current().title.c_str(),
              menu.current().profile_path.c_str());
  // Item 0 is passed over; the items from 1 on are printed as groups, each with the entries of its
  // submenu.
  for (std::size_t i = 1; i < menu.items().size(); ++i) {
    const ProfileMenuItem& group = menu.items()[i];
    std::printf("\n%s\n", group.title.c_str());
    for (const ProfileMenuItem& entry : group.submenu) {
      if (entry.kind == ProfileMenuItem::Kind::kSeparator) {
        std::printf("  ----\n");
        continue;
      }
      // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is printed.
      const std::string file = entry.profile_path.substr(entry.profile_path.rfind('/') + 1);
      std::printf("  %s [%s]\n", entry.title.c_str(), file.c_str());
      PrintQualities(entry.profile_path, "      ");
    }
  }
  return 0;
}

int Args(const std::string& profile, const char* quality, const char* source, const char* output) {
  // The braces give every field a defined value before the profile is read into the record.
  ConversionOption option{};
  ReadProfile(quality, &option, ProfilePath(profile).c_str());
  // No subtitle file is passed, so the list shows the arguments without a subtitle input.
  for (const std::string& argument : Conversion::MakeArguments(option, source, output)) {
    std::printf("%s\n", argument.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is left out here, so args[n] is argv[n + 1]: QUALITY, SOURCE and OUTPUT are
  // args[2] to args[4], and argv[3] to argv[5] in the call below.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "list") return List();
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    Usage(stdout);
    return 0;
  }
  if (args[0] == "qualities" && args.size() == 2) {
    PrintQualities(ProfilePath(args[1]), "");
    return 0;
  }
  if (args[0] == "args" && args.size() == 5) return Args(args[1], argv[3], argv[4], argv[5]);
  // An unknown command or a wrong number of words ends here, with status 2 to tell it from the 1
  // of a menu that could not be built.
  Usage(stderr);
  return 2;
}
