// The animation store: one pose per video frame, its text file, smoothing and pose prediction.
#pragma once

#include <string>
#include <vector>

#include "kernel/regular_file.h"
#include "tracker/model/pose.h"
#include "tracker/model/pose_motion.h"

using Animation = std::vector<Pose<float>>;

// Reads an animation file. False, with the animation unchanged, when the file cannot be opened or
// read (trouble, when given, says why; a file that is no regular file is also reported), or, with
// a message, when it is truncated or malformed, holds a non-finite number, counts that the file
// cannot hold, or a joint count other than the skeleton's.
bool loadAnimation(Animation& animation, const std::string& path, FileResult* trouble = nullptr);

// Writes the animation file atomically (only frame 0's scale is stored; see atomicCommit); false,
// with why set when given, when the animation is empty or the file cannot be replaced or stored.
bool saveAnimation(const Animation& animation, const std::string& path, std::string* why = nullptr);

// Appends rest poses at frame 0's scale (1 for an empty animation) until it holds frameCount poses.
void extendAnimation(Animation& animation, int frameCount);

// Normalised Gaussian taps for k = -r .. r, r = trunc(3 sigma).
std::vector<float> gaussianKernel(float sigma);

// Unwraps every angle against the previous frame, then smooths translation and angles with a
// Gaussian of the given sigma (frames clamped at both ends); every pose takes frame 0's scale.
Animation filterAnimation(const Animation& input, float sigma);

// Brings angle a within (p - 2 pi, p + 2 pi] by whole turns, each step in double rounded to float.
float unwrapAngle(float a, float p);

// Overwrites frame index with the neighbouring pose in the tracking direction, extrapolated by
// velocity times the last step; does nothing for direction 0 or an index without that neighbour.
void predictPose(Animation& animation, int index, int direction, float velocity);

// Moves every frame with the world (movePose, rootOffset the root joint's rest offset), tracked or
// not: an untracked frame's pose is where a fit of that frame starts, so it must stay on the images
// too. Each moved frame's root angles are chosen nearest those of the moved frame before it (the
// first nearest zero), so a motion that was continuous stays continuous for filtering and prediction.
void moveAnimation(Animation& animation, const Vec3& rootOffset, const RigidMotion& motion);
