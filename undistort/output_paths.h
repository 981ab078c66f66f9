// Checks of trebmix's files before anything is written: inputs that are regular files, outputs that
// are regular files (or new ones), and outputs that never overwrite an input or an earlier output of
// the same run.
#pragma once

#include <string>

#include "undistort/cmdline.h"

// Follows the symbolic links of an output path (a dangling link names the file to create) into file.
// Returns the message ("error: ...\n") when the run must not write there: the file it names is a
// directory, FIFO, device or socket (never replaced), or one this user may not write (as the encoder
// could not write it either), or the links cannot be followed (a loop, a folder that cannot be read);
// empty when file is set.
std::string resolveOutputTarget(const std::string& path, std::string& file);

// The message ("error: ...\n") for the first output (first file, then the split files in order) that
// is the input video, the coefficient file or an earlier output: the same file (device and inode,
// through any link) or the same path once resolved, where an output stands for the file its links
// name. Empty when every output is a file of its own.
std::string outputClash(const TrebmixSettings& settings);

// The message for an input (what: "input video", "distortion coefficients") that is not a regular
// file, which ffmpeg or the coefficient reader would block on or read without end; empty when it is
// regular or missing (its reader reports that).
std::string nonRegularInput(const std::string& path, const char* what);
