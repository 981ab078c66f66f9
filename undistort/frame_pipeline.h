// trebmix's frame loop: frames go from the decoder through the remap to the encoder, the three stages
// overlapping on their own threads with a few frames in flight between them.
#pragma once

#include <string>

#include "kernel/child_process.h"
#include "kernel/vec.h"
#include "undistort/cmdline.h"
#include "undistort/output_files.h"

// Starts an encoder of raw frames of the given size into the temporary of outputs.files[index].
bool startEncoder(const std::string& rate, Vec2i size, OutputSet& outputs, size_t index, ChildProcess& encoder);

// Closes the encoder's input and waits for it to finish outputs.files[index]; false (with a message)
// when it failed.
bool finishEncoder(ChildProcess& encoder, OutputSet& outputs, size_t index);

// True when an ending signal has come (SIGINT, SIGTERM, SIGHUP or SIGQUIT, as the signal watch of outputs
// takes them): it ends the run, and a failure that it caused (an encoder or decoder that the same signal
// ended, a write to it that failed) is no failure of its own to report. Waits while the watch is ending
// the process, which it does not return from.
bool endingSignalCame(OutputSet& outputs);

enum class LoopEnd { EndOfInput, FinalSplit, Failed };

// Reads, skips, splits, remaps and writes frames until the input ends, a final split is reached or
// something fails (after printing its message). Reading frame n + 1 from the decoder, remapping frame n
// and writing frame n - 1 to the encoder run side by side; frames reach the encoders whole and in order,
// and each encoder is finished only after all of its frames were written. encoder writes
// outputFiles.files[current], and both follow the splits. The GPU buffers must be set up for these sizes.
LoopEnd runFrameLoop(const TrebmixSettings& s, const std::string& rate, ChildProcess& decoder, ChildProcess& encoder,
                     OutputSet& outputFiles, size_t& current, Vec2i sourceSize, Vec2i outputSize);
