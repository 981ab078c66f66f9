// The tool's GPU arrays and the remapping kernel; created by setupGpuBuffers and kept to the process end.
#pragma once

#include "undistort/texarray2/texarray2.h"

extern TexPlane srcY, srcU, srcV;  // source planes: luma size, chroma size, chroma size
extern TexPlane dstY, dstU, dstV;  // output planes: the luma map's size, the chroma map's size (twice)
extern TexMap mapY, mapUV;         // luma map; chroma map shared by U and V

// Samples src at the positions of map with Catmull-Rom bicubic weights into dst; one thread per dst pixel.
__global__ void krnlUndist(TexPlane src, TexMap map, TexPlane dst);
