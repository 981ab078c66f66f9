// The C runtime's linear congruential generator, as our own process-wide state, so the blob
// model build and the rig alignment draw the same sequence on every platform.
#pragma once

// Largest value crtRand returns.
constexpr int kCrtRandMax = 0x7FFF;

// Next value in [0, 0x7FFF]: state = state * 214013 + 2531011, value = (state >> 16) & 0x7FFF.
int crtRand();

// Sets the generator's state (the process starts with state 1).
void crtSrand(unsigned int seed);
