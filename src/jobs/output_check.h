// The check every finished conversion is held to before its output takes
// its real name: the file opens, holds the streams the job was to write and
// lasts as long as the pictures and sound it keeps of the source (or the
// length the job asked for); a subtitle cue left on past them does not count.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct OutputCheckRequest {
  std::string source;                  // the source file's path
  std::string output;                  // the file the engine wrote (or an image pattern)
  std::vector<std::string> arguments;  // the transcoder arguments the job ran with
};

// How far an output's length may be from the expected one: 2 % of it, and
// never less than the slack below, which covers an encoder's padding of a
// very short clip (an audio frame or two).
inline constexpr double kLengthTolerance = 0.02;
inline constexpr double kLengthSlackSeconds = 0.1;

// Empty when the output passes; otherwise why it does not, as a sentence
// for the user ("The output file is empty.").
std::string CheckOutput(const OutputCheckRequest& request);

// The check the conversion worker runs; CheckOutput by default. Tests whose
// stand-in engine writes no real media set one of their own.
using OutputCheck = std::function<std::string(const OutputCheckRequest&)>;
void SetOutputCheck(OutputCheck check);  // null: CheckOutput again
OutputCheck GetOutputCheck();

// How long a media file's pictures and sound last, in seconds, exact where
// the container only estimates it; a negative value when it cannot tell.
double MediaSeconds(const std::string& path);
