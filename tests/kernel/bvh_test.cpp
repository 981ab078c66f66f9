/*
 * Tests BVHAccel building, its statistics, the bounding-box and SAH helpers, and the dump/load
 * file format. checkStructure is the shared invariant check run after builds: pre-order numbering
 * with the left child right after its parent, boxes that nest and contain their triangles, every
 * triangle placed exactly once, and statistics that match the walk. The file tests read raw bytes
 * to check the layout, then write truncated and edited copies and expect load to refuse each one
 * while leaving the tree it already held unchanged.
 */
#include "kernel/bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/common/temp_dir.h"
#include "tests/kernel/bvh_test_meshes.h"

namespace {

BVHAccel buildOver(const TestMesh& m, const BVHOptions& opts = BVHOptions()) {
  BVHAccel bvh;
  EXPECT_TRUE(bvh.build(m.vertices, m.triangles, opts));
  return bvh;
}

// Walks the tree and checks pre-order numbering, boxes that hold their triangles, leaf sizes,
// each triangle exactly once and the statistics. Returns the deepest depth found.
int checkStructure(const BVHAccel& bvh, const TestMesh& m, size_t maxLeaf) {
  // bvh.indices must be a permutation of the triangle ids: each id in range and seen once.
  const size_t n = m.triangles.size();
  EXPECT_EQ(bvh.indices.size(), n);
  std::vector<int> seen(n, 0);
  for (uint32_t id : bvh.indices) {
    EXPECT_LT(id, n);
    if (id < n) ++seen[id];
  }
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "triangle " << i;

  int leaves = 0, branches = 0, deepest = 0;
  size_t next = 0;  // the pre-order number the next visited node must have
  std::vector<unsigned char> covered(n, 0);
  struct Item {
    uint32_t node;
    int depth;
  };
  // An explicit stack rather than recursion. The right child is pushed before the left so the left
  // pops first, which is the visit order pre-order numbering requires.
  std::vector<Item> work{{0, 0}};
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    EXPECT_EQ(it.node, next) << "nodes are not in pre-order";
    ++next;
    deepest = std::max(deepest, it.depth);
    const BVHNode& node = bvh.nodes[it.node];
    if (node.flag == 1) {
      ++leaves;
      EXPECT_GE(node.data[0], 1u);
      // Leaves at the depth limit may exceed maxLeaf, as when a maxTreeDepth of 0 puts all 100
      // triangles in the root leaf.
      if (it.depth < bvh.options.maxTreeDepth) {
        EXPECT_LE(node.data[0], maxLeaf);
      }
      for (uint32_t k = 0; k < node.data[0]; ++k) {
        const uint32_t pos = node.data[1] + k;
        // Leaf ranges of the index list must not overlap.
        EXPECT_FALSE(covered[pos]);
        covered[pos] = 1;
        const Vec3i& t = m.triangles[bvh.indices[pos]];
        for (int c = 0; c < 3; ++c) {
          for (int a = 0; a < 3; ++a) {
            EXPECT_LE(node.bmin[a], m.vertices[t.e[c]].e[a]);
            EXPECT_GE(node.bmax[a], m.vertices[t.e[c]].e[a]);
          }
        }
      }
    } else {
      ++branches;
      EXPECT_EQ(node.flag, 0u);
      EXPECT_LE(node.axis, 2u);
      EXPECT_EQ(node.data[0], it.node + 1) << "left child follows its parent";
      EXPECT_GT(node.data[1], node.data[0]);
      for (int side = 0; side < 2; ++side) {
        const BVHNode& child = bvh.nodes[node.data[side]];
        for (int a = 0; a < 3; ++a) {
          EXPECT_LE(node.bmin[a], child.bmin[a]);
          EXPECT_GE(node.bmax[a], child.bmax[a]);
        }
      }
      work.push_back({node.data[1], it.depth + 1});
      work.push_back({node.data[0], it.depth + 1});
    }
  }
  // The count of visited nodes must equal the node count, so no node is unreachable.
  EXPECT_EQ(next, bvh.nodes.size());
  EXPECT_EQ(bvh.stats.numLeafNodes, leaves);
  EXPECT_EQ(bvh.stats.numBranchNodes, branches);
  EXPECT_EQ(bvh.stats.maxTreeDepth, deepest);
  return deepest;
}

