/*
 * Implements the display helpers and drawing routines of the tracking view. The pure helpers build
 * the camera's OpenGL matrices, the overlay images, the posed vertices, anchor pixels and mesh
 * corner colours; the drawing routines turn those into immediate-mode OpenGL. Pixel fills and
 * point transforms are split over parallel_for in shares no smaller than the grain constants. Some
 * GL state carries from one call to the next: uploadImageTexture leaves its texture bound on unit
 * 0 for drawImageQuad, and drawGridAndAxes returns with GL_DEPTH_TEST disabled for whatever is
 * drawn after it.
 */
#include "tracker/view/view_display.h"

#include <GL/glew.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "kernel/linalg.h"
#include "kernel/mesh.h"
#include "kernel/worker_pool.h"
#include "tracker/camera/decompose.h"
#include "tracker/model/kinematics.h"
#include "tracker/view/draw_helpers.h"
#include "tracker/view/texture.h"

namespace {

// The smallest shares worth a worker: pixels to fill, points to transform.
constexpr size_t kPixelGrain = 65536;
constexpr size_t kPointGrain = 4096;

// Row-major 4x4 in double to OpenGL's column-major float.
void toColumnMajor(const Eigen::Matrix4d& m, float out[16]) {
  // Element (r, c) goes to out[c * 4 + r], so the translation m(0, 3) lands in out[12], where
  // glLoadMatrixf expects it.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = static_cast<float>(m(r, c));
}

void vertex(const Vec3& p) { glVertex3f(p[0], p[1], p[2]); }

// Columns [start, end) of a square of half-size sigma about x, clipped to [0, size).
void squareRange(float x, float sigma, int size, int* start, int* end) {
  // trunc rounds toward zero and the result is clamped to [0, size]. Example: x = 3.7, sigma =
  // 1.5, size = 10 gives lo 2 and hi 5, so columns 2..4. With x = 0.5, sigma = 2 the low end -1
  // becomes 0. A square wholly past the edge gives start = end = size, which is empty.
  const float lo = std::trunc(x - sigma), hi = std::trunc(x + sigma);
  *start = lo > 0.0f ? (lo < static_cast<float>(size) ? static_cast<int>(lo) : size) : 0;
  *end = hi > 0.0f ? (hi < static_cast<float>(size) ? static_cast<int>(hi) : size) : 0;
}

uint8_t colourByte(float c) {
  // Example: c = 0.5 gives 127 and c = 1.2 clamps to 255. A NaN fails the v > 0 test and gives 0.
  const float v = std::trunc(255.0f * c);
  return static_cast<uint8_t>(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
}

}  // namespace

GlCameraMatrices cameraGlMatrices(const Camera& camera) {
  // P is copied into a double matrix so the decomposition runs in double.
  Eigen::Matrix<double, 3, 4> P;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) P(r, c) = camera.P(r, c);
  Eigen::Matrix3d K, R;
  Eigen::Vector3d C, t;
  decomposeProjectionGl(P, K, R, C, t);
  Eigen::Matrix4d projection;
  // For a point in front of the camera (z < 0), w = -z, so x / w = (K00 x + K01 y) / -z + K02,
  // which is the pixel column. The third row (0, 0, n + f, n f) with n = 0.1 and f = 1000 gives
  // 1000.1 and 100. After the glOrtho, z = -0.1 maps to depth -1 and z = -1000 maps to +1.
  projection << K(0, 0), K(0, 1), -K(0, 2), 0,  //
      0, K(1, 1), -K(1, 2), 0,                  //
      0, 0, 1000.1, 100,                        //
      0, 0, -1, 0;
  // The bottom row stays (0, 0, 0, 1), so eye coordinates are R x + t.
  Eigen::Matrix4d modelview = Eigen::Matrix4d::Identity();
  modelview.block<3, 3>(0, 0) = R;
  modelview.block<3, 1>(0, 3) = t;
  GlCameraMatrices m;
  toColumnMajor(projection, m.projection);
  toColumnMajor(modelview, m.modelview);
  return m;
}

ImageSource chooseImageSource(bool showImageBlobs, bool showBgsMask, const CameraFrame& frame) {
  // This wins even when there are no blobs, which gives an all-black overlay.
  if (showImageBlobs) return ImageSource::ImageBlobs;
  if (showBgsMask && frame.bgsMask.size() > 0 && frame.bgsMask.width == frame.image.width &&
      frame.bgsMask.height == frame.image.height)
    return ImageSource::Mask;
  return ImageSource::Frame;
}

