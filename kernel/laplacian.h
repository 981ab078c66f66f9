// Cotangent Laplacian of a triangle or tetrahedral mesh, in double precision.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

// One weight per simplex edge (m x 3 for triangles: half the cotangent of the angle at corner j,
// for the edge opposite it; m x 6 for tetrahedra). A degenerate simplex, or any weight that is not
// finite, gets 0. Other column counts print an error and leave C untouched.
void cotmatrix_entries(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& C);

// L (n x n, n = rows of V): L(a, b) = sum of the weights of the simplex edges joining a and b,
// L(a, a) = -sum of the row's other entries; symmetric, rows summing to 0. F with a column count
// other than 3 or 4 gives an n x n matrix without entries.
void cotangent_laplacian(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::SparseMatrix<double>& L);
