/*
 * Builds a synthetic body from closed-form data and writes it as two text files. A fixed 24-joint
 * skeleton, given by rest positions and parents, is paired with a mesh of tubes. bodyTubes lists
 * each part as elliptic sections along an axis, and addTube turns each tube into rings, caps and
 * triangles, giving every vertex skin weights from bands between joints and a clothing class.
 * makeSampleBody gathers all tubes into one shared vertex list, packs the weights into a
 * joints-by-vertices array and colours each vertex by its class. writeSampleBody writes the OBJ
 * first, then the skin file that names it.
 */
#include "tools/samplebody/sample_body.h"

#include <cmath>
#include <cstdio>

#include "kernel/atomic_file.h"

namespace {

constexpr int kJoints = 24;
constexpr float kPi = 3.14159265358979f;

// Rest positions (metres): pelvis at hip height, feet on the floor y = 0, arms stretched sideways.
const float kJointPositions[kJoints][3] = {{0.0f, 0.93f, 0.0f},       // 0 Pelvis
                                           {0.08f, 0.84f, -0.005f},   // 1 L_Hip
                                           {-0.08f, 0.84f, -0.005f},  // 2 R_Hip
                                           {0.0f, 1.03f, -0.02f},     // 3 Spine1
                                           {0.09f, 0.47f, 0.0f},      // 4 L_Knee
                                           {-0.09f, 0.47f, 0.0f},     // 5 R_Knee
                                           {0.0f, 1.15f, -0.01f},     // 6 Spine2
                                           {0.09f, 0.08f, -0.03f},    // 7 L_Ankle
                                           {-0.09f, 0.08f, -0.03f},   // 8 R_Ankle
                                           {0.0f, 1.25f, -0.01f},     // 9 Spine3
                                           {0.10f, 0.02f, 0.09f},     // 10 L_Foot
                                           {-0.10f, 0.02f, 0.09f},    // 11 R_Foot
                                           {0.0f, 1.44f, -0.02f},     // 12 Neck
                                           {0.07f, 1.36f, -0.01f},    // 13 L_Collar
                                           {-0.07f, 1.36f, -0.01f},   // 14 R_Collar
                                           {0.0f, 1.53f, 0.0f},       // 15 Head
                                           {0.19f, 1.39f, -0.02f},    // 16 L_Shoulder
                                           {-0.19f, 1.39f, -0.02f},   // 17 R_Shoulder
                                           {0.45f, 1.39f, -0.03f},    // 18 L_Elbow
                                           {-0.45f, 1.39f, -0.03f},   // 19 R_Elbow
                                           {0.70f, 1.39f, -0.03f},    // 20 L_Wrist
                                           {-0.70f, 1.39f, -0.03f},   // 21 R_Wrist
                                           {0.78f, 1.39f, -0.03f},    // 22 L_Hand
                                           {-0.78f, 1.39f, -0.03f}};  // 23 R_Hand

// Every parent index is smaller than its child's, so walking the joints in index order reaches
// each parent before its children.
const int kParents[kJoints] = {-1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21};

// One cross-section of a tube: an ellipse around centre with radius ra along the tube's first
// frame vector and rb along the second.
struct Section {
  Vec3 centre;
  float ra, rb;
};

// A closed tube: sections along the axis, rounded end caps, and the skin-weight bands along the
// axis. Band i belongs to bandJoints[i]; band i ends (band i + 1 starts) at the axis coordinate
// of joint boundaryJoints[i], blended over +- blend.
struct TubeSpec {
  Vec3 axis;   // unit direction along which the sections are ordered
  Vec3 frame;  // unit vector perpendicular to axis; the second frame vector is axis x frame
  std::vector<Section> sections;
  // Each cap is a quarter ellipse reaching this far past its end section, with radii shrinking to
  // zero at the pole.
  float capStart, capEnd;  // axial lengths of the two caps
  int around;              // vertices per ring
  float spacing;           // largest distance between rings along the body
  int capRings;            // rings per cap, the pole not counted
  // One entry more than boundaryJoints; a joint may own several bands only through the += in
  // bandWeights.
  std::vector<int> bandJoints;
  // Entry i is the joint whose position along the axis separates band i from band i + 1; the
  // boundaries must rise along the axis.
  std::vector<int> boundaryJoints;
  // Half-width of each transition, in metres along the axis; weights change only within ±blend of
  // a boundary.
  float blend;
  // Clothing class of a vertex from its rest position, called once per vertex by addTube.
  Clothing (*clothe)(const Vec3& p);
};

Vec3 jointPosition(int j) { return Vec3(kJointPositions[j][0], kJointPositions[j][1], kJointPositions[j][2]); }

float smoothstep01(float t) {
  if (t <= 0.0f) return 0.0f;
  if (t >= 1.0f) return 1.0f;
  // Cubic 3t² − 2t³ with zero slope at both ends; t = 0.5 gives 0.5.
  return t * t * (3.0f - 2.0f * t);
}

// Skin weights of a point of the tube: telescoping differences of smooth steps at the band
// boundaries, so they are non-negative (boundaries lie more than 2 blend apart) and sum to 1.
void bandWeights(const TubeSpec& tube, const Vec3& p, float* row) {
  for (int j = 0; j < kJoints; ++j) row[j] = 0.0f;
  // Measured from the world origin, like the boundaries below, so both are comparable.
  const float u = dot(p, tube.axis);
  const size_t bands = tube.bandJoints.size();
  float previous = 1.0f;
  for (size_t i = 0; i < bands; ++i) {
    float next = 0.0f;
    if (i + 1 < bands) {
      const float bound = dot(jointPosition(tube.boundaryJoints[i]), tube.axis);
      // next is the share already held by later bands: 0 below bound − blend, 1 above bound +
      // blend. Torso example: at u = 1.03 (joint 3) with blend 0.03, next = 0.5, so joints 0 and 3
      // get 0.5 each.
      next = smoothstep01((u - (bound - tube.blend)) / (2.0f * tube.blend));
    }
    // The differences telescope to 1 − 0, so the row always sums to 1; the last band keeps
    // whatever previous holds.
    row[tube.bandJoints[i]] += previous - next;
    previous = next;
  }
}

struct Ring {
  Vec3 centre;
  float ra, rb;
};

// Appends the tube's vertices, triangles, weights and clothing to the body under construction.
void addTube(const TubeSpec& tube, std::vector<Vec3>& vertices, std::vector<Vec3i>& triangles,
             std::vector<float>& weights, std::vector<Clothing>& clothing) {
  const Vec3 a = tube.frame;
  // b completes the frame (axis, a, b) that the triangle winding below depends on.
  const Vec3 b = cross(tube.axis, a);
  std::vector<Ring> rings;
  const Section& first = tube.sections.front();
  const Section& last = tube.sections.back();
  // Start cap from near the pole down to the first section (exclusive).
  for (int k = tube.capRings; k >= 1; --k) {
    // phi runs from just under 90° down toward 0, so these rings move from near the pole to just
    // before the first section; capRings 4 gives 72°, 54°, 36° and 18°.
    const float phi = 0.5f * kPi * static_cast<float>(k) / static_cast<float>(tube.capRings + 1);
    rings.push_back({first.centre - tube.axis * (tube.capStart * std::sin(phi)), first.ra * std::cos(phi),
                     first.rb * std::cos(phi)});
  }
  for (size_t s = 0; s + 1 < tube.sections.size(); ++s) {
    const Section& s0 = tube.sections[s];
    const Section& s1 = tube.sections[s + 1];
    // Enough equal steps that rings lie at most spacing apart. Example: torso sections 0.06 apart
    // with spacing 0.016 give ceil(3.75) = 4. Each segment stops short of s1, which the next
    // segment or the line after the loop supplies, so no ring is repeated.
    const int steps = std::max(1, static_cast<int>(std::ceil(norm(s1.centre - s0.centre) / tube.spacing)));
    for (int i = 0; i < steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(steps);
      rings.push_back(
          {s0.centre * (1.0f - t) + s1.centre * t, s0.ra * (1.0f - t) + s1.ra * t, s0.rb * (1.0f - t) + s1.rb * t});
    }
  }
  // With a single section, as for the head, this is the only ring between the caps.
  rings.push_back({last.centre, last.ra, last.rb});
  for (int k = 1; k <= tube.capRings; ++k) {
    // Mirrors the start cap: phi rises, so the rings shrink toward the end pole.
    const float phi = 0.5f * kPi * static_cast<float>(k) / static_cast<float>(tube.capRings + 1);
    rings.push_back(
        {last.centre + tube.axis * (tube.capEnd * std::sin(phi)), last.ra * std::cos(phi), last.rb * std::cos(phi)});
  }

  // Offset of this tube's vertices in the shared list, so the triangle indices address the whole
  // body.
  const int base = static_cast<int>(vertices.size());
  const int n = tube.around;
  // Keeps vertices, weight rows of kJoints floats and clothing in step, so vertex i's weights
  // start at i · kJoints.
  auto addVertex = [&](const Vec3& p) {
    vertices.push_back(p);
    const size_t row = weights.size();
    weights.resize(row + kJoints);
    bandWeights(tube, p, weights.data() + row);
    clothing.push_back(tube.clothe(p));
  };
  // Vertex order is the start pole, then n vertices per ring in ring order, then the end pole;
  // at() and endPole rely on it.
  addVertex(first.centre - tube.axis * tube.capStart);  // start pole
  for (const Ring& ring : rings)
    for (int k = 0; k < n; ++k) {
      const float theta = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(n);
      addVertex(ring.centre + a * (ring.ra * std::cos(theta)) + b * (ring.rb * std::sin(theta)));
    }
  addVertex(last.centre + tube.axis * tube.capEnd);  // end pole
  const int ringCount = static_cast<int>(rings.size());
  const int endPole = base + 1 + ringCount * n;
  // k % n maps k = n back to 0, closing each ring's seam.
  auto at = [&](int ring, int k) { return base + 1 + ring * n + (k % n); };
  // Orientation: with b = axis x a, (ring i, k), (i, k + 1), (i + 1, k) turns counter-clockwise
  // seen from outside.
  for (int k = 0; k < n; ++k) triangles.push_back(Vec3i(at(0, k + 1), at(0, k), base));
  for (int r = 0; r + 1 < ringCount; ++r)
    for (int k = 0; k < n; ++k) {
      // Each quad between rings r and r + 1 is split along the diagonal from (r, k + 1) to (r + 1,
      // k).
      triangles.push_back(Vec3i(at(r, k), at(r, k + 1), at(r + 1, k)));
      triangles.push_back(Vec3i(at(r, k + 1), at(r + 1, k + 1), at(r + 1, k)));
    }
  for (int k = 0; k < n; ++k) triangles.push_back(Vec3i(at(ringCount - 1, k), at(ringCount - 1, k + 1), endPole));
}

// The boundaries are world positions in metres of the rest pose; a torso vertex at y = 0.97 is
// already shirt.
Clothing clotheTorso(const Vec3& p) { return p[1] >= 0.97f ? Clothing::shirt : Clothing::trousers; }
Clothing clotheNeck(const Vec3&) { return Clothing::skin; }
Clothing clotheHead(const Vec3& p) {
  // Hair covers everything above 1.67 and, at the back (z < −0.03), reaches down to 1.58.
  return (p[1] > 1.67f || (p[2] < -0.03f && p[1] > 1.58f)) ? Clothing::hair : Clothing::skin;
}
// The sleeve ends at |x| = 0.38, short of the elbow at 0.45.
Clothing clotheArm(const Vec3& p) { return std::fabs(p[0]) < 0.38f ? Clothing::shirt : Clothing::skin; }
Clothing clotheHand(const Vec3&) { return Clothing::skin; }
Clothing clotheLeg(const Vec3& p) { return p[1] > 0.12f ? Clothing::trousers : Clothing::shoes; }
Clothing clotheFoot(const Vec3&) { return Clothing::shoes; }

// The tubes of the body; side is +1 for the left limbs, -1 for the right ones.
std::vector<TubeSpec> bodyTubes() {
  std::vector<TubeSpec> tubes;
  const Vec3 x(1.0f, 0.0f, 0.0f), y(0.0f, 1.0f, 0.0f), z(0.0f, 0.0f, 1.0f);
  // Field order is axis, frame, sections, capStart, capEnd, around, spacing, capRings, bandJoints,
  // boundaryJoints, blend, clothe; here ra spans the width along x and rb the depth along −z.
  tubes.push_back({y,
                   x,
                   {{Vec3(0.0f, 0.80f, 0.0f), 0.135f, 0.100f},
                    {Vec3(0.0f, 0.86f, 0.0f), 0.165f, 0.115f},
                    {Vec3(0.0f, 0.95f, 0.0f), 0.160f, 0.110f},
                    {Vec3(0.0f, 1.05f, -0.005f), 0.140f, 0.100f},
                    {Vec3(0.0f, 1.15f, -0.005f), 0.150f, 0.105f},
                    {Vec3(0.0f, 1.28f, -0.005f), 0.170f, 0.115f},
                    {Vec3(0.0f, 1.38f, -0.01f), 0.185f, 0.105f},
                    {Vec3(0.0f, 1.43f, -0.01f), 0.170f, 0.090f}},
                   0.06f,
                   0.05f,
                   32,
                   0.016f,
                   4,
                   {0, 3, 6, 9},
                   {3, 6, 9},
                   0.03f,
                   clotheTorso});
  // Starts at 1.38, below the torso's top section at 1.43, so the two closed tubes overlap rather
  // than join.
  tubes.push_back({y,
                   x,
                   {{Vec3(0.0f, 1.38f, -0.02f), 0.055f, 0.055f}, {Vec3(0.0f, 1.56f, -0.01f), 0.050f, 0.050f}},
                   0.02f,
                   0.02f,
                   20,
                   0.015f,
                   2,
                   {9, 12, 15},
                   {12, 15},
                   0.02f,
                   clotheNeck});
  // One section with 0.11-metre caps of 11 rings each gives a rounded head from y 1.52 to 1.74.
  tubes.push_back({y,
                   x,
                   {{Vec3(0.0f, 1.63f, 0.015f), 0.078f, 0.095f}},
                   0.11f,
                   0.11f,
                   30,
                   0.015f,
                   11,
                   {12, 15},
                   {15},
                   0.02f,
                   clotheHead});
  // side mirrors x so one spec serves both limbs, and left picks the L_ joints of the table.
  for (float side : {1.0f, -1.0f}) {
    const bool left = side > 0.0f;
    const Vec3 along = x * side;
    tubes.push_back({along,
                     y,
                     {{Vec3(0.12f * side, 1.385f, -0.02f), 0.050f, 0.050f},
                      {Vec3(0.19f * side, 1.39f, -0.02f), 0.052f, 0.052f},
                      {Vec3(0.30f * side, 1.39f, -0.025f), 0.045f, 0.045f},
                      {Vec3(0.45f * side, 1.39f, -0.03f), 0.036f, 0.038f},
                      {Vec3(0.58f * side, 1.39f, -0.03f), 0.035f, 0.040f},
                      {Vec3(0.70f * side, 1.39f, -0.03f), 0.024f, 0.032f}},
                     0.04f,
                     0.02f,
                     18,
                     0.02f,
                     3,
                     {left ? 13 : 14, left ? 16 : 17, left ? 18 : 19, left ? 20 : 21},
                     {left ? 16 : 17, left ? 18 : 19, left ? 20 : 21},
                     0.03f,
                     clotheArm});
    tubes.push_back({along,
                     y,
                     {{Vec3(0.70f * side, 1.39f, -0.03f), 0.020f, 0.038f},
                      {Vec3(0.78f * side, 1.39f, -0.03f), 0.018f, 0.045f},
                      {Vec3(0.84f * side, 1.39f, -0.03f), 0.012f, 0.040f}},
                     0.01f,
                     0.03f,
                     16,
                     0.012f,
                     3,
                     {left ? 20 : 21, left ? 22 : 23},
                     {left ? 22 : 23},
                     0.015f,
                     clotheHand});
    // The axis is −y, so the axial coordinate grows from hip to ankle and the boundary joints 1, 4
    // and 7 rise along it as bandWeights needs.
    tubes.push_back({-y,
                     x,
                     {{Vec3(0.080f * side, 0.90f, 0.0f), 0.075f, 0.080f},
                      {Vec3(0.082f * side, 0.80f, 0.0f), 0.072f, 0.078f},
                      {Vec3(0.086f * side, 0.62f, 0.0f), 0.060f, 0.062f},
                      {Vec3(0.090f * side, 0.47f, 0.005f), 0.048f, 0.050f},
                      {Vec3(0.090f * side, 0.35f, -0.005f), 0.050f, 0.055f},
                      {Vec3(0.090f * side, 0.18f, -0.02f), 0.036f, 0.038f},
                      {Vec3(0.090f * side, 0.09f, -0.03f), 0.032f, 0.034f}},
                     0.05f,
                     0.035f,
                     22,
                     0.026f,
                     3,
                     {0, left ? 1 : 2, left ? 4 : 5, left ? 7 : 8},
                     {left ? 1 : 2, left ? 4 : 5, left ? 7 : 8},
                     0.04f,
                     clotheLeg});
    // The axis runs along +z, from heel to toe.
    tubes.push_back({z,
                     y,
                     {{Vec3(0.10f * side, 0.050f, -0.07f), 0.040f, 0.042f},
                      {Vec3(0.10f * side, 0.040f, 0.03f), 0.035f, 0.048f},
                      {Vec3(0.10f * side, 0.032f, 0.14f), 0.025f, 0.050f}},
                     0.03f,
                     0.035f,
                     18,
                     0.018f,
                     3,
                     {left ? 7 : 8, left ? 10 : 11},
                     {left ? 10 : 11},
                     0.02f,
                     clotheFoot});
  }
  return tubes;
}

}  // namespace

