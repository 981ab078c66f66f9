// Levelling the camera rig: a plane through the camera centres becomes horizontal (its normal
// the y axis) and a line of centres within it the x axis.
#pragma once

#include <string>
#include <vector>

#include "kernel/mat.h"
#include "kernel/vec.h"
#include "tracker/animation/animation.h"
#include "tracker/camera/camera.h"
#include "tracker/model/pose_motion.h"

// Finds the proper rotation R (det +1) that levels the centres by two RANSAC searches drawing
// from crtRand, and rotates the centres in place. False, with the centres unchanged and a reason
// in *why, for fewer than 3 centres, when every draw is degenerate, or for a non-finite result.
bool alignCameras(std::vector<Vec3>& centres, Mat3& R, std::string* why);

// For every camera: K := s K, R := R M, C := s M^T (C - pivot), P rebuilt.
void transformCameras(std::vector<Camera>& cameras, float s, const Mat3& M, const Vec3& pivot);

// R, or R followed by a half-turn about the x axis when R would give the cameras' mean up direction
// (the opposite of each image's y axis) a negative y: so the floor lies below the levelled rig and
// the world stands y up, whichever sign the draws gave the plane's normal; the line stays the x axis.
Mat3 keepFloorBelow(const Mat3& R, const std::vector<Camera>& cameras);

// Moves the rig so that the centroid of the centres is the origin and the rig is levelled with the
// floor below it (alignCameras, then keepFloorBelow), and gives the motion of the world under which
// every camera sees what it saw (when motion is not null); false (cameras unchanged, the reason
// printed) when the alignment cannot be found.
bool alignCameraRig(std::vector<Camera>& cameras, RigidMotion* motion = nullptr);

// alignCameraRig, with what stands in the old world carried along: every frame of the animation,
// tracked or not (moveAnimation; rootOffset the root joint's rest offset), and every fixed point,
// so each joint and point projects where it did in every camera. False, with nothing changed, when
// the rig cannot be aligned.
bool alignRigWithScene(std::vector<Camera>& cameras, Animation& animation, const Vec3& rootOffset,
                       std::vector<Vec3>& fixedPoints);
