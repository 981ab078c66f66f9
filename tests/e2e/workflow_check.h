// Checks of polvander's outputs from outside the program, shared by the end-to-end tests and the
// demo's report: joint error of an animation against the capture's ground truth, the joint motion
// of an exported FBX file as an independent reader (Assimp) sees it, the saved camera rig against
// the original one, and where a rig and an animation together show the joints in the images.
#pragma once

#include <string>
#include <vector>

#include "tools/capture/capture_files.h"
#include "tracker/animation/animation.h"
#include "tracker/camera/camera.h"
#include "tracker/model/skinned_model.h"

namespace e2e {

// Per-joint position error of an animation over frames [0, frames), in millimetres.
struct JointError {
  int frames = 0;
  double mean = 0;        // mean over frames of the per-frame mean joint error (MPJPE)
  double median = 0;      // median of the per-frame MPJPE
  double max = 0;         // largest per-frame MPJPE
  int maxFrame = 0;       // the frame of max
  double pck50 = 0;       // share of joints within 50 mm, over all frames
  double worstJoint = 0;  // largest single joint error
};

// Loads the model file of a capture folder; its mesh name is relative to that folder, so the
// working directory is the folder while it loads (and restored after).
bool loadCaptureModel(const std::string& folder, const std::string& file, SkinnedModel& model);

// Joint world positions of every frame of an animation (the model's joints skinned by each pose).
JointTrack animationJoints(const SkinnedModel& model, const Animation& animation);

// Error of tracked against truth over the first frames frames of both (fewer when either is shorter).
JointError jointError(const JointTrack& tracked, const JointTrack& truth, int frames);

// The motion in an FBX file as Assimp reads it: per key k the world position of every skeleton
// node named prefix + joint name (joint order), composed from the node chain up to the scene root
// with each node's k-th rotation and position keys (its own transform where it has no channel).
struct FbxMotion {
  JointTrack joints;                  // joints[k][j]
  double ticksPerSecond = 0;          // of the (single) animation
  std::vector<Vec3> cameraPositions;  // world positions of the camera nodes "BexolantCam%d", in order
  std::vector<Vec3> vertexColors;     // of the single mesh, per imported vertex
  std::vector<Vec3> vertexPositions;  // of the single mesh, per imported vertex
};
// False with *why when the file cannot be read or lacks a joint, a key or the animation.
bool readFbxMotion(const std::string& path, const std::string& prefix, FbxMotion& out, std::string* why);

// Largest distance between two joint tracks over their common frames, in metres; -1 when the
// joint counts differ or there is no common frame.
double maxJointDistance(const JointTrack& a, const JointTrack& b);

// The saved rig against the original one: the rigid motion (rotation, translation) that carries
// the original camera centres onto the saved ones, fitted in double precision from the centres
// that each projection matrix holds (its null space), and how well the saved matrices project
// the points carried by it where the original matrices projected the points themselves.
struct RigCheck {
  bool ok = false;  // false: the matrices or the fit could not be used (why says why)
  std::string why;
  double centreResidual = 0;      // largest distance of a moved original centre to its saved centre, m
  double rotationError = 0;       // largest entry of Q^T Q - I, and |det Q - 1|
  double maxPixelDifference = 0;  // over every camera and point
  double centroidNorm = 0;        // distance of the saved centres' mean from the origin, m
  double maxHeight = 0;           // largest |y| of a saved centre (a levelled rig lies in y = 0), m
  double maxCentreShift = 0;      // largest distance between a camera's original and saved centre, m
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // the fitted motion X -> Q X + t, Q row-major
  double translation[3] = {0, 0, 0};
};
RigCheck checkRig(const std::vector<Mat34>& original, const std::vector<Mat34>& saved, const std::vector<Vec3>& points);

// A joint track carried by the rig's fitted motion (Q X + t), for comparison with tracks in the
// saved rig's world.
JointTrack moveWithRig(const RigCheck& rig, const JointTrack& track);

// Pixel distances, over every frame of [0, frames), camera and joint, between the joints of one
// track shown by one rig and those of another track shown by another rig.
struct PixelError {
  double mean = 0;
  double max = 0;
  int frames = 0;
};
PixelError pixelError(const JointTrack& a, const std::vector<Mat34>& rigA, const JointTrack& b,
                      const std::vector<Mat34>& rigB, int frames);

// Reads the projection matrices of the calibration files folder/pattern for the camera numbers
// first..last (the number in place of the pattern's single "%d").
bool readProjections(const std::string& folder, const std::string& pattern, int first, int last,
                     std::vector<Mat34>& out, std::string* why);

}  // namespace e2e
