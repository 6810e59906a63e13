// The player's sound: audio packets decoded on demand inside the audio
// device's callback, turned into 16-bit samples of at most two channels,
// corrected against the master clock and mixed at the player's volume.
#pragma once

#include <cstdint>

#include "player/video_state.h"

// Opens the decoder of `stream` for the audio callback; false on failure.
// The device plays min(channels, 2) channels of 16-bit samples at the
// stream's rate.
bool OpenAudioDecoder(VideoState* is, AVStream* stream);

// Decodes the next block into is->audio_buf; its size in bytes, or -1 when
// there is nothing to play (paused, aborted, or the decoder failed).
int audio_decode_frame(VideoState* is);

// The audio device's callback: fills `len` bytes at `stream`. Never throws.
void sdl_audio_callback(void* opaque, uint8_t* stream, int len);
