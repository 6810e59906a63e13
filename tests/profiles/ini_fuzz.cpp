// libFuzzer target for the INI reader: the input is the file's content.
// Built with -DVANTELLO_FUZZ=ON and clang; run by scripts/fuzz.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "profiles/conversion.h"
#include "profiles/conversion_option.h"
#include "profiles/ini.h"

namespace {

const std::string& FuzzPath() {
  static const std::string path = "/tmp/vantello-ini-fuzz-" + std::to_string(getpid()) + ".ini";
  return path;
}

void RemoveFuzzFile() {
  std::remove(FuzzPath().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzPath();  // made before the exit handler that uses it
  std::atexit(RemoveFuzzFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(FuzzPath().c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  const char* path = FuzzPath().c_str();

  char text[8];
  int8_t byte;
  int32_t number, flag, list[3];
  double real;
  const CfgEntry table[] = {CfgText("a", text),          {"b", &byte, kCfgInt8, 0},
                            {"c", &number, kCfgLong, 0}, {"d", &real, kCfgDouble, 0},
                            {"e", &flag, kCfgFlag, 0},   {"f", list, kCfgIntArray, 3},
                            {"", &number, kCfgInt32, 0}};
  for (const char* section : {"", "s", "S "}) ReadCfg(path, section, table);

  std::vector<std::string> names;
  GetAllSetions(path, names);
  // Profiles read every key with a file scan of its own: a few sections do.
  if (names.size() > 3) names.resize(3);
  for (const std::string& name : names) {
    ConversionOption option{};
    ReadProfile(name.c_str(), &option, path);
    Conversion::MakeArguments(option, "in", "out");
  }
  return 0;
}