std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool sameTree(const BVHAccel& a, const BVHAccel& b) {
  // Empty node arrays skip memcmp, whose pointers could then be null; the comparison is byte for
  // byte, padding included.
  return a.nodes.size() == b.nodes.size() && a.indices == b.indices &&
         (a.nodes.empty() || std::memcmp(a.nodes.data(), b.nodes.data(), a.nodes.size() * sizeof(BVHNode)) == 0);
}

}  // namespace

struct StructureCase {
  const char* name;
  TestMesh mesh;
};

TEST(BvhBuild, StructureOnRandomAndDegenerateMeshes) {
  const StructureCase cases[] = {
      {"random", randomTriangles(3000, 0.02f, 1)},
      {"large triangles", randomTriangles(500, 0.5f, 2)},
      {"same centroid", sameCentroidTriangles(1000, 3)},
      {"slivers", sliverTriangles(1000, 4)},
      {"sphere", uvSphere(1.0f, 40, 60, Vec3(0.0f, 0.0f, 0.0f))},
  };
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BVHAccel bvh = buildOver(c.mesh);
    // Three is the largest leaf the default options are expected to produce on these meshes.
    checkStructure(bvh, c.mesh, 3);
    BVHOptions cached;
    cached.cacheTriangleBoxes = true;
    const BVHAccel withBoxes = buildOver(c.mesh, cached);
    // With cacheTriangleBoxes set, one box is kept per triangle.
    EXPECT_EQ(withBoxes.bboxes.size(), c.mesh.triangles.size());
    checkStructure(withBoxes, c.mesh, 3);
  }
}

TEST(BvhBuild, SmallTrees) {
  const TestMesh one = randomTriangles(1, 0.1f, 5);
  BVHAccel bvh = buildOver(one);
  ASSERT_EQ(bvh.nodes.size(), 1u);
  EXPECT_EQ(bvh.nodes[0].flag, 1u);
  EXPECT_EQ(bvh.nodes[0].data[0], 1u);
  // A single triangle becomes one leaf holding count 1 from position 0.
  EXPECT_EQ(bvh.nodes[0].data[1], 0u);

  const TestMesh four = randomTriangles(4, 0.1f, 6);
  bvh = buildOver(four);
  EXPECT_EQ(bvh.nodes[0].flag, 0u) << "4 is not below minLeafTriangles";
  checkStructure(bvh, four, 3);

  BVHOptions flat;
  // A depth limit of 0 stops splitting at the root, so all triangles land in one leaf.
  flat.maxTreeDepth = 0;
  const TestMesh many = randomTriangles(100, 0.1f, 7);
  bvh = buildOver(many, flat);
  ASSERT_EQ(bvh.nodes.size(), 1u);
  EXPECT_EQ(bvh.nodes[0].data[0], 100u);
  EXPECT_EQ(bvh.stats.numLeafNodes, 1);
  EXPECT_EQ(bvh.stats.numBranchNodes, 0);

  // minLeafTriangles below 2 would try to split single triangles: those stay leaves.
  BVHOptions tiny;
  tiny.minLeafTriangles = 1;
  bvh = buildOver(many, tiny);
  checkStructure(bvh, many, 1);
  // A negative minimum and a bin size of 0 must still build, with every leaf holding one triangle.
  tiny.minLeafTriangles = -5;
  tiny.binSize = 0;
  bvh = buildOver(many, tiny);
  checkStructure(bvh, many, 1);
}

TEST(BvhBuild, SameCentroidSplitsAtHalfWithoutReordering) {
  const TestMesh m = sameCentroidTriangles(64, 8);
  const BVHAccel bvh = buildOver(m);
  // Identical centroids leave nothing to sort, so the index list stays the identity.
  for (size_t i = 0; i < bvh.indices.size(); ++i) EXPECT_EQ(bvh.indices[i], i);
  // 64 -> 32 -> 16 -> 8 -> 4 -> 2: depth 5, 32 leaves of two.
  EXPECT_EQ(bvh.stats.maxTreeDepth, 5);
  EXPECT_EQ(bvh.stats.numLeafNodes, 32);
}

