// The command line of polvander: eight arguments naming the capture, with the checks every
// file-name pattern passes before it is used as a format.
#pragma once

#include <string>

// Largest camera count accepted (last - first + 1).
constexpr int kMaxCameraCount = 256;

struct CommandLine {
  std::string dataPath;            // 1: becomes the working directory
  std::string calibrationPattern;  // 2: e.g. "calib/cam%d.pkrc"
  int first = 0;                   // 3: number of the first camera
  int last = 0;                    // 4: number of the last camera
  std::string videoPattern;        // 5
  std::string backgroundPattern;   // 6
  std::string modelPath;           // 7: the skinned model file
  std::string animationPath;       // 8: the animation file
};

// True when pattern holds exactly one conversion of an int ("%d" or "%i" with optional flags
// "-+ #0" and a decimal width) and otherwise only literal text and "%%".
bool isCameraPattern(const std::string& pattern);

// Decimal integer as the C library reads it (leading blanks and a sign, digits up to the first
// other character; text that is no number gives 0), clamped to the int range.
int parseCameraNumber(const char* text);

// Longest camera file name a pattern may give (a longer one can never be opened).
constexpr size_t kMaxCameraFileName = 4095;

// Fills out from argv[1..8] (more arguments are ignored). False when there are fewer than eight,
// a pattern fails isCameraPattern or gives an empty or over-long name for one of the cameras, or
// the camera count is below 1 or above kMaxCameraCount; *refusal (when given) then holds one line
// naming the refused argument and why, or stays empty for too few arguments.
bool parseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* refusal = nullptr);

// Prints the two usage lines with the program's name.
void printUsage(const char* program);

// The file name of camera number from a pattern that passed isCameraPattern.
std::string cameraFileName(const std::string& pattern, int number);
