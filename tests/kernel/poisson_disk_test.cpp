/*
 * Tests Poisson-disk sampling of triangle surfaces: the normal-corrected distance, the spacing and
 * coverage of pruned Montecarlo points, the messages and results of samplePoissonDisk, how a
 * sample count and a radius follow from the surface area, inputs that yield nothing, the pruning
 * options, and output repeated across processes. Test surfaces are built as flat arrays in
 * Surface, then either turned into a SampleMesh to drive the core functions directly or passed to
 * samplePoissonDisk through run, which captures stdout and stderr.
 * SeparateProcessesGiveIdenticalSamples runs this binary twice, filtered to WriteFirstSampling,
 * and compares the two written files with each other and with a sampling made here after
 * reseeding.
 */
#include "kernel/poisson_disk.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kernel/sampler_rng.h"
#include "tests/common/read_file.h"
#include "tests/common/same_bytes.h"
#include "tests/common/temp_dir.h"
#include "tests/kernel/bvh_test_meshes.h"

// Used to hand this process's environment, with POISSON_SAMPLES_OUT replaced, to the spawned
// copies of the binary.
extern char** environ;

namespace {

// Flat input for samplePoissonDisk: one normal per vertex and three vertex indices per triangle.
struct Surface {
  std::vector<Vec3> vertices;
  std::vector<Vec3> normals;
  std::vector<int32_t> triangles;
};

Surface fromTestMesh(const TestMesh& m, const Vec3& centre) {
  Surface s;
  s.vertices = m.vertices;
  // Normals point away from centre, the true normals of a sphere centred there.
  for (const Vec3& v : m.vertices) s.normals.push_back(normalize(v - centre));
  for (const Vec3i& t : m.triangles) {
    for (int k = 0; k < 3; ++k) s.triangles.push_back(t.e[k]);
  }
  return s;
}

Surface sphere(float radius) {
  const Vec3 c(0.1f, 0.2f, 0.3f);
  // The same point is the sphere's centre and the origin of the radial normals.
  return fromTestMesh(uvSphere(radius, 24, 48, c), c);
}

// An axis-aligned box of the given size as 12 triangles on 8 shared corners.
Surface box(float dx, float dy, float dz) {
  Surface s;
  // Bit 0 of i picks x, bit 1 y and bit 2 z, so i = 5 is the corner (dx, 0, dz) with normal (1,
  // -1, 1) / sqrt(3), a blend of the three faces meeting there.
  for (int i = 0; i < 8; ++i) {
    s.vertices.push_back(Vec3((i & 1) ? dx : 0.0f, (i & 2) ? dy : 0.0f, (i & 4) ? dz : 0.0f));
    s.normals.push_back(normalize(Vec3((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f)));
  }
  const int32_t quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& q : quads) {
    // Each quad (q0, q1, q2, q3) splits along its q0-q2 diagonal into two triangles with the
    // quad's corner order.
    const int32_t tris[6] = {q[0], q[1], q[2], q[0], q[2], q[3]};
    s.triangles.insert(s.triangles.end(), tris, tris + 6);
  }
  return s;
}

SampleMesh sampleMeshOf(const Surface& s) {
  SampleMesh m;
  m.fromArrays(s.vertices.data(), s.triangles.data(), static_cast<int32_t>(s.vertices.size()),
               static_cast<int32_t>(s.triangles.size() / 3));
  copyVertexNormals(m, s.normals.data());
  // The box is read by SpacingAndCoverage's bounds check and, for a mesh without area, by
  // radiusForSampleCount, so it is updated once the vertices are in place.
  m.updateBoundingBox();
  return m;
}

struct Result {
  std::vector<Vec3> positions, normals;
  std::string out, err;
};

Result run(float radius, int32_t count, const Surface& s) {
  Result r;
  // samplePoissonDisk reports through stdout and stderr, so both are captured for the tests to
  // compare.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  samplePoissonDisk(radius, count, s.vertices, s.normals, s.triangles, r.positions, r.normals);
  r.err = testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

const double kPi = 3.14159265358979323846;

// Raw bytes of all positions, then all normals, with no header: the file holds 2 * count *
// sizeof(Vec3) bytes, as WriteFirstSampling checks.
void writeSamples(const std::string& path, const Result& r) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(r.positions.data()),
            static_cast<std::streamsize>(r.positions.size() * sizeof(Vec3)));
  out.write(reinterpret_cast<const char*>(r.normals.data()),
            static_cast<std::streamsize>(r.normals.size() * sizeof(Vec3)));
}

}  // namespace

