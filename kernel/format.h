// printf-style formatting into a std::string.
#pragma once

#include <string>

// Formats like printf; returns "" when the text cannot be produced or exceeds 16777215 characters.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