TEST(BvhBuild, EpsScaleIsWidenedSceneExtent) {
  TestMesh m;
  addTriangle(m, Vec3(0.0f, 0.0f, 0.0f), Vec3(2.0f, 0.0f, 0.0f), Vec3(0.0f, 0.5f, 0.25f));
  addTriangle(m, Vec3(1.0f, 1.0f, 1.0f), Vec3(1.5f, 0.2f, 0.0f), Vec3(0.0f, 0.0f, 0.5f));
  const BVHAccel bvh = buildOver(m);
  const float eps = 0x1p-23f;
  // The x extent, 0 to 2, is the largest. Each bound is widened by 2^-23 before subtracting,
  // giving 2 + 2 * 2^-23.
  EXPECT_EQ(bvh.epsScale, (2.0f + eps) - (0.0f - eps));
  EXPECT_EQ(bvh.stats.epsScale, bvh.epsScale);
  // The test expects buildSecs to be 0 after a build.
  EXPECT_EQ(bvh.stats.buildSecs, 0.0);
}

TEST(BvhBuild, ParallelSceneBoxEqualsSerial) {
  const TestMesh m = randomTriangles(140000, 0.01f, 9);
  std::vector<uint32_t> ids(m.triangles.size());
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<uint32_t>(i);
  for (float scale : {1.0f, 3.5f}) {
    const BBox serial = computeBoundingBox(flatVertices(m), flatTriangles(m), ids.data(), 0, ids.size(), scale);
    const BBox parallel =
        computeBoundingBoxParallel(flatVertices(m), flatTriangles(m), ids.data(), 0, ids.size(), scale);
    // Serial and parallel boxes must match bit for bit at both scales.
    EXPECT_EQ(std::memcmp(&serial, &parallel, sizeof(BBox)), 0);
  }
  // The build above the threshold uses the parallel pass.
  const BVHAccel a = buildOver(m);
  checkStructure(a, m, 3);
}

TEST(BvhBuild, SahHelpers) {
  BBox box;
  for (int a = 0; a < 3; ++a) {
    box.bmin[a] = 0.0f;
    box.bmax[a] = static_cast<float>(a + 1);
  }
  // A box of 1 x 2 x 3 has faces of 2, 6 and 3, so the area is 2 * 11 = 22.
  EXPECT_EQ(boxSurfaceArea(box), 2.0f * (2.0f + 6.0f + 3.0f));
  // The 3 + 10 term is 3 * 2 * 0.5 plus 5 * 4 * 0.5: each side's count times its area times 0.5.
  EXPECT_FLOAT_EQ(sahCost(3, 2.0f, 5, 4.0f, 0.5f, 0.2f, 0.8f), 0.4f + (3.0f + 10.0f) * 0.8f);

  // Equal costs on x and y choose x; equal costs at two positions choose the first.
  SahBins bins;
  bins.binSize = 4;
  // Every bin count is zero, so all candidate splits cost the same and only the tie rules choose.
  bins.counts.assign(24, 0);
  BBox cube;
  for (int a = 0; a < 3; ++a) {
    cube.bmin[a] = 0.0f;
    cube.bmax[a] = 1.0f;
  }
  float cut[3];
  int axis = -1;
  EXPECT_TRUE(chooseSplitFromBins(cut, &axis, bins, cube, 0, 0.2f, 1.0f));
  EXPECT_EQ(axis, 0);
  EXPECT_EQ(cut[0], 0.125f);
}

TEST(BvhM6, EmptyBuildAndRebuild) {
  BVHAccel bvh;
  const TestMesh m = randomTriangles(500, 0.05f, 10);
  EXPECT_TRUE(bvh.build(m.vertices, m.triangles));
  EXPECT_FALSE(bvh.nodes.empty());

  const TestMesh none;
  // Building over no triangles succeeds and clears nodes and indices.
  EXPECT_TRUE(bvh.build(none.vertices, none.triangles));
  EXPECT_TRUE(bvh.nodes.empty());
  EXPECT_TRUE(bvh.indices.empty());
  Ray ray{{0.5f, 0.5f, -1.0f}, {0.0f, 0.0f, 1.0f}};
  RayHit hit;
  EXPECT_FALSE(bvh.traverse(hit, m.vertices, m.triangles, ray));
  EXPECT_EQ(hit.t, FLT_MAX);
  // With an empty tree, traverse reports t = FLT_MAX and an id of all ones; nearestTriangle
  // returns -1.
  EXPECT_EQ(hit.id, 0xFFFFFFFFu);
  EXPECT_EQ(nearestTriangle(bvh, m.vertices, m.triangles, Vec3(0.5f, 0.5f, 0.5f)), -1);
  RayHitList hits;
  EXPECT_FALSE(bvh.traverseMultiHit(hits, 4, flatVertices(m), flatTriangles(m), ray));

  // A second build replaces the first completely.
  const TestMesh other = randomTriangles(300, 0.05f, 11);
  BVHAccel again;
  again.build(m.vertices, m.triangles);
  again.build(other.vertices, other.triangles);
  const BVHAccel fresh = buildOver(other);
  // A rebuild must leave no trace of the first build: nodes, indices, statistics and epsScale all
  // match a fresh build.
  EXPECT_TRUE(sameTree(again, fresh));
  EXPECT_EQ(again.stats.numLeafNodes, fresh.stats.numLeafNodes);
  EXPECT_EQ(again.stats.maxTreeDepth, fresh.stats.maxTreeDepth);
  EXPECT_EQ(again.epsScale, fresh.epsScale);
  checkStructure(again, other, 3);
}

