// Levelling the camera rig: a plane through the camera centres becomes horizontal (its normal
// the y axis) and a line of centres within it the x axis.
#pragma once

#include <string>
#include <vector>

#include "kernel/mat.h"
#include "kernel/vec.h"
#include "tracker/camera/camera.h"

// Finds the proper rotation R (det +1) that levels the centres by two RANSAC searches drawing
// from crtRand, and rotates the centres in place. False, with the centres unchanged and a reason
// in *why, for fewer than 3 centres, when every draw is degenerate, or for a non-finite result.
bool alignCameras(std::vector<Vec3>& centres, Mat3& R, std::string* why);

// For every camera: K := s K, R := R M, C := s M^T (C - pivot), P rebuilt.
void transformCameras(std::vector<Camera>& cameras, float s, const Mat3& M, const Vec3& pivot);

// Moves the rig so that the centroid of the centres is the origin and the rig is levelled;
// false (cameras unchanged, the reason printed) when the alignment cannot be found.
bool alignCameraRig(std::vector<Camera>& cameras);
