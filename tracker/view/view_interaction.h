// The tracking view's interaction: keys, picking the mesh under the cursor, the mouse modes with
// their drags (anchors, fixed-point selection, moving the rig vertically, scaling the cameras) and
// the image-view navigation. Runs on the main thread inside the GL widget's body.
#pragma once

#include <vector>

#include "kernel/bvh.h"
#include "kernel/vec.h"
#include "tracker/fitting/anchor.h"
#include "tracker/model/skinned_model.h"
#include "tracker/view/app_state.h"

// What the view keeps between GUI frames for the drags.
struct ViewDragState {
  std::vector<Anchor> anchorsBackup;   // anchors when the anchor drag started
  Vec3 pickedPoint{0.0f, 0.0f, 0.0f};  // rest point of the dragged anchor
  std::vector<float> dragWeights;      // its skin weights
  Vec2 selectionStart{0.0f, 0.0f};     // image point where the selection started
  int dragStartX = 0;                  // cursor x when a rig drag started
  Vec3 savedTranslation{0.0f, 0.0f, 0.0f};
  std::vector<Camera> camerasBackup;  // every camera frame's camera when a rig drag started
};

// The mesh point under the cursor in this GUI frame.
struct CursorPick {
  bool hit = false;
  int triangle = -1;                 // index into the model's triangles; -1 without a hit
  Vec3 restPoint{0.0f, 0.0f, 0.0f};  // the hit mapped back to the rest mesh
  std::vector<float> weights;        // skin weights at the hit, one per joint (zeros without a hit)
};

// Left / Right switch the camera (wrapping), C, M, J, B, I flip the cameras, mesh, joints, blob
// model and image-blob displays.
void handleViewKeys(Session& session);

// The world point on the far plane under widget pixel (x, y), y downwards, with the current
// OpenGL matrices and viewport.
Vec3 unprojectMouse(int x, int y);

// Nearest hit of the ray on the posed mesh (only when enabled), its rest point and weights by the
// barycentric coordinates of the hit in the posed triangle.
CursorPick pickMesh(const Ray& ray, bool enabled, const SkinnedModel& model, const std::vector<Vec3>& posedVertices);

// Mouse modes and their work for this GUI frame, with the image-view navigation in between.
// posedVertices is the mesh in the current frame's pose.
void runMouseInteraction(Session& session, const CursorPick& pick, const std::vector<Vec3>& posedVertices,
                         ViewDragState& drag);