Vec3 sampleClothingColor(Clothing c) {
  switch (c) {
    case Clothing::skin:
      return Vec3(0.87f, 0.68f, 0.56f);
    case Clothing::hair:
      return Vec3(0.12f, 0.08f, 0.05f);
    case Clothing::shirt:
      return Vec3(0.15f, 0.35f, 0.70f);
    case Clothing::trousers:
      return Vec3(0.25f, 0.25f, 0.30f);
    case Clothing::shoes:
      return Vec3(0.70f, 0.15f, 0.10f);
  }
  // Reached only for a value outside the five named classes.
  return Vec3(0.5f, 0.5f, 0.5f);
}

SampleBody makeSampleBody() {
  SampleBody body;
  for (int j = 0; j < kJoints; ++j) {
    body.jointPositions.push_back(jointPosition(j));
    body.parents.push_back(kParents[j]);
  }
  std::vector<float> weights;
  // All tubes append to shared lists, so the weights vector gains one row of kJoints floats per
  // vertex.
  for (const TubeSpec& tube : bodyTubes()) addTube(tube, body.vertices, body.triangles, weights, body.clothing);
  const int n = static_cast<int>(body.vertices.size());
  // Entry (j, v) is joint j's weight on vertex v, as writeSkin reads it back.
  body.weights = Array2D<float>(kJoints, n);
  for (int i = 0; i < kJoints * n; ++i) body.weights[i] = weights[i];
  for (Clothing c : body.clothing) body.colors.push_back(sampleClothingColor(c));
  return body;
}

