// The command-line conventions that every benchmark and tool shares.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// An option of a program, and how many of the arguments after it are its values.
struct ProgramOption {
  const char* name;
  int values;
};

// Looks over the arguments before the program reads them. "--help" or "-h" prints usage on standard output
// and ends the program with code 0. Any other argument starting with '-' (a lone "-" aside) that is none of
// options prints "<program>: unknown option <argument>" and usage on standard error and ends the program
// with code 1, so that it is never taken for a number, a file or a folder. The values of a known option
// are not looked at.
inline void answerUsage(int argc, char** argv, const char* usage, std::initializer_list<ProgramOption> options = {}) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      std::fputs(usage, stdout);
      std::exit(0);
    }
    if (argument[0] != '-' || argument[1] == '\0') continue;
    const ProgramOption* known = nullptr;
    for (const ProgramOption& option : options)
      if (std::strcmp(argument, option.name) == 0) known = &option;
    if (!known) {
      const char* slash = std::strrchr(argv[0], '/');
      std::fprintf(stderr, "%s: unknown option %s\n", slash ? slash + 1 : argv[0], argument);
      std::fputs(usage, stderr);
      std::exit(1);
    }
    i += known->values;
  }
}