TEST(NormalCorrectedDistance, ChordsAndArcs) {
  const Vec3 n(0.0f, 0.0f, 1.0f);
  // Identical points with the same normal are at distance exactly 0.
  EXPECT_EQ(normalCorrectedDistance(Vec3(1.0f, 2.0f, 3.0f), n, Vec3(1.0f, 2.0f, 3.0f), n), 0.0f);
  // On a plane the normals are perpendicular to the chord: the distance is the chord.
  EXPECT_FLOAT_EQ(normalCorrectedDistance(Vec3(0.0f, 0.0f, 0.0f), n, Vec3(0.3f, 0.4f, 0.0f), n), 0.5f);
  // On a unit circle with radial normals the distance is the arc length.
  for (double theta : {0.05, 0.3, 1.0, 2.0}) {
    const Vec3 a(1.0f, 0.0f, 0.0f);
    const Vec3 b(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta)), 0.0f);
    // The tolerance scales with 1 + theta, so at theta = 2 it is 6e-5.
    EXPECT_NEAR(normalCorrectedDistance(a, a, b, b), theta, 2e-5 * (1.0 + theta)) << theta;
  }
}

// The pruning's guarantees on a sphere, with the core functions driven directly so that the
// Montecarlo points can be checked too: samples are farther apart than r, and every Montecarlo
// point lies within r of a sample.
TEST(PoissonDisk, SpacingAndCoverage) {
  const Surface s = sphere(0.3f);
  const SampleMesh input = sampleMeshOf(s);
  const float r = 0.03f;
  // Straight and normal-corrected distances are each checked on their own pruning of the same
  // points.
  for (bool geodesic : {true, false}) {
    SCOPED_TRACE(geodesic ? "geodesic" : "straight");
    auto distance = [geodesic](const SampleVertex& a, const SampleVertex& b) {
      return geodesic ? normalCorrectedDistance(a.position, a.normal, b.position, b.normal)
                      : norm(a.position - b.position);
    };
    // Reseeding before each pass makes both passes prune the same 11420 Montecarlo points.
    samplerGenerator().setSeed(5489u);
    SampleMesh points;
    montecarloSampling(input, points, 20 * 571);
    ASSERT_EQ(points.vertexCount, 20 * 571);
    PruningParams params;
    params.geodesicDistance = geodesic;
    SampleMesh out;
    prunePoissonDisk(input, out, points, r, params);
    const auto& samples = out.vertices;
    ASSERT_GT(samples.size(), 300u);
    for (size_t i = 0; i < samples.size(); ++i) {
      for (size_t j = i + 1; j < samples.size(); ++j) {
        // Every pair of samples must be strictly farther apart than r; the check is quadratic in
        // the sample count.
        ASSERT_GT(distance(samples[i], samples[j]), r) << i << " " << j;
      }
    }
    for (const SampleVertex& q : points.vertices) {
      bool covered = false;
      for (const SampleVertex& smp : samples) {
        // Written as !(r < d), so a point at distance exactly r counts as covered.
        if (!(r < distance(smp, q))) {
          covered = true;
          break;
        }
      }
      ASSERT_TRUE(covered);
    }
    // Montecarlo points lie on the sphere's triangles: inside the sphere's box.
    for (const SampleVertex& q : points.vertices) {
      for (int a = 0; a < 3; ++a) {
        ASSERT_GE(q.position.e[a], input.box.min.e[a]);
        ASSERT_LE(q.position.e[a], input.box.max.e[a]);
      }
    }
  }
}

TEST(PoissonDisk, TrackerCallOnSphere) {
  const Surface s = sphere(0.3f);
  // A count of 0 leaves the radius 0.03 in charge.
  const Result r = run(0.03f, 0, s);
  ASSERT_GT(r.positions.size(), 300u);
  ASSERT_EQ(r.normals.size(), r.positions.size());
  for (size_t i = 0; i < r.positions.size(); ++i) {
    // Output normals may be shorter than 1 but never longer, up to 1e-5.
    EXPECT_LE(norm(r.normals[i]), 1.0f + 1e-5f) << "normals are blends of unit normals";
    for (size_t j = i + 1; j < r.positions.size(); ++j) {
      ASSERT_GT(normalCorrectedDistance(r.positions[i], r.normals[i], r.positions[j], r.normals[j]), 0.03f);
    }
  }
  const std::string tail = "Sampling created a new mesh of " + std::to_string(r.positions.size()) + " points\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // Earlier messages end without a newline, so stdout is a single line ending in the final report.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  EXPECT_TRUE(r.err.empty());
}

