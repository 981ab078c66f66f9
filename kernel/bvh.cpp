// BVH construction and the dump file.
#include "kernel/bvh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/atomic_file.h"
#include "kernel/regular_file.h"
#include "kernel/worker_pool.h"

namespace {

// The parallel scene-box pass starts above this many triangles.
constexpr size_t kParallelBoxThreshold = 131072;
// The smallest share of triangles worth a worker in that loop.
constexpr size_t kBoxGrain = 32768;

// Tolerance of a tree whose scene extent is epsScale: one unit in the last place of the extent.
inline float tolerance(float epsScale) { return epsScale * 0x1p-23f; }

// Returns the start of corner 0, 1 or 2 of triangle id. triangles holds three vertex numbers per
// triangle and vertices holds three floats per vertex, so vertex 5 starts at float 15.
inline const float* vertexOf(const float* vertices, const uint32_t* triangles, uint32_t id, int corner) {
  return vertices + 3 * static_cast<size_t>(triangles[3 * static_cast<size_t>(id) + corner]);
}

// Box of one point widened by eps.
BBox pointBox(const float* v, float eps) {
  BBox b;
  for (int a = 0; a < 3; ++a) {
    b.bmin[a] = v[a] - eps;
    b.bmax[a] = v[a] + eps;
  }
  return b;
}

// Grows into until it covers b; neither box is widened.
void mergeInto(BBox& into, const BBox& b) {
  for (int a = 0; a < 3; ++a) {
    into.bmin[a] = std::min(into.bmin[a], b.bmin[a]);
    into.bmax[a] = std::max(into.bmax[a], b.bmax[a]);
  }
}

// Widens box by the vertices of triangles indices[left..right), each widened by eps.
void accumulateTriangles(BBox& box, const float* vertices, const uint32_t* triangles, const uint32_t* indices,
                         size_t left, size_t right, float eps) {
  // Every corner of every triangle in the range counts, so a box seeded with the first corner is
  // simply grown past it.
  for (size_t i = left; i < right; ++i) {
    for (int k = 0; k < 3; ++k) {
      const float* v = vertexOf(vertices, triangles, indices[i], k);
      for (int a = 0; a < 3; ++a) {
        box.bmin[a] = std::min(box.bmin[a], v[a] - eps);
        box.bmax[a] = std::max(box.bmax[a], v[a] + eps);
      }
    }
  }
}

// Bin of a scaled offset: truncated, a negative or unrepresentable value gives 0, binSize or more binSize - 1.
inline int binOf(float q, int binSize) {
  // Written as !(q >= 0) so that a NaN lands in bin 0 like a negative offset. With binSize 8, q
  // 3.7 gives bin 3, while 8.0 or 1e30 gives 7, so the cast never sees a value beyond int range.
  if (!(q >= 0.0f)) return 0;
  if (q >= static_cast<float>(binSize)) return binSize - 1;
  return static_cast<int>(q);
}

// One pending node: its triangle range indices[left, right), its depth, and the parent slot that
// must receive its number once it is created.
struct BuildTask {
  size_t left, right;
  int32_t depth;
  int64_t parent;  // -1 for the root
  int side;        // 0 left child, 1 right child of parent
};

}  // namespace

// The exact box of one triangle, with no tolerance; the first corner seeds it, so no sentinel
// values are needed.
BBox triangleBoundingBox(const float* vertices, const uint32_t* triangles, uint32_t id) {
  BBox b = pointBox(vertexOf(vertices, triangles, id, 0), 0.0f);
  for (int k = 1; k < 3; ++k) {
    const float* v = vertexOf(vertices, triangles, id, k);
    for (int a = 0; a < 3; ++a) {
      b.bmin[a] = std::min(b.bmin[a], v[a]);
      b.bmax[a] = std::max(b.bmax[a], v[a]);
    }
  }
  return b;
}

