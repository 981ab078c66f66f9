// The main function of a Google Benchmark program, answering the command line as every benchmark and tool
// does (tools/program_usage.h): "--help" and "-h" print usage and the library's own flags on standard
// output; an option that neither the program nor the library knows is refused with usage.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "tools/program_usage.h"

inline int runBenchmarks(int argc, char** argv, const char* usage) {
  static const char* text = usage;  // for the library's help printer, which takes no argument
  static char help[] = "--help";
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0) argv[i] = help;
  benchmark::Initialize(&argc, argv, [] {
    std::fputs(text, stdout);
    benchmark::PrintDefaultHelp();
  });
  answerUsage(argc, argv, usage);  // the arguments the library did not take
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
