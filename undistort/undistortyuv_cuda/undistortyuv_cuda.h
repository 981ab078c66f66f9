// Remapping of the Y, U and V planes of a frame through the undistortion maps on the GPU.
#pragma once

#include <cstdint>

#include "kernel/array2d.h"
#include "kernel/vec.h"

// Asks hybrid-graphics drivers to run the program on the NVIDIA GPU; exported with the value 1.
extern "C" int32_t NvOptimusEnablementCuda;

// Creates the GPU arrays once (sources of the given luma and chroma sizes, outputs and maps of the maps'
// sizes) and uploads the maps. False after a reported CUDA failure, which the tool treats as fatal.
bool setupGpuBuffers(Vec2i srcLumaSize, Vec2i srcChromaSize, const Array2D<Vec2>& lumaMap,
                     const Array2D<Vec2>& chromaMap);

// Uploads the source planes, remaps each through its map with the bicubic kernel and downloads the results
// into the output planes. Every plane must have the size given to setupGpuBuffers (outputs: the maps'
// sizes). False after a reported CUDA failure or a plane size mismatch.
bool undistortFrameGpu(const Array2D<uint8_t>& srcY, const Array2D<uint8_t>& srcU, const Array2D<uint8_t>& srcV,
                       Array2D<uint8_t>& outY, Array2D<uint8_t>& outU, Array2D<uint8_t>& outV);