// Seeds the box with the first corner of the first triangle in the range, so left must be below
// right. Every corner is widened by the tolerance: epsScale 8 widens it by 8 * 2^-23 = 2^-20 on
// each side.
BBox computeBoundingBox(const float* vertices, const uint32_t* triangles, const uint32_t* indices, size_t left,
                        size_t right, float epsScale) {
  const float eps = tolerance(epsScale);
  BBox box = pointBox(vertexOf(vertices, triangles, indices[left], 0), eps);
  accumulateTriangles(box, vertices, triangles, indices, left, right, eps);
  return box;
}

BBox computeBoundingBoxParallel(const float* vertices, const uint32_t* triangles, const uint32_t* indices, size_t left,
                                size_t right, float epsScale) {
  // Ranges at or below the threshold take the serial pass, so small meshes do not pay for workers.
  if (right - left <= kParallelBoxThreshold) {
    return computeBoundingBox(vertices, triangles, indices, left, right, epsScale);
  }
  const float eps = tolerance(epsScale);
  const BBox start = pointBox(vertexOf(vertices, triangles, indices[left], 0), eps);
  // A box per slice, merged in slice order (minima and maxima: the order does not matter).
  const size_t count = right - left;
  // Every slice starts from the seed box, which lies inside the range's box anyway, so merging it
  // more than once changes nothing.
  std::vector<BBox> locals(worker_pool_slices(count, kBoxGrain), start);
  parallel_slices(count, kBoxGrain, [&](size_t first, size_t end, size_t slice) {
    accumulateTriangles(locals[slice], vertices, triangles, indices, left + first, left + end, eps);
  });
  BBox result = start;
  for (const BBox& local : locals) mergeInto(result, local);
  return result;
}

// Gives the same box as computeBoundingBox, but from the per-triangle boxes that build cached,
// each widened by eps. The first triangle seeds it, so the range must not be empty.
BBox cachedBoundingBox(const std::vector<BBox>& bboxes, const uint32_t* indices, size_t left, size_t right,
                       float epsScale) {
  const float eps = tolerance(epsScale);
  BBox box;
  const BBox& b0 = bboxes[indices[left]];
  for (int a = 0; a < 3; ++a) {
    box.bmin[a] = b0.bmin[a] - eps;
    box.bmax[a] = b0.bmax[a] + eps;
  }
  for (size_t i = left; i < right; ++i) {
    const BBox& b = bboxes[indices[i]];
    for (int a = 0; a < 3; ++a) {
      box.bmin[a] = std::min(box.bmin[a], b.bmin[a] - eps);
      box.bmax[a] = std::max(box.bmax[a], b.bmax[a] + eps);
    }
  }
  return box;
}

float boxSurfaceArea(const BBox& box) {
  const float dx = box.bmax[0] - box.bmin[0];
  const float dy = box.bmax[1] - box.bmin[1];
  const float dz = box.bmax[2] - box.bmin[2];
  // Twice the sum of the three face areas: a 1 by 2 by 3 box gives 2 * (2 + 6 + 3) = 22.
  return 2.0f * (dx * dy + dy * dz + dz * dx);
}

float sahCost(uint64_t nLeft, float areaLeft, uint64_t nRight, float areaRight, float invArea, float tAabb,
              float tTri) {
  return 2.0f * tAabb +
         (areaLeft * invArea * static_cast<float>(nLeft) + areaRight * invArea * static_cast<float>(nRight)) * tTri;
}

