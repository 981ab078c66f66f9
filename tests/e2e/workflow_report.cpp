// workflow_report: what a polvander session on a sample capture produced, checked from outside
// the program: the tracking error of the saved animation, where it and the saved cameras show the
// joints in the images, the exported FBX as Assimp reads it, and the saved camera rig against the
// original one.
//   workflow_report ORIGINAL RESULT FRAMES FBX
// ORIGINAL: the capture as made (ground truth, model, original calibration); RESULT: the copy that
// polvander worked in (its animation file and saved calibration); FRAMES: how many frames from 0
// were tracked; FBX: the exported file. Animation, cameras and export are those of after the
// alignment, in the saved rig's world. Exit code 1 when an output is missing or unreadable.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/workflow_check.h"
#include "tracker/animation/animation.h"

namespace {

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "workflow_report: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: workflow_report ORIGINAL RESULT FRAMES FBX\n");
    return 1;
  }
  const std::string original = argv[1], result = argv[2], fbx = argv[4];
  const int frames = std::atoi(argv[3]);
  const std::vector<std::string> args = readLines(original + "/capture.txt");
  if (args.size() != 8) return fail(original + "/capture.txt does not hold the eight arguments");

  SkinnedModel model;
  if (!e2e::loadCaptureModel(original, args[6], model)) return fail("cannot load the model");
  JointTrack truth;
  if (!readJointTrack(original + "/truth_joints.txt", truth)) return fail("cannot read the ground truth");
  Animation tracked;
  if (!loadAnimation(tracked, result + "/" + args[7])) return fail("cannot read the saved animation");
  const int first = std::atoi(args[2].c_str()), last = std::atoi(args[3].c_str());
  std::vector<Mat34> before, after;
  std::string why;
  if (!e2e::readProjections(original, args[1], first, last, before, &why) ||
      !e2e::readProjections(result, args[1], first, last, after, &why))
    return fail(why);

  // The saved animation lives in the world of the saved cameras: the ground truth is carried there
  // by the rig's motion, fitted to the camera centres.
  std::vector<Vec3> points;
  for (int f = 0; f < frames && f < static_cast<int>(truth.size()); ++f)
    points.insert(points.end(), truth[f].begin(), truth[f].end());
  const e2e::RigCheck rig = e2e::checkRig(before, after, points);
  if (!rig.ok) return fail(rig.why);
  const JointTrack movedTruth = e2e::moveWithRig(rig, truth);

  const JointTrack trackedJoints = e2e::animationJoints(model, tracked);
  const e2e::JointError e = e2e::jointError(trackedJoints, movedTruth, frames);
  std::printf(
      "tracking error of %s/%s over frames 0..%d against the ground truth (moved with the rig):\n"
      "  MPJPE mean %.1f mm, median %.1f mm, max %.1f mm (frame %d); PCK@50mm %.3f\n",
      result.c_str(), args[7].c_str(), e.frames - 1, e.mean, e.median, e.max, e.maxFrame, e.pck50);
  const e2e::PixelError onImages = e2e::pixelError(trackedJoints, after, truth, before, frames);
  std::printf(
      "the saved animation and cameras together show the joints %.2f px (mean; at most %.2f px) from where\n"
      "  the original cameras show the ground-truth joints\n",
      onImages.mean, onImages.max);

  e2e::FbxMotion motion;
  if (!e2e::readFbxMotion(fbx, "SmplSkeleton", motion, &why)) return fail(why);
  const JointTrack filtered = e2e::animationJoints(model, filterAnimation(tracked, 2.0f));
  const e2e::JointError fe = e2e::jointError(motion.joints, movedTruth, frames);
  std::printf(
      "exported %s, read back by Assimp: %zu keys at %.3f per second, %zu cameras;\n"
      "  joints within %.2f mm of the filtered saved animation; MPJPE of the exported motion %.1f mm\n",
      fbx.c_str(), motion.joints.size(), motion.ticksPerSecond, motion.cameraPositions.size(),
      1000.0 * e2e::maxJointDistance(motion.joints, filtered), fe.mean);

  std::printf(
      "saved cameras in %s: the original rig moved rigidly (centre residual %.2g m); the ground-truth joints,\n"
      "  moved with it, project within %.3g px of where the original cameras projected them; levelled:\n"
      "  centroid %.2g m from the origin, centres at most %.2g m off the plane y = 0\n",
      result.c_str(), rig.centreResidual, rig.maxPixelDifference, rig.centroidNorm, rig.maxHeight);
  return 0;
}
