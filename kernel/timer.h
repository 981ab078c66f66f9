// Process-wide millisecond stopwatch.
#pragma once

// Restarts the stopwatch.
void timerStart();

// Milliseconds since the last timerStart (since process start when it was never called).
double timerElapsedMs();
