// vantello-play: the playback engine as a command-line player in an SDL
// window.
//   vantello-play [options] input_file
#include <SDL.h>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <cstdio>
#include <exception>

#include "log/terminal_sink.h"
#include "player/cli/sdl_output.h"
#include "player/ffplay.h"
#include "toolkit/memory.h"

namespace {

// Plays the file the command line names until the engine ends the process.
[[noreturn]] void Play(SdlOutput& output, int argc, char** argv) {
  // The program's one player; the output ends the process, the player is
  // never destroyed before.
  Player player;
  FFplay_SetPlayer(&player);
  // The engine needs its output before the file opens: opening arms the
  // first refresh timer through it.
  if (FFplay_Start(&output, 640, 480) < 0) output.Exit(1);
  if (FFplay_Open(argc, argv, 0, 0) < 0) {
    // Options that end the program (-h, an option error) have already
    // ended it through the output.
    if (player.input_filename().empty()) {
      std::fprintf(stderr,
                   "usage: vantello-play [options] input_file\n"
                   "Use -h to get full help\n");
    } else {
      std::fprintf(stderr, "%s: could not start playing\n", player.input_filename().c_str());
    }
    output.Exit(1);
  }
  // A click seeks to the same fraction of the file as of the window's width.
  output.SetClickHandler([](double fraction) {
    const double duration = FFplay_get_duration();
    if (duration > 0) FFplay_set_position(fraction * duration);
  });
  PlayerEvent event;
  while (output.WaitEvent(&event)) {
    // Full screen is the window's business, not the engine's.
    if (event.type == kPlayerKeyDown && event.key == 'f') FFplay_FullSceen();
    player.HandleEvent(event);
    event = PlayerEvent();
  }
  std::fprintf(stderr, "SDL: waiting for events failed (%s)\n", SDL_GetError());
  output.Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  LimitMallocArenas();  // before any thread: memory stays flat from file to file
  avdevice_register_all();
  // Messages on standard error, the status line of -stats on standard
  // output, as always; a message takes the status line away and draws it
  // again below itself.
  vlog::SetSink(vlog::TerminalSink::Make(stderr, stdout, stdout));
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) < 0) {
    std::fprintf(stderr, "Could not initialize SDL - %s\n", SDL_GetError());
    return 1;
  }
  try {
    SdlOutput output;
    Play(output, argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantello-play: %s\n", e.what());
    SDL_Quit();
    return 1;
  }
}