namespace {

bool writeObj(const SampleBody& body, const std::string& path) {
  AtomicFile f;
  if (!atomicOpen(f, path)) return false;
  bool ok = std::fprintf(f.file, "# synthetic adult body, metres, y up, facing +z\n") > 0;
  for (size_t i = 0; ok && i < body.vertices.size(); ++i) {
    const Vec3& p = body.vertices[i];
    const Vec3& c = body.colors[i];
    // Six numbers per vertex: the position, then the colour.
    ok = std::fprintf(f.file, "v %.6f %.6f %.6f %.4f %.4f %.4f\n", p[0], p[1], p[2], c[0], c[1], c[2]) > 0;
  }
  for (size_t i = 0; ok && i < body.triangles.size(); ++i) {
    const Vec3i& t = body.triangles[i];
    // OBJ indices count from 1.
    ok = std::fprintf(f.file, "f %d %d %d\n", t[0] + 1, t[1] + 1, t[2] + 1) > 0;
  }
  if (!ok) {
    atomicAbort(f);
    return false;
  }
  return atomicCommit(f);
}

bool writeSkin(const SampleBody& body, const std::string& path, const std::string& meshName) {
  AtomicFile f;
  if (!atomicOpen(f, path)) return false;
  // Header: the mesh's file name, then the joint count.
  bool ok = std::fprintf(f.file, "%s\n%d\n", meshName.c_str(), kJoints) > 0;
  for (int j = 0; ok && j < kJoints; ++j) {
    const int parent = body.parents[j];
    // The root keeps its absolute position; L_Hip, for example, stores (0.08, −0.09, −0.005)
    // relative to the pelvis.
    const Vec3 offset = parent < 0 ? body.jointPositions[j] : body.jointPositions[j] - body.jointPositions[parent];
    ok = std::fprintf(f.file, "%.6f %.6f %.6f %d\n", offset[0], offset[1], offset[2], parent) > 0;
  }
  for (int v = 0; ok && v < body.weights.height; ++v)
    for (int j = 0; ok && j < kJoints; ++j) {
      const float w = body.weights(j, v);
      // Zeros are written as a bare 0 and others with %.6g, with a space between entries and a
      // newline after the 24th.
      ok = (w == 0.0f ? std::fprintf(f.file, "0%c", j + 1 < kJoints ? ' ' : '\n')
                      : std::fprintf(f.file, "%.6g%c", w, j + 1 < kJoints ? ' ' : '\n')) > 0;
    }
  if (!ok) {
    atomicAbort(f);
    return false;
  }
  return atomicCommit(f);
}

}  // namespace

bool writeSampleBody(const SampleBody& body, const std::string& folder, const std::string& name) {
  // An empty folder means the current directory, with no leading slash.
  const std::string base = folder.empty() ? name : folder + "/" + name;
  // The OBJ comes first, so the skin file is written only when the mesh it names was stored.
  if (!writeObj(body, base + ".obj")) {
    std::printf("%s.obj was not stored!\n", base.c_str());
    return false;
  }
  // The skin names the mesh by its bare file name, not by path.
  if (!writeSkin(body, base + ".skin", name + ".obj")) {
    std::printf("%s.skin was not stored!\n", base.c_str());
    return false;
  }
  return true;
}