TEST(BvhDump, RoundTripRestoresTreeAndTolerance) {
  const TestMesh m = randomTriangles(2000, 0.03f, 12);
  const BVHAccel bvh = buildOver(m);
  const TempDir dir("bvh_");
  const std::string path = dir.file("roundtrip.bvh");
  ASSERT_TRUE(bvh.dump(path));
  const std::vector<unsigned char> bytes = readFile(path);
  // Exactly node count, nodes, index count and indices: nothing after the indices.
  ASSERT_EQ(bytes.size(), 16 + 40 * bvh.nodes.size() + 4 * bvh.indices.size());
  // Little-endian layout: node count first, the first node's box minimum right after it, the
  // index count after the nodes and the last index in the last 4 bytes.
  auto u64At = [&](size_t at) {
    uint64_t v = 0;
    // Reads 8 bytes as a little-endian integer, starting from the most significant byte at at + 7.
    for (int k = 7; k >= 0; --k) v = (v << 8) | bytes[at + k];
    return v;
  };
  EXPECT_EQ(u64At(0), bvh.nodes.size());
  EXPECT_EQ(u64At(8 + 40 * bvh.nodes.size()), bvh.indices.size());
  float bmin0;
  std::memcpy(&bmin0, &bytes[8], 4);
  EXPECT_EQ(bmin0, bvh.nodes[0].bmin[0]);
  uint32_t lastIndex;
  std::memcpy(&lastIndex, &bytes[bytes.size() - 4], 4);
  EXPECT_EQ(lastIndex, bvh.indices.back());

  // The file carries no tolerance: the root box's extent stands in for the scene extent.
  BVHAccel loaded;
  ASSERT_TRUE(loaded.load(path));
  EXPECT_TRUE(sameTree(bvh, loaded));
  // Only closeness is required, because load recomputes the tolerance from the root box.
  EXPECT_NEAR(loaded.epsScale, bvh.epsScale, 1e-5f * bvh.epsScale);
  EXPECT_EQ(loaded.stats.maxTreeDepth, bvh.stats.maxTreeDepth);
  EXPECT_EQ(loaded.stats.numLeafNodes, bvh.stats.numLeafNodes);
  EXPECT_EQ(loaded.stats.numBranchNodes, bvh.stats.numBranchNodes);

  // A file of the earlier version (the tolerance in 4 more bytes) still loads, with that tolerance.
  std::vector<unsigned char> earlier = bytes;
  const float eps = 0.75f * bvh.epsScale;
  unsigned char epsBytes[4];
  std::memcpy(epsBytes, &eps, 4);
  earlier.insert(earlier.end(), epsBytes, epsBytes + 4);
  writeFile(path, earlier);
  BVHAccel old;
  ASSERT_TRUE(old.load(path));
  EXPECT_TRUE(sameTree(bvh, old));
  // Four appended bytes are taken as the tolerance exactly as stored.
  EXPECT_EQ(old.epsScale, eps);
  EXPECT_EQ(old.stats.epsScale, eps);
  std::remove(path.c_str());

  // An empty tree round-trips as an empty tree.
  BVHAccel empty;
  ASSERT_TRUE(empty.dump(path));
  BVHAccel target = buildOver(m);
  // Loading an empty tree replaces a tree that was already built.
  ASSERT_TRUE(target.load(path));
  EXPECT_TRUE(target.nodes.empty());
}

