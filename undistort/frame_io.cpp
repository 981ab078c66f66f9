/*
 * Moves raw yuv420 frames through file descriptors: allocateFrame sizes a full Y plane and
 * half-size U and V planes, and readFrame and writeFrame pass the three planes in Y, U, V order,
 * one whole plane per call.
 */
#include "undistort/frame_io.h"

#include "kernel/child_process.h"

void allocateFrame(YuvFrame& frame, int32_t width, int32_t height) {
  frame.y = Array2D<uint8_t>(width, height);
  // Halves round up: a 1921x1081 luma plane gives 961x541 chroma planes.
  frame.u = Array2D<uint8_t>(chromaSize(width), chromaSize(height));
  frame.v = Array2D<uint8_t>(chromaSize(width), chromaSize(height));
}

static size_t planeBytes(const Array2D<uint8_t>& plane) { return static_cast<size_t>(plane.width) * plane.height; }

bool readFrame(int fd, YuvFrame& frame) {
  for (Array2D<uint8_t>* plane : {&frame.y, &frame.u, &frame.v}) {
    // A count short of the plane's size means the input ended or failed inside a frame, so the
    // partial frame is refused.
    if (readFull(fd, plane->data(), planeBytes(*plane)) != planeBytes(*plane)) return false;
  }
  return true;
}

bool writeFrame(int fd, const YuvFrame& frame) {
  for (const Array2D<uint8_t>* plane : {&frame.y, &frame.u, &frame.v}) {
    if (!writeFull(fd, plane->data(), planeBytes(*plane))) return false;
  }
  return true;
}
