// Small dense linear algebra: inverses of Mat3 and Mat4, the matrix text format of the calibration
// files, and the real roots of a quadratic.
#pragma once

#include <cstdio>

#include "kernel/mat.h"

// Inverse by Gauss-Jordan elimination with full pivoting; a singular m gives infinities or NaNs.
Mat3 invert3x3(const Mat3& m);
Mat4 invert4x4(const Mat4& m);

// Writes m row by row, each value as "%e " in the C locale, "\n" after each row and one more after
// the last; false as soon as one write fails.
bool writeMatrix3x3(FILE* file, const Mat3& m);
bool writeMatrix3x4(FILE* file, const Mat34& m);

// Reads twelve "%f" values (C locale) row by row; false at the first value that cannot be read,
// with *m untouched. m may be null (the values are then read and dropped).
bool readMatrix3x4(FILE* file, Mat34* m);

// Real roots of a x^2 + b x + c = 0 in float, x0 <= x1; false (outputs untouched) when there is none.
bool solveQuadratic(float a, float b, float c, float& x0, float& x1);
