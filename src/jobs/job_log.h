// Interim: replaced by the bounded log writer.
#pragma once
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
std::string JobLogFolder();
std::string NewJobLogPath(const std::string& folder, const std::string& source_name);
bool RemoveJobLog(const std::string& path, const std::string& folder);
class JobLog {
 public:
  explicit JobLog(const std::string& path) : out_(path) {}
  bool ok() const { return out_.good(); }
  void Line(std::string_view text) { out_ << text << '\n' << std::flush; }
  void Text(std::string_view text) { out_ << text << std::flush; }

 private:
  std::ofstream out_;
};
