// A 2D anchor: a point of the rest mesh that the user pulls to a pixel of one camera's image.
#pragma once

#include <vector>

#include "kernel/vec.h"

struct Anchor {
  Vec3 modelPoint;             // point on the rest mesh
  Vec2 target;                 // pixel it should project to (x right, y down)
  std::vector<float> weights;  // skin weight per joint, interpolated at the point
  int camera;                  // index of the camera whose image holds target
};
