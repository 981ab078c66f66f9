// Standard output written line by line, for the programs' messages.
#pragma once

#include <cstdio>

// Makes standard output line-buffered, also on a file or a pipe (where it is otherwise held in
// blocks until the program ends, and lost when it is killed), so that a log and a terminal see
// every message line when it is printed. Called first thing in main, before anything is printed.
inline void lineBufferStandardOutput() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }
