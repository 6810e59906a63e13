// User defaults kept in memory, for the logic tests of what the windows
// remember: texts by key, numbers (flags, integers, reals) exactly.
#pragma once

#include <map>
#include <string>

#include "toolkit/toolkit.h"

class MemoryDefaults : public UserDefaults {
 public:
  void SetString(const std::string& k, const std::string& v) override { strings[k] = v; }
  std::string GetString(const std::string& k, const std::string& f) const override {
    const auto it = strings.find(k);
    return it == strings.end() ? f : it->second;
  }
  void SetBool(const std::string& k, bool v) override { numbers[k] = v; }
  bool GetBool(const std::string& k, bool f) const override { return GetDouble(k, f) != 0; }
  void SetInt(const std::string& k, int v) override { numbers[k] = v; }
  int GetInt(const std::string& k, int f) const override {
    return static_cast<int>(GetDouble(k, f));
  }
  void SetDouble(const std::string& k, double v) override { numbers[k] = v; }
  double GetDouble(const std::string& k, double f) const override {
    const auto it = numbers.find(k);
    return it == numbers.end() ? f : it->second;
  }

  std::map<std::string, std::string> strings;
  std::map<std::string, double> numbers;
};
