// Background subtraction inside a region of interest around the projected body.
#pragma once

#include "kernel/array2d.h"
#include "kernel/vec.h"
#include "tracker/camera/camera.h"

// 127.5 exp(-0.0008 i) for every integer colour distance i; filled once by initBackgroundLut.
extern float BgsLookupTable[65536];

// A pixel box of one camera: columns x0 to x1, rows y0 to y1.
struct ImageRoi {
  float x0, y0, x1, y1;
};

// Fills BgsLookupTable; call once before any frame is processed.
void initBackgroundLut();

// Writes the frame's bgsMask (255 foreground) and colorDistance inside the box; outside it every
// pixel is background at distance 65025. A background whose size differs from the frame's is
// not compared (all background). Does nothing for a null frame.
void subtractBackground(const Array2D<RGB8>& background, float threshold, const ImageRoi& roi, CameraFrame* frame);

// Gives the frame's bgsMask and colorDistance its image's size (their values unset when they change).
void sizeBackgroundMasks(CameraFrame& frame);

// subtractBackground for the image rows [rowBegin, rowEnd) alone, with the masks already of the
// image's size (nothing is written otherwise): the same values there as the whole image's
// subtraction. No other row is written, so the bands of one frame may run at the same time.
void subtractBackgroundRows(const Array2D<RGB8>& background, float threshold, const ImageRoi& roi, int rowBegin,
                            int rowEnd, CameraFrame& frame);
