// How a video stream's pictures are meant to be shown.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

// How far players turn the stream's pictures clockwise to show them
// upright (0, 90, 180 or 270), from its display matrix; 0 without one.
int DisplayRotation(const AVStream* st);
