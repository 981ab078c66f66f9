// What the tracking view draws: the camera's OpenGL matrices, the image texture's source (frame,
// background-mask overlay or image-blob overlay), the posed mesh and the drawing routines of the
// 3D content and the 2D overlay. The pure helpers come first; the drawing routines need a current
// OpenGL context and run on the main thread.
#pragma once

#include <vector>

#include "kernel/array2d.h"
#include "kernel/mat.h"
#include "kernel/vec.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/camera/camera.h"
#include "tracker/fitting/anchor.h"
#include "tracker/model/pose.h"
#include "tracker/model/skinned_model.h"
#include "tracker/view/app_state.h"

// --- pure helpers ---

// A camera's projection and modelview for OpenGL, column-major (as glLoadMatrixf takes them).
// Projection rows (K00, K01, -K02, 0), (0, K11, -K12, 0), (0, 0, 1000.1, 100), (0, 0, -1, 0)
// (near 0.1, far 1000), modelview [R_gl | t_gl] of the OpenGL decomposition of P, computed in
// double. After glOrtho(x0, x1, y1, y0, 0.1, 1000) times the projection, a world point lands where
// its image pixel is shown.
struct GlCameraMatrices {
  float projection[16];
  float modelview[16];
};
GlCameraMatrices cameraGlMatrices(const Camera& camera);

// Which image the texture shows, by priority: the image-blob overlay, then the mask overlay when
// the camera's mask holds pixels of the frame's size, else the frame itself.
enum class ImageSource { Frame, Mask, ImageBlobs };
ImageSource chooseImageSource(bool showImageBlobs, bool showBgsMask, const CameraFrame& frame);

// A black width x height image with each blob's square [trunc(x - sigma), trunc(x + sigma)) x
// [trunc(y - sigma), trunc(y + sigma)) (clipped to the image) filled with its mean colour.
Array2D<RGB8> imageBlobOverlay(int width, int height, const std::vector<ImageBlob>& blobs);

// The frame's pixel where the mask byte is non-zero, black elsewhere; mask and image of one size.
Array2D<RGB8> maskOverlay(const Array2D<RGB8>& image, const Array2D<uint8_t>& mask);

// Each point transformed by m and divided by its fourth component, in place.
void transformPoints(const Mat4& m, std::vector<Vec3>& points);

// The mesh posed for the current frame: rest vertices skinned to the pose's angles, then scaled and
// translated by the pose matrix.
std::vector<Vec3> posedMeshVertices(const SkinnedModel& model, const Pose<float>& pose);

// Where an anchor's model point is drawn: skinned by the matrices (joints of weight above 0),
// moved by the pose matrix, projected with the camera's P.
Vec2 anchorPixel(const Anchor& anchor, const std::vector<Mat4>& skinning, const Mat4& poseMatrix, const Camera& camera);

// RGBA of a mesh corner: opaque red on the picked triangle; else by view mode (0 the normal mapped
// to (n + 1) / 2, 1 the vertex colour, 2 the weight colour, each with alpha opacity; any other mode
// opaque black), then (1, 0, 0, 0.5) for a selected vertex.
Vec4 meshCornerColour(bool picked, int viewMode, const Vec3& normal, const Vec3& vertexColour, const Vec3& weightColour,
                      float opacity, bool selected);

// --- drawing (OpenGL) ---

// Replaces the texture (a new name each call, the old one deleted) by the image, bound on unit 0
// with nearest magnification and linear minification.
void uploadImageTexture(unsigned int& texture, const Array2D<RGB8>& image);

// The image quad (0, 0)-(w, h) in white with the bound texture.
void drawImageQuad(int width, int height);

// The blob model's spheres in the pose, lit from the camera centre.
void drawBlobModel(const BlobModel& blobs, const SkinnedModel& model, const Pose<float>& pose, const Vec3& cameraCentre,
                   int viewMode);

// The posed mesh, blended, with the picked triangle (-1: none) in red and the selected vertices.
void drawMesh(const SkinnedModel& model, const std::vector<Vec3>& vertices, const std::vector<Vec3>& normals,
              int pickedTriangle, int viewMode, float opacity, const std::vector<bool>& selected);

// The ground grid (y = 0, 6 x 6, lines 0.25 apart) and the unit axes (the axes without depth test).
void drawGridAndAxes();

// The bone mesh posed like the body, shaded purple by the light from the camera centre.
void drawBones(const SkinnedModel& model, const Pose<float>& pose, const Vec3& cameraCentre);

// The anchors of camera (red point at the projection, blue at the target, a line between).
void drawAnchors(const std::vector<Anchor>& anchors, int camera, const SkinnedModel& model, const Pose<float>& pose,
                 const Camera& cameraOfView);

// The selection rectangle as a green closed line of width 2.
void drawSelectionRect(const Box2D& rect);
