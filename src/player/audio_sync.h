// Corrections the player makes to what it plays: audio blocks stretched or
// shortened to follow a video or external master clock, and subtitle
// palettes turned from RGBA into the YUVA the picture is blended in.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <vector>

#include "player/video_state.h"

// Number of differences measured before any correction.
inline constexpr int kAudioDiffAverageCount = 20;

// Prepares the drift measurement for an audio stream of `sample_rate`.
void ResetAudioSync(VideoState* is, int sample_rate);

// Corrects the block of interleaved 16-bit samples (`size` bytes at the
// start of `block`) against the master clock when audio is not the master:
// at most 10 % of its sample frames are dropped, or added by repeating the
// last one. Returns the new size; `block` grows when needed, so nothing is
// written past it. `now` is the wall clock in microseconds.
int synchronize_audio(VideoState* is, std::vector<uint8_t>& block, int size, int64_t now);

// One subtitle palette entry (A in the highest byte, then R, G, B) as A, Y,
// U, V in the same places.
uint32_t RgbaToYuva(uint32_t rgba);
// Converts every palette entry of every bitmap rectangle of `sub` in place.
void ConvertSubtitlePalette(AVSubtitle* sub);