TEST(PoissonDisk, SampleCountFromArea) {
  // A 2 x 3 x 4 box has area 52: 52 / (0.7 pi 0.1^2) = 2364.6 samples, 20 Montecarlo points each.
  const Surface s = box(2.0f, 3.0f, 4.0f);
  // Area 2 (2*3 + 2*4 + 3*4) = 52, expected exactly in float.
  EXPECT_EQ(sampleMeshOf(s).area(), 52.0f);
  // 52 / 0.021991 = 2364.6 truncates to 2364; at 20 Montecarlo points per sample that is 47280.
  const int32_t want = static_cast<int32_t>(52.0 / (0.7 * kPi * 0.01));
  ASSERT_EQ(want, 2364);
  for (int32_t count : {0, 77}) {  // a count passed with a radius is ignored
    const Result r = run(0.1f, count, s);
    const std::string head =
        "Computing 2364 Poisson Samples for an expected radius of 0.100000"
        "Generated 47280 Montecarlo Samples"
        "Sampling created a new mesh of ";
    // The three messages follow one another with no separator, and the radius prints with six
    // decimals.
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // The count is a target, not a bound: the box's blended corner normals stretch the distances.
    EXPECT_GT(r.positions.size(), 2364u / 2);
    EXPECT_LT(r.positions.size(), 2364u * 2);
  }
}

TEST(PoissonDisk, RadiusFromCount) {
  const Surface s = box(2.0f, 3.0f, 4.0f);
  // Radius 0 with a count of 200: the radius becomes sqrt(52 / (0.7 pi 200)), about 0.344, read
  // back from the first message.
  const Result r = run(0.0f, 200, s);
  float radius = 0.0f;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "Computing 200 Poisson Samples for an expected radius of %f", &radius), 1);
  EXPECT_NEAR(radius, std::sqrt(52.0 / (0.7 * kPi * 200.0)), 2e-6);
  EXPECT_GT(r.positions.size(), 100u);
  EXPECT_LT(r.positions.size(), 400u);

  // A mesh without area stands in half its box surface: here 1 x 2 x 3 gives 11.
  SampleMesh flat;
  const Vec3 pts[3] = {Vec3(0.0f, 0.0f, 0.0f), Vec3(0.5f, 1.0f, 1.5f), Vec3(1.0f, 2.0f, 3.0f)};
  const int32_t tri[3] = {0, 1, 2};
  flat.fromArrays(pts, tri, 3, 1);
  flat.updateBoundingBox();
  // The expected value is the formula above with area 11 and a count of 10.
  EXPECT_FLOAT_EQ(radiusForSampleCount(flat, 10), static_cast<float>(std::sqrt(0.4547284 / 10 * 11.0)));
}

TEST(PoissonDisk, NothingToSample) {
  const Surface s = box(1.0f, 1.0f, 1.0f);
  Result r = run(0.0f, 0, s);
  // The text is compared verbatim, spacing included.
  EXPECT_EQ(r.err, "ERROR poisson disk sampling:you must specify a maximal radiusor a minimal number of samples");
  EXPECT_TRUE(r.positions.empty());
  // Even with nothing to sample, the final report of 0 points is printed.
  EXPECT_EQ(r.out.substr(r.out.size() - 40), "Sampling created a new mesh of 0 points\n");

  // A NaN radius is rejected as well.
  r = run(NAN, 0, s);
  EXPECT_FALSE(r.err.empty());
  EXPECT_TRUE(r.positions.empty());

  Surface noTriangles = s;
  noTriangles.triangles.clear();
  r = run(0.03f, 0, noTriangles);
  EXPECT_TRUE(r.positions.empty());

  Surface line;
  // The three vertices are collinear, so the one triangle has no area.
  line.vertices = {Vec3(0.0f, 0.0f, 0.0f), Vec3(1.0f, 1.0f, 1.0f), Vec3(2.0f, 2.0f, 2.0f)};
  line.normals = line.vertices;
  line.triangles = {0, 1, 2};
  r = run(0.03f, 0, line);
  EXPECT_TRUE(r.positions.empty()) << "zero area gives no samples";
  EXPECT_NE(r.out.find("Computing 0 Poisson Samples"), std::string::npos);

  // A tiny positive radius with no count still complains, then samples normally.
  r = run(0.000005f, 0, box(0.00002f, 0.00002f, 0.00002f));
  // A box of side 0.00002 has area 2.4e-9, about 43 samples at this radius; stderr still gets a
  // message, yet samples are produced.
  EXPECT_FALSE(r.err.empty());
  EXPECT_FALSE(r.positions.empty());

  Surface broken = s;
  // Index 8 is out of range for the box's 8 vertices, so the call reports an error and returns
  // nothing.
  broken.triangles[4] = 8;
  r = run(0.03f, 0, broken);
  EXPECT_TRUE(r.positions.empty());
  EXPECT_NE(r.err.find("ERROR poisson disk sampling"), std::string::npos);

  r = run(1e-6f, 0, box(100.0f, 100.0f, 100.0f));  // far more than 2^31 samples
  // Area 60000 over 0.7 pi 1e-12 asks for about 2.7e16 samples, which is refused with a message.
  EXPECT_TRUE(r.positions.empty());
  EXPECT_NE(r.err.find("too many"), std::string::npos);
}

