// One isotropic 3D Gaussian blob of the body model, in the rest pose.
#pragma once

struct Blob {
  float x, y, z;  // centre (model units)
  float sigma;    // standard deviation; non-negative after a build
};
