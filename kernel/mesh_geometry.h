// Per-simplex measures of a mesh in double precision: squared edge lengths, edge lengths, twice the
// triangle areas, a small row sort, and the face areas, dihedral angles and volumes of tetrahedra.
//
// V is n x d (row r = vertex r); F is m x k of 0-based row indices into V (k = 2 edges, 3 triangles,
// 4 tetrahedra), never checked against n. Length columns: edges (0, 1); triangles: column j is the
// edge opposite corner j, i.e. (1, 2), (2, 0), (0, 1); tetrahedra: (3, 0), (3, 1), (3, 2), (1, 2),
// (2, 0), (0, 1), so columns j and j + 3 are opposite edges. Every routine resizes its outputs.
#pragma once

#include <Eigen/Core>

// Squared edge lengths (m x 1, 3 or 6). Another column count prints an error and leaves L untouched.
void squared_edge_lengths(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& L);

// Edge lengths: the element-wise square roots of squared_edge_lengths.
void simplex_edge_lengths(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& L);

// Twice the area of each triangle from its three edge lengths l (m x 3), Kahan's stable form of
// Heron's formula; a NaN (lengths that break the triangle inequality) becomes nanReplacement.
void double_area(const Eigen::MatrixXd& l, double nanReplacement, Eigen::MatrixXd& dblA);

// Sorts every row (dim 2) or every column (dim 1) of X; IX holds, for each entry of Y, its position
// within its row (or column) of X. The two- and three-entry cases keep ties in input order.
void sort_rows(const Eigen::MatrixXd& X, int dim, bool ascending, Eigen::MatrixXd& Y, Eigen::MatrixXi& IX);
void sort_rows2(const Eigen::MatrixXd& X, int dim, bool ascending, Eigen::MatrixXd& Y, Eigen::MatrixXi& IX);
void sort_rows3(const Eigen::MatrixXd& X, int dim, bool ascending, Eigen::MatrixXd& Y, Eigen::MatrixXi& IX);

// Face areas of tetrahedra (m x 4, column k = face opposite corner k) from edge lengths l (m x 6);
// the short form keeps NaN areas as NaN.
void tet_face_areas(const Eigen::MatrixXd& l, double nanReplacement, Eigen::MatrixXd& A);
void tet_face_areas(const Eigen::MatrixXd& l, Eigen::MatrixXd& A);

// Dihedral angles at the six edges (m x 6) and their cosines, from edge lengths and face areas.
void tet_dihedral_angles(const Eigen::MatrixXd& l, const Eigen::MatrixXd& A, Eigen::MatrixXd& theta,
                         Eigen::MatrixXd& cosTheta);

// Volumes of tetrahedra (m x 1) from their six edge lengths.
void tet_volumes(const Eigen::MatrixXd& l, Eigen::MatrixXd& vol);
