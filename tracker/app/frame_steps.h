// How the frame number moves in the main loop: the tracking step, the playback advance and the
// scroll bar's page step.
#pragma once

// The tracking step after the view has fitted frame: frame moves by direction; reaching either end
// of the video puts frame back on it and stops tracking (direction 0). A frame already outside
// [0, frameCount - 1] stops tracking without moving. Nothing happens for direction 0.
void stepTracking(int& frame, int& direction, int frameCount);

// The frame after frame in playback: the next one, the first after the last. frameCount >= 1.
int nextPlaybackFrame(int frame, int frameCount);

// Page step of the frame scroll bar: a tenth of the frame count (integer division).
int framePageStep(int frameCount);
