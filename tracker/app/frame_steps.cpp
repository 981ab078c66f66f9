/*
 * Moves the frame number: tracking steps by direction and clamps at either end of the video, which
 * ends tracking; playback wraps to the first frame.
 */
#include "tracker/app/frame_steps.h"

void stepTracking(int& frame, int& direction, int frameCount) {
  if (direction == 0) return;
  if (frame < 0 || frame >= frameCount) {
    direction = 0;
    return;
  }
  // For example, with frameCount 100, frame 99 and direction +1, frame becomes 100, is clamped
  // back to 99, and direction becomes 0.
  frame += direction;
  if (frame >= frameCount) {
    frame = frameCount - 1;
    direction = 0;
  }
  if (frame < 0) {
    frame = 0;
    direction = 0;
  }
}

int nextPlaybackFrame(int frame, int frameCount) { return (frame + 1) % frameCount; }

int framePageStep(int frameCount) { return frameCount / 10; }
