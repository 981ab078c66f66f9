/*
 * Fits a pose to the cameras' image blobs by packing it into a flat parameter array, minimizing
 * the tracking energy over that array and unpacking the result back into the pose. The two entry
 * points first check that the frame index is inside the animation and then time the fit. A
 * tracking step then predicts the neighbouring frame in the given direction, starting from the
 * pose just fitted.
 */
#include "tracker/fitting/tracking_step.h"

#include <cstdio>

#include "kernel/timer.h"
#include "tracker/fitting/fit_drivers.h"
#include "tracker/fitting/tracking_energy.h"

int fitPoseToImageBlobs(const std::vector<CameraFrame>& cameraFrames, const BlobModel& blobModel,
                        const SkinnedModel& model, Pose<float>& pose, int iterations) {
  const DynArray<float> start = packPose(pose);
  TrackingProblem problem;
  problem.cameras = &cameraFrames;
  problem.blobs = &blobModel;
  problem.joints = &model.joints;
  // The scale goes into the problem as a fixed value rather than as a parameter of the
  // minimization.
  problem.scale = pose.scale;
  problem.evaluations = 0;
  // A zero or negative iteration count still runs one iteration.
  const DynArray<float> fitted = minimizeTrackBlobsEnergy(problem, start, iterations > 0 ? iterations : 1);
  unpackPose(fitted, pose);
  return problem.evaluations;
}

int fitModelPose(const std::vector<CameraFrame>& cameraFrames, const BlobModel& blobModel, const SkinnedModel& model,
                 Animation& animation, int frame, int iterations) {
  if (frame < 0 || frame >= static_cast<int>(animation.size())) return -1;
  timerStart();
  const int evaluations = fitPoseToImageBlobs(cameraFrames, blobModel, model, animation[frame], iterations);
  // Milliseconds times 0.001 gives seconds; e.g. 1500 ms prints 1.500000s.
  std::printf("fitModel: %fs\n", timerElapsedMs() * 0.001);
  return evaluations;
}

int trackingStep(const std::vector<CameraFrame>& cameraFrames, const BlobModel& blobModel, const SkinnedModel& model,
                 Animation& animation, int frame, int direction, int iterations, float velocity) {
  if (frame < 0 || frame >= static_cast<int>(animation.size())) return -1;
  timerStart();
  const int evaluations = fitPoseToImageBlobs(cameraFrames, blobModel, model, animation[frame], iterations);
  std::printf("TrackBlobsEnergy = %.3fs [frame: %d]\n", timerElapsedMs() * 0.001, frame);
  // This must run after the fit, so the prediction starts from the fitted pose of frame.
  predictPose(animation, frame + direction, direction, velocity);
  return evaluations;
}
