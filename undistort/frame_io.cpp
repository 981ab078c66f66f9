#include "undistort/frame_io.h"

#include <unistd.h>

#include <cerrno>

void allocateFrame(YuvFrame& frame, int32_t width, int32_t height) {
  frame.y = Array2D<uint8_t>(width, height);
  frame.u = Array2D<uint8_t>(chromaSize(width), chromaSize(height));
  frame.v = Array2D<uint8_t>(chromaSize(width), chromaSize(height));
}

size_t readFull(int fd, void* buffer, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = read(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

bool writeFull(int fd, const void* buffer, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = write(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

static size_t planeBytes(const Array2D<uint8_t>& plane) { return static_cast<size_t>(plane.width) * plane.height; }

bool readFrame(int fd, YuvFrame& frame) {
  for (Array2D<uint8_t>* plane : {&frame.y, &frame.u, &frame.v}) {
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