Array2D<RGB8> imageBlobOverlay(int width, int height, const std::vector<ImageBlob>& blobs) {
  if (width <= 0 || height <= 0) return Array2D<RGB8>();
  Array2D<RGB8> out(width, height);
  const int n = out.size();
  // Every pixel is set black explicitly, in parallel shares of at least kPixelGrain pixels.
  parallel_for(n, kPixelGrain, [&](int i) { out.ptr[i] = RGB8(0, 0, 0); });
  // Blobs are painted one after another, so a later blob overwrites any overlap with earlier ones.
  for (const ImageBlob& b : blobs) {
    int x0, x1, y0, y1;
    squareRange(b.x, b.sigma, width, &x0, &x1);
    squareRange(b.y, b.sigma, height, &y0, &y1);
    const RGB8 colour(colourByte(b.r), colourByte(b.g), colourByte(b.b));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) out(x, y) = colour;
  }
  return out;
}

Array2D<RGB8> maskOverlay(const Array2D<RGB8>& image, const Array2D<uint8_t>& mask) {
  // A mismatched or empty pair gives an empty image.
  if (image.size() <= 0 || mask.width != image.width || mask.height != image.height) return Array2D<RGB8>();
  Array2D<RGB8> out(image.width, image.height);
  const int n = out.size();
  // One flat index i addresses the same pixel in both arrays, which holds because the sizes were
  // checked to match.
  parallel_for(n, kPixelGrain, [&](int i) { out.ptr[i] = mask.ptr[i] != 0 ? image.ptr[i] : RGB8(0, 0, 0); });
  return out;
}

void transformPoints(const Mat4& m, std::vector<Vec3>& points) {
  const int n = static_cast<int>(points.size());
  // Each point is independent, so the points are rewritten in place in parallel.
  parallel_for(n, kPointGrain, [&](int i) { points[i] = dehomogenize(m * homogeneous(points[i])); });
}

std::vector<Vec3> posedMeshVertices(const SkinnedModel& model, const Pose<float>& pose) {
  // Skinning comes first; the pose's scale and translation are applied to the skinned result.
  std::vector<Vec3> v = skinVertices(model.vertices, model.weights, model.joints, {}, model.joints, pose.angles);
  transformPoints(scaleTranslationMatrix(pose), v);
  return v;
}

Vec2 anchorPixel(const Anchor& anchor, const std::vector<Mat4>& skinning, const Mat4& poseMatrix,
                 const Camera& camera) {
  const Vec4 m = homogeneous(anchor.modelPoint);
  Vec3 p(0.0f, 0.0f, 0.0f);
  // Only joints present in both the matrices and the weights count. The weights are used as given,
  // so 0.75 and 0.25 give p = 0.75 a + 0.25 b.
  const size_t n = std::min(skinning.size(), anchor.weights.size());
  for (size_t j = 0; j < n; ++j)
    if (anchor.weights[j] > 0.0f) p += anchor.weights[j] * dehomogenize(skinning[j] * m);
  const Vec3 q = dehomogenize(poseMatrix * homogeneous(p));
  // The pixel is (x / w, y / w) of the camera projection of the posed point.
  return dehomogenize(camera.P * homogeneous(q));
}

Vec4 meshCornerColour(bool picked, int viewMode, const Vec3& normal, const Vec3& vertexColour, const Vec3& weightColour,
                      float opacity, bool selected) {
  // The picked triangle returns early, so its red also overrides the selection colour.
  if (picked) return Vec4(1.0f, 0.0f, 0.0f, 1.0f);
  Vec4 c(0.0f, 0.0f, 0.0f, 1.0f);
  if (viewMode == 0) {
    // Example: the normal (0, 0, 1) gives the colour (0.5, 0.5, 1).
    c = Vec4((normal[0] + 1.0f) * 0.5f, (normal[1] + 1.0f) * 0.5f, (normal[2] + 1.0f) * 0.5f, opacity);
  } else if (viewMode == 1) {
    c = Vec4(vertexColour[0], vertexColour[1], vertexColour[2], opacity);
  } else if (viewMode == 2) {
    c = Vec4(weightColour[0], weightColour[1], weightColour[2], opacity);
  }
  if (selected) c = Vec4(1.0f, 0.0f, 0.0f, 0.5f);
  return c;
}

