#include "kernel/laplacian.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/mesh_geometry.h"

namespace {

// A weight that is not finite (a degenerate simplex divides by a zero area or volume) counts as 0,
// so one bad simplex cannot spread infinities or NaNs through the whole matrix.
double finiteOrZero(double w) { return std::isfinite(w) ? w : 0.0; }

// Half the cotangent of the corner angle by the law of cosines: (sum of the two adjacent squared
// sides - opposite squared side) / (twice the area) / 4; 0 for a triangle of zero area.
double halfCotangent(double adjacent2a, double adjacent2b, double opposite2, double dblA) {
  if (dblA == 0.0) return 0.0;
  return finiteOrZero(((adjacent2a + adjacent2b) - opposite2) / dblA * 0.25);
}

}  // namespace

void cotmatrix_entries(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& C) {
  const Eigen::Index m = F.rows();
  switch (F.cols()) {
    case 3: {
      Eigen::MatrixXd l2;
      squared_edge_lengths(V, F, l2);
      const Eigen::MatrixXd l = l2.array().sqrt().matrix();
      Eigen::MatrixXd dblA;
      double_area(l, 0.0, dblA);
      C.resize(m, 3);
      for (Eigen::Index i = 0; i < m; ++i) {
        C(i, 0) = halfCotangent(l2(i, 2), l2(i, 1), l2(i, 0), dblA(i));
        C(i, 1) = halfCotangent(l2(i, 2), l2(i, 0), l2(i, 1), dblA(i));
        C(i, 2) = halfCotangent(l2(i, 1), l2(i, 0), l2(i, 2), dblA(i));
      }
      return;
    }
    case 4: {
      // The two faces that contain edge j, as in the dihedral angles.
      static const int edgeFaces[6][2] = {{1, 2}, {2, 0}, {0, 1}, {3, 0}, {3, 1}, {3, 2}};
      Eigen::MatrixXd l, s, theta, cosTheta, vol;
      simplex_edge_lengths(V, F, l);
      tet_face_areas(l, s);
      tet_dihedral_angles(l, s, theta, cosTheta);
      tet_volumes(l, vol);
      C.resize(m, 6);
      for (Eigen::Index i = 0; i < m; ++i)
        for (int j = 0; j < 6; ++j) {
          // Law of sines for tetrahedra: sin(theta_j) = vol / ((2 / (3 l_j)) s_p s_q).
          const double sinTheta = vol(i) / ((2.0 / (3.0 * l(i, j))) * s(i, edgeFaces[j][0]) * s(i, edgeFaces[j][1]));
          C(i, j) = finiteOrZero((1.0 / 6.0) * l(i, j) * cosTheta(i, j) / sinTheta);
        }
      return;
    }
    default:
      std::fprintf(stderr, "cotmatrix_entries: Error: Simplex size (%d) not supported\n", static_cast<int>(F.cols()));
  }
}

void cotangent_laplacian(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::SparseMatrix<double>& L) {
  static const int triangleEdges[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  static const int tetEdges[6][2] = {{1, 2}, {2, 0}, {0, 1}, {3, 0}, {3, 1}, {3, 2}};
  const Eigen::Index n = V.rows();
  L.resize(n, n);
  const int(*edges)[2] = nullptr;
  int edgeCount = 0;
  if (F.cols() == 3) {
    L.reserve(10 * n);
    edges = triangleEdges;
    edgeCount = 3;
  } else if (F.cols() == 4) {
    L.reserve(17 * n);
    edges = tetEdges;
    edgeCount = 6;
  } else {
    return;
  }
  Eigen::MatrixXd C;
  cotmatrix_entries(V, F, C);
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(static_cast<size_t>(F.rows()) * edgeCount * 4);
  for (Eigen::Index i = 0; i < F.rows(); ++i)
    for (int e = 0; e < edgeCount; ++e) {
      const int a = F(i, edges[e][0]);
      const int b = F(i, edges[e][1]);
      const double w = C(i, e);
      triplets.emplace_back(a, b, w);
      triplets.emplace_back(b, a, w);
      triplets.emplace_back(a, a, -w);
      triplets.emplace_back(b, b, -w);
    }
  L.setFromTriplets(triplets.begin(), triplets.end());
}
