#include "tracker/imaging/process_frame.h"

#include "kernel/worker_pool.h"
#include "tracker/imaging/background.h"
#include "tracker/imaging/image_blobs.h"
#include "tracker/imaging/rois.h"

void processFrame(const std::vector<VskContext*>& videos, const std::vector<Camera>& cameras, int frame,
                  const std::vector<Array2D<RGB8>>& backgrounds, const Animation& animation, const SkinnedModel& model,
                  const BlobModel& blobModel, float threshold, int cellSize, std::vector<CameraFrame>& cameraFrames) {
  const int n = static_cast<int>(cameraFrames.size());
  const int videoCount = static_cast<int>(videos.size());
  const int cameraCount = static_cast<int>(cameras.size());

  // One camera per slice of each loop.
  parallel_for(n, 1, [&](int i) {
    CameraFrame& f = cameraFrames[i];
    if (i < videoCount) {
      const int w = videoWidth(videos[i]), h = videoHeight(videos[i]);
      if (f.image.width != w || f.image.height != h) f.image = Array2D<RGB8>(w, h);
      readVideoFrame(videos[i], frame, f.image);
    }
    if (i < cameraCount) f.camera = cameras[i];
  });

  // The boxes need every camera's image size and camera from the decode above.
  std::vector<ImageRoi> rois;
  if (frame >= 0 && frame < static_cast<int>(animation.size())) {
    rois = computeRois(blobModel, model, animation[frame], cameraFrames);
  } else {
    rois.assign(n, ImageRoi{1.0f, 1.0f, 0.0f, 0.0f});
  }

  const Array2D<RGB8> noBackground;
  const int backgroundCount = static_cast<int>(backgrounds.size());
  // Background subtraction and blob extraction of a camera in one slice: one wake-up per frame.
  parallel_for(n, 1, [&](int i) {
    CameraFrame& f = cameraFrames[i];
    subtractBackground(i < backgroundCount ? backgrounds[i] : noBackground, threshold, rois[i], &f);
    extractCameraBlobs(rois[i], cellSize, f);
    f.overlapSum = blobOverlapSum(f.imageBlobs, cellSize, f.image.width, f.image.height);
  });
}
