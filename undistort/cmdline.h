// trebmix command line: settings, integer options and the split list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct TrebmixSettings {
  std::string inputPath;
  std::string coefsPath;
  std::string outputPath;
  int32_t skip = 0;
  int32_t crop = 100;
  std::vector<int32_t> splitFrames;       // written-frame numbers, strictly increasing, each at least 1
  std::vector<std::string> splitOutputs;  // splitOutputs[i] starts at splitFrames[i]; may be one shorter
};

// Base-10 conversion like std::stoi (leading white space, optional sign, digits, rest ignored);
// false when there are no digits or the value leaves the signed 32-bit range.
bool parseInt32(const char* text, int32_t& value);

// Handles the option `name` at argv[pos]: returns whether it matched; on a match moves pos to the
// value, converts it into value and sets error (after printing the message) when it is missing or bad.
bool parseIntOption(int argc, char** argv, int& pos, const char* name, int32_t& value, bool& error, FILE* out);

// Prints the usage text with the program's invocation name.
void printUsage(const char* program, FILE* out);

// Parses the whole command line into settings, printing usage or error messages to out.
// Returns -1 when the run may go on, otherwise the exit code (1).
int parseCommandLine(int argc, char** argv, TrebmixSettings& settings, FILE* out);

// Prints the echo of the accepted settings.
void printSettings(const TrebmixSettings& settings, FILE* out);