TEST(PoissonDisk, PruningInputVerticesAndSeeds) {
  const Surface s = sphere(0.3f);
  const SampleMesh input = sampleMeshOf(s);
  PoissonParams params;
  params.radius = 0.05f;
  // Without Montecarlo points the input vertices are the candidates, so each sample must match one
  // of them byte for byte.
  params.skipMontecarlo = true;
  SampleMesh out;
  testing::internal::CaptureStdout();
  poissonDiskSampling(input, params, out);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(out.vertexCount, 10);
  for (const SampleVertex& v : out.vertices) {
    bool found = false;
    for (const SampleVertex& w : input.vertices) {
      found = found || (std::memcmp(&v, &w, sizeof v) == 0);
    }
    ASSERT_TRUE(found) << "samples are input vertices";
  }

  params.skipMontecarlo = false;
  // With seeding, the first input.vertexCount output vertices must equal the input vertices in
  // order.
  params.seedWithInputVertices = true;
  SampleMesh seeded;
  testing::internal::CaptureStdout();
  poissonDiskSampling(input, params, seeded);
  testing::internal::GetCapturedStdout();
  ASSERT_GE(seeded.vertexCount, input.vertexCount);
  for (int32_t i = 0; i < input.vertexCount; ++i) {
    EXPECT_EQ(std::memcmp(&seeded.vertices[i], &input.vertices[i], sizeof(SampleVertex)), 0);
  }
}

// Writes the first sampling of this process to $POISSON_SAMPLES_OUT (or to a temporary file).
TEST(PoissonDiskProcess, WriteFirstSampling) {
  const char* target = std::getenv("POISSON_SAMPLES_OUT");
  const TempDir dir("poisson_");
  // The temporary directory is created in both cases but used only when the variable is unset.
  const std::string path = target != nullptr ? target : dir.file("samples.bin");
  const Result r = run(0.03f, 0, sphere(0.4f));
  ASSERT_FALSE(r.positions.empty());
  writeSamples(path, r);
  EXPECT_EQ(readFile(path).size(), r.positions.size() * 2 * sizeof(Vec3));
}

// Two separate processes (different address layouts) sample identically, and a reseeded
// generator in this process gives the same bytes again.
TEST(PoissonDiskProcess, SeparateProcessesGiveIdenticalSamples) {
  const TempDir dir("poisson_");
  std::string files[2];
  for (int k = 0; k < 2; ++k) {
    // Each child is this binary, run through /proc/self/exe with a filter naming only
    // WriteFirstSampling and with POISSON_SAMPLES_OUT pointing at its own file.
    files[k] = dir.file("child_" + std::to_string(k));
    const std::string env = "POISSON_SAMPLES_OUT=" + files[k];
    std::vector<std::string> envStrings{env};
    for (char** e = environ; *e != nullptr; ++e) {
      // An inherited POISSON_SAMPLES_OUT is dropped so the child sees only the one set here.
      if (std::strncmp(*e, "POISSON_SAMPLES_OUT=", 20) != 0) envStrings.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=PoissonDiskProcess.WriteFirstSampling";
    char* argv[] = {&self[0], &filter[0], nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    // Each child is waited for before the next starts, so the two never run together.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string a = readFile(files[0]);
  const std::string b = readFile(files[1]);
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(sameBytes(a, b));

  // The test expects a child's first sampling to match the one made here after reseeding with
  // 5489.
  samplerGenerator().setSeed(5489u);
  const Result r = run(0.03f, 0, sphere(0.4f));
  const std::string here = dir.file("here");
  writeSamples(here, r);
  EXPECT_TRUE(fileHolds(here, a));
}
