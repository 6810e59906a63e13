// The transcoder command line of a job as the user is shown it: by
// vantello-convert --print-command and below the options dialog's controls.
#pragma once

#include <string>
#include <vector>

#include "converter_ui/convert_controller.h"

// `word` as the shell reads it back: quoted only when it needs to be.
std::string ShellWord(const std::string& word);
// The arguments as one line of shell words.
std::string CommandLineText(const std::vector<std::string>& arguments);
// The same shell words on lines of at most `columns` characters where they
// fit, broken only between two words (an option and its value kept
// together), each line but the last ending in " \\" so that the text still
// runs as one command when pasted into a shell.
std::string WrappedCommandLineText(const std::vector<std::string>& arguments, int columns);

// The output path `task` would be converted into if a run started now: its
// name is derived as the run derives it when the job starts, after the
// checked jobs above it have written theirs.
std::string PlannedOutputName(const ConvertController& controller, const EncodingTask& task);

// The argument vector `task` would be converted with, with the settings
// `option`: the source and output as plain paths (the conversion hands them
// to the libraries as file: paths and writes under a temporary name first).
std::vector<std::string> PlannedArguments(const ConvertController& controller,
                                          const EncodingTask& task, const ConversionOption& option);
