// Dual3: a float with exactly three partial derivatives (with respect to three fixed inputs, such
// as a point's x, y and z); a plain record for innermost loops that must not allocate.
#pragma once

#include <cmath>

struct Dual3 {
  float value;
  float d[3];
};

inline Dual3 operator*(const Dual3& a, const Dual3& b) {
  Dual3 r;
  r.value = a.value * b.value;
  for (int k = 0; k < 3; ++k) r.d[k] = a.value * b.d[k] + b.value * a.d[k];
  return r;
}

inline Dual3 operator+(const Dual3& a, const Dual3& b) {
  Dual3 r;
  r.value = a.value + b.value;
  for (int k = 0; k < 3; ++k) r.d[k] = b.d[k] + a.d[k];
  return r;
}

inline Dual3 operator-(const Dual3& a, const Dual3& b) {
  Dual3 r;
  r.value = a.value - b.value;
  for (int k = 0; k < 3; ++k) r.d[k] = a.d[k] - b.d[k];
  return r;
}

inline Dual3 operator*(float s, const Dual3& a) {
  Dual3 r;
  r.value = s * a.value;
  for (int k = 0; k < 3; ++k) r.d[k] = s * a.d[k];
  return r;
}

inline Dual3 operator-(const Dual3& a) {
  Dual3 r;
  r.value = -a.value;
  for (int k = 0; k < 3; ++k) r.d[k] = -a.d[k];
  return r;
}

inline Dual3 operator-(float s, const Dual3& a) {
  Dual3 r;
  r.value = s - a.value;
  for (int k = 0; k < 3; ++k) r.d[k] = -a.d[k];
  return r;
}

// True division for the value; the partials use the reciprocal of the squared denominator.
inline Dual3 operator/(const Dual3& a, const Dual3& b) {
  Dual3 r;
  r.value = a.value / b.value;
  const float s = 1.0f / (b.value * b.value);
  for (int k = 0; k < 3; ++k) r.d[k] = s * (b.value * a.d[k] - a.value * b.d[k]);
  return r;
}

// powf(a, e). The derivative factor powf(x, e - 1) * e uses a base pushed away from zero
// (x = +-1e-8 when |a| < 1e-8, the negative side also for NaN) so that it stays finite; the value
// uses a itself, so pow(0, -2) has an infinite value but finite partials.
inline Dual3 pow(const Dual3& a, float e) {
  float x = a.value;
  if (!(std::fabs(x) >= 1e-8f)) x = x >= 0.0f ? 1e-8f : -1e-8f;
  const float f = std::pow(x, e - 1.0f) * e;
  Dual3 r;
  r.value = std::pow(a.value, e);
  for (int k = 0; k < 3; ++k) r.d[k] = f * a.d[k];
  return r;
}

// s * pow(a, -1), not a true division.
inline Dual3 operator/(float s, const Dual3& a) { return s * pow(a, -1.0f); }

inline Dual3 exp(const Dual3& a) {
  const float v = std::exp(a.value);
  Dual3 r;
  r.value = v;
  for (int k = 0; k < 3; ++k) r.d[k] = v * a.d[k];
  return r;
}

inline Dual3 square(const Dual3& a) {
  Dual3 r;
  r.value = a.value * a.value;
  const float s = 2.0f * a.value;
  for (int k = 0; k < 3; ++k) r.d[k] = s * a.d[k];
  return r;
}

// cos a and sin a from one cosine and one sine of a's value: the partials g become (g * sin a) * -1
// and g * cos a, as the SparseDual cos and sin form them.
inline void cosSin(const Dual3& a, Dual3& c, Dual3& s) {
  const float cv = std::cos(a.value), sv = std::sin(a.value);
  c.value = cv;
  s.value = sv;
  for (int k = 0; k < 3; ++k) {
    c.d[k] = (a.d[k] * sv) * -1.0f;
    s.d[k] = a.d[k] * cv;
  }
}
