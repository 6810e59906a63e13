// Interim: replaced by the real check.
#pragma once
#include <string>
#include "profiles/conversion_option.h"
enum class PreflightCode { kNone, kNoSound, kNoPicture, kEncoder };
struct Preflight {
  PreflightCode code = PreflightCode::kNone;
  std::string reason;
};
inline Preflight CheckJob(const ConversionOption&) {
  return {};
}
