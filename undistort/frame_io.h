// Raw yuv420 frames (full Y plane, then U, then V) moved through pipes as whole planes.
#pragma once

#include <cstdint>

#include "kernel/array2d.h"

// Chroma plane size of a yuv420 frame: halves rounded up, as ffmpeg lays out odd sizes.
inline int32_t chromaSize(int32_t lumaSize) { return (lumaSize + 1) / 2; }

struct YuvFrame {
  Array2D<uint8_t> y, u, v;
};

// Allocates the three planes of a width x height frame.
void allocateFrame(YuvFrame& frame, int32_t width, int32_t height);

// Reads the Y, U and V planes; false when the input ends (or fails) before a whole frame.
bool readFrame(int fd, YuvFrame& frame);

// Writes the Y, U and V planes; false on a write error.
bool writeFrame(int fd, const YuvFrame& frame);