void uploadImageTexture(unsigned int& texture, const Array2D<RGB8>& image) {
  // The image goes into a fresh name, and the old texture is deleted only after that upload.
  GLuint name = 0;
  uploadTexture2D(name, GL_RGB8, image.width, image.height, GL_RGB, GL_UNSIGNED_BYTE, image.data());
  if (texture != 0) {
    const GLuint old = texture;
    glDeleteTextures(1, &old);
  }
  texture = name;
  // Rebinding lets the filters be reset. Linear minification replaces the nearest filtering set by
  // the upload; only level 0 exists, so no mipmaps are sampled.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}

void drawImageQuad(int width, int height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  glEnable(GL_TEXTURE_2D);
  // With culling off, the quad is drawn whatever its on-screen winding.
  glDisable(GL_CULL_FACE);
  glColor3f(1.0f, 1.0f, 1.0f);
  glBegin(GL_QUADS);
  // Texture row t = 0 (the first image row) sits at y = 0, so image rows map straight to image y.
  glTexCoord2f(0.0f, 0.0f);
  glVertex2f(0.0f, 0.0f);
  glTexCoord2f(1.0f, 0.0f);
  glVertex2f(w, 0.0f);
  glTexCoord2f(1.0f, 1.0f);
  glVertex2f(w, h);
  glTexCoord2f(0.0f, 1.0f);
  glVertex2f(0.0f, h);
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

void drawBlobModel(const BlobModel& blobs, const SkinnedModel& model, const Pose<float>& pose, const Vec3& cameraCentre,
                   int viewMode) {
  // This return is needed because centres[0] is read below.
  if (blobs.blobs.empty()) return;
  const std::vector<Vec3> centres = blobs.posedCentres(model, pose);
  // The direction from the first centre toward the camera plus a fixed offset, not normalized
  // after the addition.
  const Vec3 light = normalize(cameraCentre - centres[0]) + Vec3(-0.7f, 0.5f, 0.0f);
  for (size_t b = 0; b < blobs.blobs.size(); ++b) {
    Vec3 colour = b < blobs.colors.size() ? blobs.colors[b] : Vec3(0.0f, 0.0f, 0.0f);
    if (viewMode == 2) {
      colour = Vec3(0.0f, 0.0f, 0.0f);
      // Each sphere gets the weight-blended joint palette colour, limited to the joints that both
      // the weights and the palette cover. Example: weights 0.5 and 0.5 on red and blue give (0.5,
      // 0, 0.5).
      const int joints = std::min(blobs.weights.width, static_cast<int>(model.jointPalette.size()));
      if (static_cast<int>(b) < blobs.weights.height)
        for (int k = 0; k < joints; ++k) colour += blobs.weights(k, static_cast<int>(b)) * model.jointPalette[k];
    }
    // The radius is scaled by pose.scale to match the scaled centres.
    drawSphere(centres[b], blobs.blobs[b].sigma * pose.scale, colour, light);
  }
}

void drawMesh(const SkinnedModel& model, const std::vector<Vec3>& vertices, const std::vector<Vec3>& normals,
              int pickedTriangle, int viewMode, float opacity, const std::vector<bool>& selected) {
  const Vec3 grey(0.5f, 0.5f, 0.5f);
  const size_t n = vertices.size();
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBegin(GL_TRIANGLES);
  for (size_t i = 0; i < model.triangles.size(); ++i) {
    const Vec3i& f = model.triangles[i];
    // A triangle with any index out of range is skipped whole.
    if (f[0] < 0 || f[1] < 0 || f[2] < 0 || static_cast<size_t>(f[0]) >= n || static_cast<size_t>(f[1]) >= n ||
        static_cast<size_t>(f[2]) >= n)
      continue;
    for (int k = 0; k < 3; ++k) {
      const size_t v = static_cast<size_t>(f[k]);
      // Per-vertex data that is missing falls back to grey, and a vertex missing from the
      // selection counts as unselected.
      const Vec4 c = meshCornerColour(
          static_cast<int>(i) == pickedTriangle, viewMode, v < normals.size() ? normals[v] : grey,
          v < model.vertexColors.size() ? model.vertexColors[v] : grey,
          v < model.weightColors.size() ? model.weightColors[v] : grey, opacity, v < selected.size() && selected[v]);
      glColor4f(c[0], c[1], c[2], c[3]);
      vertex(vertices[v]);
    }
  }
  glEnd();
  glDisable(GL_BLEND);
}

void drawGridAndAxes() {
  glColor3f(0.25f, 0.25f, 0.25f);
  glLineWidth(1.0f);
  glBegin(GL_LINES);
  // j runs from -12 to 12, which gives 25 lines each way at 0.25 spacing, from -3 to 3.
  for (int j = -12; j <= 12; ++j) {
    const float v = 0.25f * static_cast<float>(j);
    glVertex3f(-3.0f, 0.0f, v);
    glVertex3f(3.0f, 0.0f, v);
    glVertex3f(v, 0.0f, -3.0f);
    glVertex3f(v, 0.0f, 3.0f);
  }
  glEnd();
  // With the depth test off, the axes show over the grid and the mesh. The test stays off after
  // return.
  glDisable(GL_DEPTH_TEST);
  glLineWidth(1.0f);
  glBegin(GL_LINES);
  glColor3f(1.0f, 0.0f, 0.0f);
  glVertex3f(0.0f, 0.0f, 0.0f);
  glVertex3f(1.0f, 0.0f, 0.0f);
  glColor3f(0.0f, 1.0f, 0.0f);
  glVertex3f(0.0f, 0.0f, 0.0f);
  glVertex3f(0.0f, 1.0f, 0.0f);
  glColor3f(0.0f, 0.0f, 1.0f);
  glVertex3f(0.0f, 0.0f, 0.0f);
  glVertex3f(0.0f, 0.0f, 1.0f);
  glEnd();
}

void drawBones(const SkinnedModel& model, const Pose<float>& pose, const Vec3& cameraCentre) {
  std::vector<Vec3> boneVertices;
  std::vector<Vec3i> boneTriangles;
  Array2D<float> boneWeights;
  model.boneMesh(boneVertices, boneTriangles, boneWeights);
  // This return is needed because posed[0] is read for the light.
  if (boneVertices.empty()) return;
  std::vector<Vec3> posed = skinVertices(boneVertices, boneWeights, model.joints, {}, model.joints, pose.angles);
  transformPoints(scaleTranslationMatrix(pose), posed);
  const std::vector<Vec3> normals = computeVertexNormals(posed, boneTriangles);
  const Vec3 light = normalize(cameraCentre - posed[0]) + Vec3(-0.7f, 0.5f, 0.0f);
  const size_t n = posed.size();
  glBegin(GL_TRIANGLES);
  for (const Vec3i& f : boneTriangles) {
    for (int k = 0; k < 3; ++k) {
      const size_t v = static_cast<size_t>(f[k]);
      if (v >= n) continue;
      const float l = lightFactor(normals[v], light);
      // The light factor drives red and blue equally, which gives a purple whose brightness
      // follows it.
      glColor3f(l, 0.0f, l);
      vertex(posed[v]);
    }
  }
  glEnd();
}

void drawAnchors(const std::vector<Anchor>& anchors, int camera, const SkinnedModel& model, const Pose<float>& pose,
                 const Camera& cameraOfView) {
  bool any = false;
  // When this camera has no anchors, the skinning matrices are not built.
  for (const Anchor& a : anchors) any = any || a.camera == camera;
  if (!any) return;
  // The matrices are built once and shared by every anchor.
  const std::vector<Mat4> skinning = jointSkinningMatrices(model.joints, {}, model.joints, pose.angles);
  const Mat4 poseMatrix = scaleTranslationMatrix(pose);
  glPointSize(6.0f);
  for (const Anchor& a : anchors) {
    if (a.camera != camera) continue;
    const Vec2 p = anchorPixel(a, skinning, poseMatrix, cameraOfView);
    for (const GLenum mode : {GL_POINTS, GL_LINES}) {  // the two ends, then the line between them
      glBegin(mode);
      glColor3f(1.0f, 0.0f, 0.0f);
      glVertex2f(p[0], p[1]);
      glColor3f(0.0f, 0.0f, 1.0f);
      glVertex2f(a.target[0], a.target[1]);
      glEnd();
    }
  }
}

void drawSelectionRect(const Box2D& rect) {
  // The line width goes back to 1 at the end.
  glLineWidth(2.0f);
  glColor3f(0.0f, 1.0f, 0.0f);
  glBegin(GL_LINE_LOOP);
  glVertex2f(rect.minX, rect.minY);
  glVertex2f(rect.maxX, rect.minY);
  glVertex2f(rect.maxX, rect.maxY);
  glVertex2f(rect.minX, rect.maxY);
  glEnd();
  glLineWidth(1.0f);
}
