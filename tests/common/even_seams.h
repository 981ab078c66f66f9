// Test helper: the sample body re-weighted as many skinned models are, with the weight of some
// seams shared exactly 0.5 / 0.5 between the two joints that meet there.
#pragma once

#include <utility>
#include <vector>

#include "tools/samplebody/sample_body.h"

// The seams that the tests share evenly: Head / Neck and the left elbow / wrist.
inline std::vector<std::pair<int, int>> evenSeamJoints() { return {{15, 12}, {20, 18}}; }

// body with every vertex that is weighted to both joints of a seam (and only to them) weighted
// 0.5 to each; the other vertices keep their rows. Returns how many vertices changed in *changed.
inline SampleBody withEvenSeams(SampleBody body, const std::vector<std::pair<int, int>>& seams, int* changed) {
  int count = 0;
  for (int v = 0; v < body.weights.height; ++v) {
    for (const auto& seam : seams) {
      float both = body.weights(seam.first, v) + body.weights(seam.second, v);
      if (!(body.weights(seam.first, v) > 0.0f && body.weights(seam.second, v) > 0.0f && both > 0.999f)) continue;
      for (int j = 0; j < body.weights.width; ++j) body.weights(j, v) = 0.0f;
      body.weights(seam.first, v) = 0.5f;
      body.weights(seam.second, v) = 0.5f;
      ++count;
    }
  }
  if (changed) *changed = count;
  return body;
}
