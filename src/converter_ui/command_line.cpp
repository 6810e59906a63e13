/*
 * Turns a job into the command text shown to the user. PlannedArguments asks PlannedOutputName for
 * the output path, which replays the naming of the checked jobs listed above the task, and hands
 * it to Conversion::MakeArguments with the source and any subtitle file. The resulting vector can
 * go through CommandLineText or WrappedCommandLineText, which both quote word by word with
 * ShellWord.
 */
#include "converter_ui/command_line.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "profiles/conversion.h"
#include "transcoder/probe.h"

std::string ShellWord(const std::string& word) {
  // An empty word is not plain: it has to become '' or the shell would drop it. The '\0' test is
  // needed because strchr also finds the terminator of its string.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("_@%+=:,./-", c) != nullptr);
  });
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string CommandLineText(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += ShellWord(argument);
  }
  return line;
}

std::string WrappedCommandLineText(const std::vector<std::string>& arguments, int columns) {
  // Pieces: an option with its value, or a word alone.
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string piece = ShellWord(arguments[i]);
    const bool option = arguments[i].size() > 1 && arguments[i][0] == '-';
    // A following word that starts with "-" is not taken as the value and begins a piece of its
    // own.
    if (option && i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) {
      piece += ' ' + ShellWord(arguments[++i]);
    }
    pieces.push_back(std::move(piece));
  }
  // Fewer than 20 columns count as 20; 80 columns leave room for 78 characters.
  const std::size_t room = static_cast<std::size_t>(std::max(columns, 20)) - 2;  // for " \\"
  std::string text, line;
  for (const std::string& piece : pieces) {
    // A piece longer than the room is never split; it runs over on its line.
    if (!line.empty() && line.size() + 1 + piece.size() > room) {
      text += line + " \\\n";
      line = "  ";
    } else if (!line.empty()) {
      line += ' ';
    }
    line += piece;
  }
  return text + line;
}

std::string PlannedOutputName(const ConvertController& controller, const EncodingTask& task) {
  const std::string folder = controller.destination();
  std::set<std::string> claimed;
  for (const auto& t : controller.tasks()) {
    // Unchecked jobs claim no name, but the asked task gets one even when unchecked.
    if (t.get() != &task && !t->bForConvert()) continue;
    std::string target = std::filesystem::path(t->outputName()).extension().string();
    if (!target.empty()) target.erase(0, 1);  // the dot
    const std::string output = controller.OnlyOneFileName(t->name(), folder, target, &claimed);
    if (t.get() == &task) return output;
    claimed.insert(output);
  }
  // A job no longer in the list keeps the name it has.
  return task.outputName();
}

std::vector<std::string> PlannedArguments(const ConvertController& controller,
                                          const EncodingTask& task,
                                          const ConversionOption& option) {
  Conversion::SubtitleFile subtitles;
  if (const auto probe = task.sourceProbe(); probe && !probe->subtitle_file.empty())
    subtitles = {probe->subtitle_file, probe->subtitle_file_charset};
  return Conversion::MakeArguments(option, task.fullName(), PlannedOutputName(controller, task),
                                   subtitles);
}
