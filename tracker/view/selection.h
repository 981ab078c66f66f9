// The fixed-point rectangle selection: the four planes through a camera's centre and the corners
// of a rectangle of its image, and the update of the fixed anchor points and selected vertices.
// Pure functions, no OpenGL.
#pragma once

#include <vector>

#include "tracker/camera/camera.h"
#include "tracker/view/app_state.h"

// Planes through the rays of the corners (minX, minY), (maxX, minY), (maxX, maxY), (minX, maxY):
// point[k] = C + unit ray of corner k, normal[k] = normalize(ray k x ray k+1), pointing inwards.
struct SelectionFrustum {
  Vec3 point[4];
  Vec3 normal[4];
};

SelectionFrustum selectionFrustum(const Camera& camera, const Box2D& rect);

// normal[k] . (p - point[k]) >= 0 for all four planes. A rectangle of zero width or height has
// undefined (NaN) normals and holds no point.
bool insideSelection(const SelectionFrustum& frustum, const Vec3& p);

// Applies a selection made in camera: unless shift, clears the fixed points and every selected
// vertex first; then appends every posed sample inside (in index order, unless already fixed) with
// its posed position, and sets the bit of every vertex below selected.size() whose posed position
// is inside. Without a camera (null) only the clearing happens.
void applySelection(const Camera* camera, const Box2D& rect, bool shift, const std::vector<Vec3>& posedSamples,
                    const std::vector<Vec3>& posedVertices, std::vector<int>& fixedIds, std::vector<Vec3>& fixedPoints,
                    std::vector<bool>& selected);