TEST(BvhDump, FailuresAreReported) {
  BVHAccel bvh = buildOver(randomTriangles(10, 0.1f, 13));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(bvh.load("/nonexistent-folder/tree.bvh"));
  EXPECT_FALSE(bvh.dump("/nonexistent-folder/tree.bvh"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cannot open file: /nonexistent-folder/tree.bvh\n"), std::string::npos);
  EXPECT_NE(err.find("[BVHAccel] Cannot write a file: /nonexistent-folder/tree.bvh\n"), std::string::npos);
  // The failed load leaves the 10-triangle tree in place.
  EXPECT_EQ(bvh.indices.size(), 10u);
}

// Every prefix of a valid file and a set of hostile edits fail cleanly and leave the tree as it was.
TEST(BvhDump, HostileFilesAreRejected) {
  const TestMesh m = randomTriangles(12, 0.1f, 14);
  const BVHAccel source = buildOver(m);
  const TempDir dir("bvh_");
  const std::string path = dir.file("hostile.bvh");
  ASSERT_TRUE(source.dump(path));
  const std::vector<unsigned char> good = readFile(path);
  const TestMesh other = randomTriangles(20, 0.1f, 15);
  BVHAccel target = buildOver(other);
  const BVHAccel before = buildOver(other);

  auto rejects = [&](const std::vector<unsigned char>& bytes, const char* what) {
    writeFile(path, bytes);
    testing::internal::CaptureStderr();
    const bool ok = target.load(path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << what;
    EXPECT_NE(err.find("Invalid BVH file"), std::string::npos) << what;
    EXPECT_TRUE(sameTree(target, before)) << what;
  };
  // Every strict prefix of the valid file must be refused, including the empty file.
  for (size_t len = 0; len < good.size(); ++len) {
    rejects(std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(len)), "prefix");
  }
  auto edited = [&](size_t offset, uint32_t value) {
    std::vector<unsigned char> b = good;
    // Writes value as 4 little-endian bytes at offset.
    for (int k = 0; k < 4; ++k) b[offset + k] = static_cast<unsigned char>(value >> (8 * k));
    return b;
  };
  // The first node starts at byte 8. The edits below show its layout: boxes in bytes 0 to 23, then
  // the flag at +24, the axis at +28, data[0] at +32 and data[1] at +36.
  const size_t nodes = 8;
  const size_t indexCountAt = 8 + 40 * source.nodes.size();
  const size_t indicesAt = indexCountAt + 8;
  const size_t leaf = [&] {
    for (size_t i = 0; i < source.nodes.size(); ++i)
      if (source.nodes[i].flag == 1) return i;
    return size_t(0);
  }();
  rejects(edited(0, 0xFFFFFFFFu), "huge node count");
  // Setting the upper half of the 8-byte node count makes it far larger than the file can hold.
  rejects(edited(4, 0x10u), "node count beyond the file");
  rejects(edited(indexCountAt, 0x7FFFFFFFu), "huge index count");
  rejects(edited(nodes + 24, 7u), "unknown flag");
  rejects(edited(nodes + 28, 3u), "bad axis");
  // Pointing the root's left child at node 0 makes a cycle.
  rejects(edited(nodes + 32, 0u), "child pointing to the root (cycle)");
  rejects(edited(nodes + 36, static_cast<uint32_t>(source.nodes.size())), "child past the end");
  rejects(edited(nodes + 36, 1u), "both children the same node");
  rejects(edited(nodes + 40 * leaf + 32, 1000u), "leaf count past the indices");
  // A first position near 2^32 would wrap when the leaf's count is added to it.
  rejects(edited(nodes + 40 * leaf + 36, 0xFFFFFFF0u), "leaf first position wrapping");
  // 12 equals the triangle count, one past the highest valid id.
  rejects(edited(indicesAt, 12u), "triangle id out of range");
  // Copying the second index into the first makes one id appear twice.
  rejects(edited(indicesAt, source.indices[1]), "duplicate triangle id");
  // After the indices only the 4-byte tolerance of the earlier version may follow, and it must be usable.
  for (size_t extra : {1, 2, 3, 5, 8}) {
    std::vector<unsigned char> junk = good;
    junk.resize(good.size() + extra, 0);
    rejects(junk, "trailing bytes");
  }
  for (uint32_t bits : {0x7FC00000u, 0x7F800000u, 0xBF800000u}) {
    std::vector<unsigned char> badEps = good;
    for (int k = 0; k < 4; ++k) badEps.push_back(static_cast<unsigned char>(bits >> (8 * k)));
    rejects(badEps, "tolerance not a number, infinite or negative");
  }
  std::vector<unsigned char> noNodes(16, 0);
  // Node count 0 with an index count of 1 and no index bytes following.
  noNodes[8] = 1;  // no nodes but one index
  rejects(noNodes, "indices without nodes");
}
