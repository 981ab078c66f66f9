#include "tracker/imaging/process_frame.h"

#include <algorithm>
#include <cstring>

#include "kernel/worker_pool.h"
#include "tracker/imaging/background.h"
#include "tracker/imaging/image_blobs.h"
#include "tracker/imaging/rois.h"

namespace {

// Rows of a band of the background subtraction and blob extraction (rounded to whole cells).
constexpr int kBandRows = 64;

}  // namespace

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
      const bool fresh = f.image.width != w || f.image.height != h;
      if (fresh) f.image = Array2D<RGB8>(w, h);
      // A picture that cannot be decoded leaves the camera's last one; a camera without one is black.
      if (!readVideoFrame(videos[i], frame, f.image) && fresh && f.image.size() > 0)
        std::memset(f.image.data(), 0, sizeof(RGB8) * static_cast<size_t>(f.image.size()));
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
  // Background subtraction and blob extraction in bands of rows, every band of every camera an
  // item of one loop: a band writes its own rows of the masks and reads the mask only in the
  // cells of its rows (bands at multiples of the cell size), so the bands run at the same time
  // and give what one pass over the camera gives.
  const int bandRows = cellSize > 0 ? cellSize * std::max(1, kBandRows / cellSize) : kBandRows;
  struct Band {
    int camera, rowBegin, rowEnd;
  };
  std::vector<Band> bands;
  for (int i = 0; i < n; ++i) {
    sizeBackgroundMasks(cameraFrames[i]);
    for (int y = 0; y < cameraFrames[i].image.height; y += bandRows) bands.push_back(Band{i, y, y + bandRows});
  }
  std::vector<std::vector<ImageBlob>> bandBlobs(bands.size());
  parallel_items(static_cast<int>(bands.size()), [&](int k) {
    const Band& band = bands[k];
    CameraFrame& f = cameraFrames[band.camera];
    const Array2D<RGB8>& background = band.camera < backgroundCount ? backgrounds[band.camera] : noBackground;
    subtractBackgroundRows(background, threshold, rois[band.camera], band.rowBegin, band.rowEnd, f);
    extractCameraBlobRows(rois[band.camera], cellSize, f, band.rowBegin, band.rowEnd, bandBlobs[k]);
  });
  // The bands of a camera in order, then its overlap sum.
  parallel_for(n, 1, [&](int i) {
    CameraFrame& f = cameraFrames[i];
    f.imageBlobs.clear();
    for (size_t k = 0; k < bands.size(); ++k)
      if (bands[k].camera == i) f.imageBlobs.insert(f.imageBlobs.end(), bandBlobs[k].begin(), bandBlobs[k].end());
    f.overlapSum = blobOverlapSum(f.imageBlobs, cellSize, f.image.width, f.image.height);
  });
}