// For each axis, counts how many triangle boxes start and how many end in each of binSize equal
// slabs of nodeBox. counts holds 6 * binSize entries: the start counts of axes 0 to 2, then the
// end counts of axes 0 to 2.
void countIntoBins(SahBins& bins, const BBox& nodeBox, const float* vertices, const uint32_t* triangles,
                   const uint32_t* indices, size_t left, size_t right, float epsScale) {
  const float eps = tolerance(epsScale);
  const int n = bins.binSize;
  float scale[3];
  for (int a = 0; a < 3; ++a) {
    const float extent = nodeBox.bmax[a] - nodeBox.bmin[a];
    // An axis no wider than the tolerance gets scale 0, which puts every triangle in bin 0 instead
    // of dividing by a near-zero extent.
    scale[a] = extent > eps ? static_cast<float>(n) / extent : 0.0f;
  }
  // build reuses the same counts for every node, so they are zeroed first.
  std::fill(bins.counts.begin(), bins.counts.end(), 0);
  uint64_t* minCounts = bins.counts.data();
  uint64_t* maxCounts = bins.counts.data() + 3 * static_cast<size_t>(n);
  for (size_t i = left; i < right; ++i) {
    const BBox b = triangleBoundingBox(vertices, triangles, indices[i]);
    for (int a = 0; a < 3; ++a) {
      ++minCounts[a * n + binOf(scale[a] * (b.bmin[a] - nodeBox.bmin[a]), n)];
      ++maxCounts[a * n + binOf(scale[a] * (b.bmax[a] - nodeBox.bmin[a]), n)];
    }
  }
}

// Tries, on each axis, the n - 1 planes at the centres of bins 0 to n - 2 and keeps the cheapest
// plane; the axis with the lowest cost is returned through minCostAxis. Always returns true.
bool chooseSplitFromBins(float cutPos[3], int* minCostAxis, const SahBins& bins, const BBox& nodeBox,
                         uint64_t triangleCount, float boxTestCost, float epsScale) {
  const int n = bins.binSize;
  const float invBins = static_cast<float>(1.0 / static_cast<double>(n));
  const float area = boxSurfaceArea(nodeBox);
  // A node of near-zero area gets invArea 0. Every cost then equals 2 * boxTestCost, and the first
  // plane is kept.
  const float invArea = area > tolerance(epsScale) ? 1.0f / area : 0.0f;
  const float tTri = 1.0f - boxTestCost;
  const uint64_t* minCounts = bins.counts.data();
  const uint64_t* maxCounts = bins.counts.data() + 3 * static_cast<size_t>(n);
  float minCost[3];
  for (int a = 0; a < 3; ++a) {
    const float binWidth = (nodeBox.bmax[a] - nodeBox.bmin[a]) * invBins;
    minCost[a] = FLT_MAX;
    // The default cut is the first bin centre; it stands when no plane is tried (one bin) or no
    // cost falls below FLT_MAX.
    cutPos[a] = nodeBox.bmin[a] + 0.5f * binWidth;
    uint64_t nLeft = 0;
    uint64_t nRight = triangleCount;
    for (int i = 0; i < n - 1; ++i) {
      // A triangle joins the left once its start bin is passed and leaves the right once its end
      // bin is passed, so a triangle straddling the plane counts on both sides. With starts [2, 1,
      // 0] and ends [0, 2, 1] over 3 triangles, plane 0 gives 2 left and 3 right, and plane 1
      // gives 3 left and 1 right.
      nLeft += minCounts[a * n + i];
      nRight -= maxCounts[a * n + i];
      const float position =
          static_cast<float>(static_cast<double>(nodeBox.bmin[a]) + (i + 0.5) * static_cast<double>(binWidth));
      BBox leftBox = nodeBox;
      BBox rightBox = nodeBox;
      leftBox.bmax[a] = position;
      rightBox.bmin[a] = position;
      const float cost =
          sahCost(nLeft, boxSurfaceArea(leftBox), nRight, boxSurfaceArea(rightBox), invArea, boxTestCost, tTri);
      if (cost < minCost[a]) {  // a tie keeps the earlier position
        minCost[a] = cost;
        cutPos[a] = position;
      }
    }
  }
  int axis = 0;
  // Ties keep the lower axis: x before y, y before z.
  if (minCost[0] > minCost[1]) axis = 1;
  if (minCost[axis] > minCost[2]) axis = 2;
  *minCostAxis = axis;
  return true;
}

