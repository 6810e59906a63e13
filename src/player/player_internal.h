// What the parts of the playback engine share among themselves: the
// functions that open, run and show a file. Each file's VideoState names the
// Player it belongs to (is->player), which holds the output, the settings
// and the clock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "player/deinterlace.h"
#include "player/player.h"
#include "player/player_output.h"
#include "player/video_state.h"

// Queues one of the engine's own events for `is` with its player and wakes
// the main thread (any thread).
void PostPlayerEvent(int type, VideoState* is, std::string text = {});
// Asks the main thread for a surface of the picture size the video thread
// just handed over (video thread, under pict_lock): true when the video
// thread is to wait for it (window_made); false when the output's surface
// does not follow the picture's size, and there is nothing to wait for.
bool AskForPictureWindow(VideoState* is);
// Restarts the file's refresh chain if it is parked (any thread): for a
// picture put in the slot, a seek, a resume, the end of the input.
void WakeRefresh(VideoState* is);

// Demux and decoding threads.
void decode_thread(VideoState* is);
int stream_component_open(VideoState* is, int stream_index);
void stream_component_close(VideoState* is, int stream_index);
void stream_cycle_channel(VideoState* is, int codec_type);
// Plays stream `target` of `codec_type` instead of the current one (demux
// thread); -1 for no subtitles, -2 for the subtitle file beside the video.
void stream_switch_channel(VideoState* is, int codec_type, int target);
// Opens the decoder of `st` with the file's decoder settings; null on failure.
CodecContextPtr OpenStreamDecoder(const VideoState* is, AVStream* st);
// The I/O layer's interrupt callback: 1 once the file is being closed.
int decode_interrupt_cb(void* opaque);

// Starts the file's sound device, once (any thread).
void StartAudio(VideoState* is);

// Video output, on the main thread.
// How long the picture at `pts` stays before the next one: the interval to
// the previous picture (the last good one when that is not believable),
// shortened to 0 when the picture is late against the master clock and
// doubled when it is early (when `follow_master`). Updates the previous
// picture's time and the last good interval; `late` tells whether it was late.
double PictureDelay(double pts, double* last_frame_pts, double* last_frame_delay,
                    bool follow_master, double master_clock, bool* late);
// How long the picture at `pts` has yet to wait for its time when pictures
// follow a running master clock that reads `master_clock` and drawing takes
// `display_cost`: 0 when it is due (or late), and 0 too when the clocks are
// too far apart to be believed.
double PictureWait(double pts, double master_clock, double display_cost);
// The running average of the display cost after a draw that took `seconds`.
double NextDisplayCost(double average, double seconds);
int video_open(VideoState* is);
void alloc_picture(VideoState* is);
void video_refresh_timer(const std::shared_ptr<VideoState>& is);
void video_display(VideoState* is);
// Draws `picture`, or when none the picture last shown, into the drawing
// area with the aspect ratio of the picture last shown.
void DrawShownPicture(VideoState* is, const AVFrame* picture = nullptr);
void free_subpicture(SubPicture* sp);

// Sets abort_flag, waits for the file's threads and releases what they left.
void stream_close(VideoState* is);
