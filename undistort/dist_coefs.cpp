/*
 * Reads a coefficient file into DistCoefs. The caller's struct is written only when all eight
 * numbers were read, all are finite and both focal lengths are above 0; any failure leaves it
 * unchanged and returns the matching status.
 */
#include "undistort/dist_coefs.h"

#include <cmath>
#include <cstdio>

#include "kernel/regular_file.h"

DistCoefsStatus readDistCoefs(const std::string& path, DistCoefs& coefs) {
  FILE* file = openRegularStream(path, nullptr);
  if (!file) return DistCoefsStatus::OpenFailed;
  DistCoefs c;
  // Each "\n" of the format matches any run of white space, also none.
  const int n = std::fscanf(file, "fx=%f\nfy=%f\ncx=%f\ncy=%f\nk1=%f\nk2=%f\nk3=%f\nk4=%f", &c.fx, &c.fy, &c.cx, &c.cy,
                            &c.k1, &c.k2, &c.k3, &c.k4);
  std::fclose(file);
  if (n != 8) return DistCoefsStatus::ParseFailed;
  for (float v : {c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4}) {
    if (!std::isfinite(v)) return DistCoefsStatus::BadValues;
  }
  if (!(c.fx > 0) || !(c.fy > 0)) return DistCoefsStatus::BadValues;
  coefs = c;
  return DistCoefsStatus::Ok;
}
