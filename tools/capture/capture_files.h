// Files of a sample capture besides the calibration and animation files: PNG images and the
// ground-truth joint positions per frame.
#pragma once

#include <string>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"

// Ground truth: joints[f][j] is joint j's world position in metres in frame f.
using JointTrack = std::vector<std::vector<Vec3>>;

// Writes an 8-bit RGB PNG, replacing the file atomically; false on any failure.
bool writePng(const std::string& path, const Array2D<RGB8>& image);

// Writes the joint positions as text: a comment line, "frames F", "joints J", then one line
// "f j x y z" per frame and joint (metres, 6 decimals); replaced atomically; false on failure.
bool writeJointTrack(const std::string& path, const JointTrack& track);

// Reads a file written by writeJointTrack; false (track untouched) when it cannot be opened or is
// malformed (counts out of range, a missing or non-finite number, an index out of order).
bool readJointTrack(const std::string& path, JointTrack& track);
