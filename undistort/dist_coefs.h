// Intrinsics and equidistant fisheye coefficients of a source camera, as read from a coefficient file.
#pragma once

#include <string>

struct DistCoefs {
  float fx = 0, fy = 0;                  // focal lengths in pixels
  float cx = 0, cy = 0;                  // principal point in pixels
  float k1 = 0, k2 = 0, k3 = 0, k4 = 0;  // theta_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8)
};

enum class DistCoefsStatus { Ok, OpenFailed, ParseFailed, BadValues };

// Reads "fx=%f\nfy=%f\ncx=%f\ncy=%f\nk1=%f\nk2=%f\nk3=%f\nk4=%f" from the file (white space between the
// entries is free, anything after the eighth number is ignored); BadValues for a number that is not
// finite or for fx or fy not above 0.
DistCoefsStatus readDistCoefs(const std::string& path, DistCoefs& coefs);
