// Runs one conversion through the engine in the test's own process.
#pragma once

#include <string>
#include <vector>

#include "transcoder/engine.h"

// The engine's failure text for the argument vector (the program name
// first); empty when the conversion succeeded.
inline std::string ConvertInProcess(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::string failure;
  FFMpeg_StartConvert(static_cast<int>(arguments.size()), argv.data(),
                      [&](const char*, int64_t, double, double, int failed, const char* text) {
                        if (failed) failure = text;
                      });
  return failure;
}