// Moves the triangles whose centroid lies below position on the axis to the front of
// indices[first, last) and returns where the right group starts. It compares the coordinate sum
// with 3 * position instead of dividing by 3. Corners at 1, 2 and 6 against position 3 give 9 < 9,
// which is false, so that triangle goes right.
size_t partitionBySplit(uint32_t* indices, size_t first, size_t last, int axis, float position, const float* vertices,
                        const uint32_t* triangles) {
  const float limit = 3.0f * position;
  auto goesLeft = [&](uint32_t id) {
    const float sum = vertexOf(vertices, triangles, id, 0)[axis] + vertexOf(vertices, triangles, id, 1)[axis] +
                      vertexOf(vertices, triangles, id, 2)[axis];
    return sum < limit;
  };
  // Two-ended partition: swap the first that goes right with the last that goes left until the scans meet.
  for (;;) {
    while (first != last && goesLeft(indices[first])) ++first;
    if (first == last) break;
    --last;
    while (first != last && !goesLeft(indices[last])) --last;
    if (first == last) break;
    // indices[first] belongs on the right and indices[last] on the left, so the swap puts both on
    // their sides.
    std::swap(indices[first], indices[last]);
    ++first;
  }
  return first;
}

// Rebuilds the tree from n triangles and discards any earlier tree, its cached boxes and its
// statistics. Returns true in every case.
bool BVHAccel::build(const float* vertices, const uint32_t* triangles, size_t n, const BVHOptions& opts) {
  options = opts;
  stats = BVHStatistics();
  nodes.clear();
  indices.clear();
  bboxes.clear();
  epsScale = 1.0f;
  // With n 0 there are no nodes and no indices, and epsScale stays 1.
  if (n == 0) return true;  // an empty tree: every query finds nothing

  indices.resize(n);
  uint32_t* ids = indices.data();
  // indices starts as the identity and is permuted by each partition; leaves name ranges of it.
  for (size_t i = 0; i < n; ++i) ids[i] = static_cast<uint32_t>(i);

  BBox scene;
  // With cached boxes, the scene is the exact union of the triangle boxes. Otherwise it is
  // computed over all triangles with epsScale 1, which widens it by 2^-23.
  if (options.cacheTriangleBoxes) {
    bboxes.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const BBox b = triangleBoundingBox(vertices, triangles, indices[i]);
      bboxes[indices[i]] = b;
      mergeInto(scene, b);
    }
  } else {
    scene = computeBoundingBoxParallel(vertices, triangles, ids, 0, n, 1.0f);
  }
  float extent = 0.0f;
  for (int a = 0; a < 3; ++a) extent = std::max(extent, std::fabs(scene.bmax[a] - scene.bmin[a]));
  // The scene's largest extent scales every later tolerance: in a scene 100 units across, node
  // boxes are widened by 100 * 2^-23.
  epsScale = extent;

  // The tree is built with an explicit work stack, left child first, which numbers the nodes in
  // pre-order exactly as the recursive description does and serves any depth limit.
  const int32_t binSize = std::max(options.binSize, 1);
  const size_t minLeaf = static_cast<size_t>(std::max(options.minLeafTriangles, 2));  // one triangle cannot split
  SahBins bins;
  bins.binSize = binSize;
  // Six counters per bin: a start count and an end count for each of the three axes.
  bins.counts.assign(6 * static_cast<size_t>(binSize), 0);
  std::vector<BuildTask> work;
  work.push_back(BuildTask{0, n, 0, -1, 0});
  while (!work.empty()) {
    // The task is copied before pop_back, which would invalidate a reference to it.
    const BuildTask task = work.back();
    work.pop_back();
    stats.maxTreeDepth = std::max(stats.maxTreeDepth, task.depth);
    // Nodes are numbered in creation order. The parent's child slot is filled here because this
    // child's number is only known now.
    const uint32_t index = static_cast<uint32_t>(nodes.size());
    if (task.parent >= 0) nodes[static_cast<size_t>(task.parent)].data[task.side] = index;

    const size_t left = task.left;
    const size_t right = task.right;
    const size_t size = right - left;
    const BBox box = bboxes.empty() ? computeBoundingBox(vertices, triangles, ids, left, right, epsScale)
                                    : cachedBoundingBox(bboxes, ids, left, right, epsScale);
    BVHNode node;
    std::memcpy(node.bmin, box.bmin, sizeof node.bmin);
    std::memcpy(node.bmax, box.bmax, sizeof node.bmax);
    // A node becomes a leaf when it holds fewer than minLeaf triangles or sits at the depth limit.
    // data[0] is its triangle count and data[1] is the first of its entries in indices.
    if (size < minLeaf || task.depth >= options.maxTreeDepth) {
      node.flag = 1;
      node.axis = 0;
      node.data[0] = static_cast<uint32_t>(size);
      node.data[1] = static_cast<uint32_t>(left);
      nodes.push_back(node);
      ++stats.numLeafNodes;
      continue;
    }

    countIntoBins(bins, box, vertices, triangles, ids, left, right, epsScale);
    float cut[3];
    int axis = 0;
    chooseSplitFromBins(cut, &axis, bins, box, size, options.boxTestCost, epsScale);
    size_t mid = partitionBySplit(ids, left, right, axis, cut[axis], vertices, triangles);
    // When every triangle falls on one side, the range is split in half by position in indices
    // instead. Each child then gets at least one triangle, since size is at least 2, and the loop
    // ends.
    if (mid == left || mid == right) mid = left + size / 2;  // no second axis is tried

    node.flag = 0;
    node.axis = static_cast<uint32_t>(axis);
    node.data[0] = node.data[1] = 0;  // filled in when the children are created
    nodes.push_back(node);
    ++stats.numBranchNodes;
    // The right child is pushed first, so the left child is popped and numbered next.
    work.push_back(BuildTask{mid, right, task.depth + 1, static_cast<int64_t>(index), 1});
    work.push_back(BuildTask{left, mid, task.depth + 1, static_cast<int64_t>(index), 0});
  }
  stats.epsScale = epsScale;
  return true;
}

