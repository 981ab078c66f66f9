// The video source through which the tracker opens its camera videos and reads frame i. A handle
// is a VskContext pointer (null: no video); after openVideo its seek table covers the whole video,
// read from the ".skt" file beside the video or rebuilt by decoding it once.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/array2d.h"
#include "kernel/vec.h"
#include "tracker/video/videoseek.h"

// Opens the video with its cached or rebuilt seek table; null when the video cannot be opened. A
// cached table is used only when its fingerprint matches and its counts and entries can be the
// video's (beginning with the entry of picture 0 just decoded, time stamps increasing and within the
// stream); any other is rebuilt.
// Safe to call from several threads at once (the library set-up runs exactly once).
VskContext* openVideo(const std::string& path);

// Number of pictures; 0 for a null handle, -1 when it cannot be counted.
int videoFrameCount(VskContext* video);

// Size of the decoder's pictures; 0 for a null handle.
int videoWidth(VskContext* video);
int videoHeight(VskContext* video);

// Frame duration in units of 100 ns, truncated; 0 when the stream has no usable frame rate.
uint64_t videoFrameDuration(VskContext* video);

// Frames per second from the truncated duration; 0 when the stream has no usable frame rate.
float videoFrameRate(VskContext* video);

// Puts picture i into destination (an RGB image of the video's size). False, with destination
// unchanged, when the handle is null, i is out of range, the size differs or the picture cannot be
// reached exactly; false after a failed conversion as well.
bool readVideoFrame(VskContext* video, int i, Array2D<RGB8>& destination);

// Releases the video.
void closeVideo(VskContext* video);
