/*
 * Projects each posed blob centre through every camera's 3x4 matrix and widens a pixel box around
 * each projected disc, whose radius is focal scale times sigma over depth. The box is then clamped
 * to the image and padded by a tenth of its size. It starts inverted at (w, h, 0, 0), so with no
 * usable blob it stays empty.
 */
#include "tracker/imaging/rois.h"

#include <cmath>

namespace {

ImageRoi cameraRoi(const Camera& camera, int w, int h, const std::vector<Vec3>& centres,
                   const std::vector<Blob>& blobs) {
  ImageRoi roi{static_cast<float>(w), static_cast<float>(h), 0.0f, 0.0f};
  if (!centres.empty()) {
    // This is the mean of the absolute first and middle diagonal entries of K, used as one focal
    // scale for every radius.
    const float f = (std::fabs(camera.K.e[0]) + std::fabs(camera.K.e[4])) * 0.5f;
    const float* p = camera.P.e;
    for (size_t b = 0; b < centres.size(); ++b) {
      const Vec3& X = centres[b];
      // The third row of P gives the projective depth w.
      const float w2 = p[8] * X[0] + p[9] * X[1] + p[10] * X[2] + p[11];
      // A blob on or behind the image plane would enter with an infinite or negative radius.
      if (!(w2 > 0.0f)) continue;
      const float inv = 1.0f / w2;
      const float v = inv * (p[4] * X[0] + p[5] * X[1] + p[6] * X[2] + p[7]);
      const float u = inv * (p[0] * X[0] + p[1] * X[1] + p[2] * X[2] + p[3]);
      const float r = f * blobs[b].sigma * inv;
      if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(r)) continue;
      // The first usable blob sets every edge; e.g. u = 300 and r = 20 in a 640-wide image give x0
      // = 280 and x1 = 320.
      if (!(u - r > roi.x0)) roi.x0 = u - r;
      if (!(v - r > roi.y0)) roi.y0 = v - r;
      if (u + r >= roi.x1) roi.x1 = u + r;
      if (v + r >= roi.y1) roi.y1 = v + r;
    }
  }
  const float xMax = static_cast<float>(w - 1), yMax = static_cast<float>(h - 1);
  roi.x0 = roi.x0 >= 0.0f ? roi.x0 : 0.0f;
  roi.y0 = roi.y0 >= 0.0f ? roi.y0 : 0.0f;
  roi.x1 = roi.x1 <= xMax ? roi.x1 : xMax;
  roi.y1 = roi.y1 <= yMax ? roi.y1 : yMax;

  // E.g. 280 to 320 pads by 4 to 276 to 324. An inverted box gets a negative pad: w = 640 gives x0
  // = 704 and x1 = -64, still empty.
  const float dx = (roi.x1 - roi.x0) * 0.1f;
  roi.x0 = roi.x0 - dx > 0.0f ? roi.x0 - dx : 0.0f;
  const float dy = (roi.y1 - roi.y0) * 0.1f;
  roi.y0 = roi.y0 - dy > 0.0f ? roi.y0 - dy : 0.0f;
  roi.x1 = roi.x1 + dx < xMax ? roi.x1 + dx : xMax;
  roi.y1 = roi.y1 + dy < yMax ? roi.y1 + dy : yMax;
  return roi;
}

}  // namespace

std::vector<ImageRoi> computeRois(const BlobModel& blobModel, const SkinnedModel& model, const Pose<float>& pose,
                                  const std::vector<CameraFrame>& cameraFrames) {
  // Centres are posed once for all cameras; cameraRoi reads blobs[b] for every centre b.
  const std::vector<Vec3> centres = blobModel.posedCentres(model, pose);
  const int n = static_cast<int>(cameraFrames.size());
  std::vector<ImageRoi> rois(n);
  // A hundred-odd projections per camera: less work than waking a worker.
  for (int i = 0; i < n; ++i) {
    const CameraFrame& frame = cameraFrames[i];
    rois[i] = cameraRoi(frame.camera, frame.image.width, frame.image.height, centres, blobModel.blobs);
  }
  return rois;
}