// Reads the vectors as flat float and index arrays; the static_assert guarantees that each triple
// has no padding.
bool BVHAccel::build(const std::vector<Vec3>& vertices, const std::vector<Vec3i>& triangles, const BVHOptions& opts) {
  static_assert(sizeof(Vec3) == 3 * sizeof(float) && sizeof(Vec3i) == 3 * sizeof(uint32_t), "packed triples");
  return build(reinterpret_cast<const float*>(vertices.data()), reinterpret_cast<const uint32_t*>(triangles.data()),
               triangles.size(), opts);
}

// ---- dump file ----

namespace {

// The bytes are little-endian whatever the host: byte k carries bits 8k to 8k + 7.
void putU32(std::vector<unsigned char>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
void putU64(std::vector<unsigned char>& out, uint64_t v) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
// Stores the float's bit pattern, so the value is read back bit for bit.
void putF32(std::vector<unsigned char>& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  putU32(out, v);
}
// The inverse of putU32.
uint32_t getU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t getU64(const unsigned char* p) {
  return static_cast<uint64_t>(getU32(p)) | static_cast<uint64_t>(getU32(p + 4)) << 32;
}
float getF32(const unsigned char* p) {
  const uint32_t v = getU32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Six floats and four 32-bit words per node.
constexpr size_t kNodeBytes = 40;

// Reads exactly n bytes; false on a short read.
bool readExactly(FILE* f, unsigned char* p, size_t n) { return n == 0 || std::fread(p, 1, n, f) == n; }

// Reports the file, closes the stream and returns false, so each check can end load in one
// statement.
bool invalidFile(const std::string& path, FILE* f) {
  std::fprintf(stderr, "Invalid BVH file: %s\n", path.c_str());
  std::fclose(f);
  return false;
}

}  // namespace

// Writes the node count, each node as 40 little-endian bytes, the index count and the indices. No
// tolerance is written, so load takes it from the root box. The bytes are assembled in memory
// first and then stored through the atomic file, so a failure leaves any earlier file as it was.
bool BVHAccel::dump(const std::string& path) const {
  std::vector<unsigned char> out;
  out.reserve(16 + kNodeBytes * nodes.size() + 4 * indices.size());
  putU64(out, nodes.size());
  for (const BVHNode& n : nodes) {
    for (int a = 0; a < 3; ++a) putF32(out, n.bmin[a]);
    for (int a = 0; a < 3; ++a) putF32(out, n.bmax[a]);
    putU32(out, n.flag);
    putU32(out, n.axis);
    putU32(out, n.data[0]);
    putU32(out, n.data[1]);
  }
  putU64(out, indices.size());
  for (uint32_t i : indices) putU32(out, i);

  AtomicFile f;
  if (!atomicOpen(f, path)) {
    std::fprintf(stderr, "[BVHAccel] Cannot write a file: %s\n", path.c_str());
    return false;
  }
  if (std::fwrite(out.data(), 1, out.size(), f.file) != out.size()) {
    atomicAbort(f);
    std::fprintf(stderr, "[BVHAccel] Cannot write a file: %s\n", path.c_str());
    return false;
  }
  if (!atomicCommit(f)) {
    std::fprintf(stderr, "[BVHAccel] Cannot write a file: %s\n", path.c_str());
    return false;
  }
  return true;
}

bool BVHAccel::load(const std::string& path) {
  FileResult opened;
  FILE* f = openRegularStream(path, &opened);
  if (f == nullptr) {
    if (opened.status == FileStatus::notRegular) reportNotRegular(path, opened);
    std::fprintf(stderr, "Cannot open file: %s\n", path.c_str());
    return false;
  }
  // Every count is checked against the bytes that remain before anything is allocated.
  if (std::fseek(f, 0, SEEK_END) != 0) return invalidFile(path, f);
  const long endPos = std::ftell(f);
  if (endPos < 0 || std::fseek(f, 0, SEEK_SET) != 0) return invalidFile(path, f);
  uint64_t remaining = static_cast<uint64_t>(endPos);

  unsigned char word[8];
  if (remaining < 8 || !readExactly(f, word, 8)) return invalidFile(path, f);
  remaining -= 8;
  const uint64_t nodeCount = getU64(word);
  // A count larger than the rest of the file could hold is rejected before anything is allocated.
  // The second bound keeps node numbers within the 32-bit child fields.
  if (nodeCount > (remaining / kNodeBytes) || nodeCount > 0xFFFFFFFFull) return invalidFile(path, f);
  std::vector<unsigned char> bytes(static_cast<size_t>(nodeCount) * kNodeBytes);
  if (!readExactly(f, bytes.data(), bytes.size())) return invalidFile(path, f);
  remaining -= bytes.size();
  std::vector<BVHNode> newNodes(static_cast<size_t>(nodeCount));
  for (size_t i = 0; i < newNodes.size(); ++i) {
    const unsigned char* p = bytes.data() + i * kNodeBytes;
    BVHNode& n = newNodes[i];
    for (int a = 0; a < 3; ++a) n.bmin[a] = getF32(p + 4 * a);
    for (int a = 0; a < 3; ++a) n.bmax[a] = getF32(p + 12 + 4 * a);
    n.flag = getU32(p + 24);
    n.axis = getU32(p + 28);
    n.data[0] = getU32(p + 32);
    n.data[1] = getU32(p + 36);
  }

  if (remaining < 8 || !readExactly(f, word, 8)) return invalidFile(path, f);
  remaining -= 8;
  const uint64_t indexCount = getU64(word);
  // The same check for the index list: four bytes per entry must remain.
  if (indexCount > remaining / 4) return invalidFile(path, f);
  bytes.resize(static_cast<size_t>(indexCount) * 4);
  if (!readExactly(f, bytes.data(), bytes.size())) return invalidFile(path, f);
  remaining -= bytes.size();
  std::vector<uint32_t> newIndices(static_cast<size_t>(indexCount));
  for (size_t i = 0; i < newIndices.size(); ++i) newIndices[i] = getU32(bytes.data() + 4 * i);

  // Files of an earlier version end with 4 more bytes, the tree's tolerance.
  float newEps = 1.0f;
  bool epsRead = false;
  // Exactly four bytes left means a stored tolerance; any other remainder except zero is rejected.
  if (remaining == 4) {
    if (!readExactly(f, word, 4)) return invalidFile(path, f);
    newEps = getF32(word);
    epsRead = true;
    if (!(std::isfinite(newEps) && newEps >= 0.0f)) return invalidFile(path, f);
  } else if (remaining != 0) {
    return invalidFile(path, f);
  }

  // The tree: every node reached exactly once from the root, children after their parent, leaf
  // ranges inside the index list and covering it once, every triangle id once.
  BVHStatistics newStats;
  if (nodeCount == 0) {
    if (indexCount != 0) return invalidFile(path, f);
  } else {
    std::vector<unsigned char> reached(newNodes.size(), 0);
    std::vector<unsigned char> covered(newIndices.size(), 0);
    // A depth-first walk from node 0 that carries each node's depth for the statistics.
    std::vector<std::pair<uint32_t, int32_t>> work{{0u, 0}};
    reached[0] = 1;
    while (!work.empty()) {
      const uint32_t at = work.back().first;
      const int32_t depth = work.back().second;
      work.pop_back();
      newStats.maxTreeDepth = std::max(newStats.maxTreeDepth, depth);
      const BVHNode& n = newNodes[at];
      if (n.flag == 1) {
        const uint64_t first = n.data[1];
        const uint64_t count = n.data[0];
        // first + count is summed in 64 bits, so two large 32-bit fields cannot wrap around and
        // pass the check.
        if (first + count > indexCount) return invalidFile(path, f);
        for (uint64_t k = first; k < first + count; ++k) {
          if (covered[k]) return invalidFile(path, f);
          covered[k] = 1;
        }
        ++newStats.numLeafNodes;
      } else if (n.flag == 0) {
        if (n.axis > 2) return invalidFile(path, f);
        for (int side = 0; side < 2; ++side) {
          const uint32_t child = n.data[side];
          // Requiring a child number above its parent's rules out cycles, and the reached flags
          // reject a node with two parents.
          if (child <= at || child >= nodeCount || reached[child]) return invalidFile(path, f);
          reached[child] = 1;
          work.push_back({child, depth + 1});
        }
        ++newStats.numBranchNodes;
      } else {
        return invalidFile(path, f);
      }
    }
    // Each node is counted once when popped, so this equality means no node was left unreachable.
    if (static_cast<uint64_t>(newStats.numLeafNodes) + newStats.numBranchNodes != nodeCount) {
      return invalidFile(path, f);
    }
    // Together with the duplicate check above, every index entry belongs to exactly one leaf.
    if (std::find(covered.begin(), covered.end(), 0) != covered.end()) return invalidFile(path, f);
    std::vector<unsigned char> seen(newIndices.size(), 0);
    for (uint32_t id : newIndices) {
      // indices must be a permutation of 0 to indexCount - 1, so each triangle id appears once.
      if (id >= indexCount || seen[id]) return invalidFile(path, f);
      seen[id] = 1;
    }
    if (!epsRead) {
      // The file carries no tolerance: the root box's largest extent stands in for the scene extent.
      newEps = 0.0f;
      // The largest extent of the root box; a file with no nodes keeps 1.
      for (int a = 0; a < 3; ++a) newEps = std::max(newEps, std::fabs(newNodes[0].bmax[a] - newNodes[0].bmin[a]));
      if (!std::isfinite(newEps)) return invalidFile(path, f);
    }
  }
  std::fclose(f);

  // The object is changed only after every check, so a rejected file leaves the previous tree in
  // place. bboxes is cleared because its boxes belong to the old triangles.
  nodes.swap(newNodes);
  indices.swap(newIndices);
  bboxes.clear();
  epsScale = newEps;
  newStats.epsScale = newEps;
  stats = newStats;
  return true;
}
