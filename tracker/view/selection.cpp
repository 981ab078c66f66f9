/*
 * Turns an image rectangle into four planes through the camera centre. Those planes are then used
 * to add posed samples to the fixed anchors and to mark posed vertices as selected.
 */
#include "tracker/view/selection.h"

#include <algorithm>

SelectionFrustum selectionFrustum(const Camera& camera, const Box2D& rect) {
  const Vec2 corners[4] = {Vec2(rect.minX, rect.minY), Vec2(rect.maxX, rect.minY), Vec2(rect.maxX, rect.maxY),
                           Vec2(rect.minX, rect.maxY)};
  Vec3 d[4];
  for (int k = 0; k < 4; ++k) d[k] = normalize(pixelRay(camera, corners[k]));
  SelectionFrustum f;
  for (int k = 0; k < 4; ++k) {
    f.point[k] = camera.C + d[k];
    // Consecutive corners in the order above give each plane its inward normal; reordering the
    // corners would flip every plane.
    f.normal[k] = normalize(cross(d[k], d[(k + 1) % 4]));
  }
  return f;
}

bool insideSelection(const SelectionFrustum& f, const Vec3& p) {
  for (int k = 0; k < 4; ++k)
    if (!(dot(f.normal[k], p - f.point[k]) >= 0.0f)) return false;
  return true;
}

void applySelection(const Camera* camera, const Box2D& rect, bool shift, const std::vector<Vec3>& posedSamples,
                    const std::vector<Vec3>& posedVertices, std::vector<int>& fixedIds, std::vector<Vec3>& fixedPoints,
                    std::vector<bool>& selected) {
  if (!shift) {
    fixedIds.clear();
    fixedPoints.clear();
    std::fill(selected.begin(), selected.end(), false);
  }
  if (!camera) return;
  const SelectionFrustum f = selectionFrustum(*camera, rect);
  // Marks ids already fixed, so a shift selection does not append duplicates. Ids outside the
  // sample range are ignored.
  std::vector<bool> isFixed(posedSamples.size(), false);
  for (int id : fixedIds)
    if (id >= 0 && static_cast<size_t>(id) < isFixed.size()) isFixed[id] = true;
  for (size_t s = 0; s < posedSamples.size(); ++s) {
    if (isFixed[s] || !insideSelection(f, posedSamples[s])) continue;
    isFixed[s] = true;
    fixedIds.push_back(static_cast<int>(s));
    fixedPoints.push_back(posedSamples[s]);
  }
  // Only vertices present in both arrays are tested; selected is never resized.
  const size_t n = std::min(selected.size(), posedVertices.size());
  for (size_t v = 0; v < n; ++v)
    if (insideSelection(f, posedVertices[v])) selected[v] = true;
}
