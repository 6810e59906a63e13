// Switches the process to a decimal-comma locale for one test and back.
#pragma once

#include <clocale>
#include <string>

class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    previous_ = previous ? previous : "C";
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~DecimalCommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  // False when the machine lacks the locale (scripts/setup generates it).
  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};
