// vantello-transcode: the transcoding engine as a command-line program.
//   vantello-transcode [[infile options] -i infile]... {[outfile options] outfile}...
extern "C" {
#include <libavdevice/avdevice.h>
}

#include "log/terminal_sink.h"
#include "transcoder/engine.h"

int main(int argc, char** argv) {
  avdevice_register_all();
  // Messages and the status line on standard error, as always; a message
  // takes the status line away and draws it again below itself.
  vlog::SetSink(vlog::TerminalSink::Make(stderr, stderr, stdout));
  FFMpeg_SetCommandLineMode(true);
  // The run's status is the program's: 0 done (or -h and the like shown),
  // 1 failed, 255 stopped by a signal.
  return FFMpeg_StartConvert(argc, argv, nullptr);
}
