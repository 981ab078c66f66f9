// The blob fits of the tracking view, runnable without a window: "Fit Model Pose" and one
// tracking step (the fit of the current frame followed by the prediction of the next one).
#pragma once

#include <vector>

#include "tracker/animation/animation.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/camera/camera.h"
#include "tracker/model/pose.h"
#include "tracker/model/skinned_model.h"

// Fits pose to the cameras' image blobs: TrackBlobsEnergy over the pose's parameters without
// scale (the scale held), at most `iterations` L-BFGS iterations (at least 1), the result written
// back into pose. Returns the number of energy evaluations.
int fitPoseToImageBlobs(const std::vector<CameraFrame>& cameraFrames, const BlobModel& blobModel,
                        const SkinnedModel& model, Pose<float>& pose, int iterations);

// "Fit Model Pose" on animation[frame]; prints "fitModel: %fs\n". Returns the evaluation count,
// or -1 with nothing done when the animation holds no such frame.
int fitModelPose(const std::vector<CameraFrame>& cameraFrames, const BlobModel& blobModel, const SkinnedModel& model,
                 Animation& animation, int frame, int iterations);

// One tracking step: fits animation[frame], prints "TrackBlobsEnergy = %.3fs [frame: %d]\n", then
// predicts frame + direction from the fitted pose with the given velocity (only when that frame
// exists). Returns the evaluation count, or -1 with nothing done when the animation holds no such frame.
int trackingStep(const std::vector<CameraFrame>& cameraFrames, const BlobModel& blobModel, const SkinnedModel& model,
                 Animation& animation, int frame, int direction, int iterations, float velocity);
