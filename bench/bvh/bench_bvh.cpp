// BVH benchmark: build time and rays per second (coherent camera rays and random rays) on a mesh
// of about 100k triangles, against a brute-force loop and, when available, Embree 3's single-ray
// queries; nearest-triangle queries; and Poisson-disk sampling at radius 0.03 on the sample body.
//
// usage: bench_bvh [rings]   (the test mesh has about 2 * rings^2 triangles; default 224)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "kernel/bvh.h"
#include "kernel/mesh.h"
#include "kernel/poisson_disk.h"
#include "kernel/sampler_rng.h"
#include "kernel/worker_pool.h"
#include "tools/program_usage.h"

#ifdef BENCH_WITH_SAMPLE_BODY
#include "tools/samplebody/sample_body.h"
#endif
#ifdef BENCH_WITH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot distort the measured
// seconds.
double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Triangles hold indices into vertices, in the form that BVHAccel::build, traverse and
// nearestTriangle take.
struct Mesh {
  std::vector<Vec3> vertices;
  std::vector<Vec3i> triangles;
};

// A bumpy sphere of radius about 1: rings x rings quads with a deterministic displacement.
Mesh bumpySphere(int rings) {
  // There are rings + 1 rows of segments vertices each, theta running from 0 to pi. Rows 0 and
  // rings sit on the poles, so each pole is segments coincident points. For rings 224 that gives
  // 225 * 224 = 50400 vertices.
  Mesh m;
  const int segments = rings;
  const double pi = 3.14159265358979323846;
  for (int r = 0; r <= rings; ++r) {
    const double theta = pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double phi = 2.0 * pi * s / segments;
      // The radius stays within 1 ± 0.07, the sum of the two amplitudes. It has no random part, so
      // every run builds the same mesh.
      const double bump = 1.0 + 0.05 * std::sin(7 * theta) * std::cos(5 * phi) + 0.02 * std::sin(23 * phi);
      m.vertices.push_back(Vec3(static_cast<float>(bump * std::sin(theta) * std::cos(phi)),
                                static_cast<float>(bump * std::cos(theta)),
                                static_cast<float>(bump * std::sin(theta) * std::sin(phi))));
    }
  }
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      // a and b are neighbours on row r, and the modulo wraps s + 1 to 0 to close the seam. c and
      // d are the same columns one row further.
      const int32_t a = r * segments + s, b = r * segments + (s + 1) % segments;
      const int32_t c = a + segments, d = b + segments;
      // On row 0, a and b both lie on the pole, and on the last row c and d do, so the triangle
      // that would be degenerate is skipped. The total is 2 * segments * (rings - 1), which for
      // 224 gives 99904 triangles.
      if (r != 0) m.triangles.push_back(Vec3i(a, b, c));
      if (r != rings - 1) m.triangles.push_back(Vec3i(b, d, c));
    }
  }
  return m;
}

// A width x width pinhole camera at (0, 0, 3) looking at the origin.
std::vector<Ray> cameraRays(int width) {
  // The image is width² rays through the pixel centres, with u and v in (-1, 1). The 0.45 factor
  // spreads them to about ±1.35 at the origin's depth, enough to cover the sphere. Width 512 gives
  // 262144 rays, as many as the random set.
  std::vector<Ray> rays;
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      const float u = (x + 0.5f) / width * 2.0f - 1.0f, v = (y + 0.5f) / width * 2.0f - 1.0f;
      rays.push_back(Ray{{0.0f, 0.0f, 3.0f}, {0.45f * u, 0.45f * v, -1.0f}});
    }
  }
  return rays;
}

// Origins anywhere in [-2, 2]^3, directions uniform on the sphere.
std::vector<Ray> randomRays(size_t n) {
  // A fixed seed, so every run traces the same rays.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Ray> rays;
  while (rays.size() < n) {
    const Vec3 d(u(rng), u(rng), u(rng));
    // Rejection sampling keeps d only inside the unit ball, whose symmetry makes its direction
    // uniform; the lower bound drops near-zero vectors. About pi/6, or 52%, of the candidates are
    // kept.
    if (dot(d, d) > 1.0f || dot(d, d) < 1e-4f) continue;
    rays.push_back(Ray{{2.0f * u(rng), 2.0f * u(rng), 2.0f * u(rng)}, {d.e[0], d.e[1], d.e[2]}});
  }
  return rays;
}

// Every triangle is tested, with best.t passed as the current far limit, so each accepted hit is
// nearer than the last. The result is the nearest hit, or a default RayHit when none is found.
RayHit bruteForce(const Mesh& m, const Ray& ray, float eps) {
  RayHit best;
  for (uint32_t id = 0; id < m.triangles.size(); ++id) {
    const Vec3i& t = m.triangles[id];
    float tt, uu, vv;
    if (intersectRayTriangle(&tt, &uu, &vv, ray, m.vertices[t.e[0]].e, m.vertices[t.e[1]].e, m.vertices[t.e[2]].e, eps,
                             best.t)) {
      best.t = tt;
      best.u = uu;
      best.v = vv;
      best.id = id;
    }
  }
  return best;
}

// Rays per second of the BVH on one thread and on all the worker pool's threads; fills hits.
void benchTraverse(const char* name, const BVHAccel& bvh, const Mesh& m, const std::vector<Ray>& rays,
                   std::vector<RayHit>& hits) {
  // The serial pass writes each ray's result here, and the brute-force and Embree checks compare
  // against them.
  hits.assign(rays.size(), RayHit());
  Clock::time_point t0 = Clock::now();
  size_t hitCount = 0;
  for (size_t i = 0; i < rays.size(); ++i) hitCount += bvh.traverse(hits[i], m.vertices, m.triangles, rays[i]);
  const double serial = secondsSince(t0);
  t0 = Clock::now();
  // Each parallel iteration traverses into a local RayHit that is thrown away. This times the same
  // work while leaving the serial pass's hits untouched.
  parallel_for(static_cast<int>(rays.size()), 1, [&](int i) {
    RayHit h;
    bvh.traverse(h, m.vertices, m.triangles, rays[static_cast<size_t>(i)]);
  });
  const double parallel = secondsSince(t0);
  // Rate = rays / seconds * 1e-6; for example, 262144 rays in 0.1 s give 2.62 Mrays/s.
  std::printf("  %-8s BVH: %zu rays, %5.1f%% hit, %8.2f Mrays/s on 1 thread, %8.2f Mrays/s on %d threads\n", name,
              rays.size(), 100.0 * hitCount / rays.size(), rays.size() / serial * 1e-6, rays.size() / parallel * 1e-6,
              static_cast<int>(worker_pool_threads()));
}

void benchBruteForce(const char* name, const BVHAccel& bvh, const Mesh& m, const std::vector<Ray>& rays,
                     const std::vector<RayHit>& hits) {
  // Brute force costs every triangle per ray, so at most 300 rays are tested, spread evenly. With
  // 262144 rays the stride is 873, taking rays 0, 873, 1746 and so on.
  const size_t n = std::min<size_t>(rays.size(), 300);
  // The tolerance is bvh.epsScale in units of 2^-23, the float epsilon.
  const float eps = bvh.epsScale * 0x1p-23f;
  size_t agree = 0;
  const Clock::time_point t0 = Clock::now();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = k * (rays.size() / n);
    const RayHit h = bruteForce(m, rays[i], eps);
    // This is exact float equality, so only bit-identical distances count.
    agree += h.t == hits[i].t;
  }
  const double secs = secondsSince(t0);
  std::printf("  %-8s brute force: %8.4f Mrays/s on 1 thread (%zu rays; same t as the BVH: %zu)\n", name,
              n / secs * 1e-6, n, agree);
}

#ifdef BENCH_WITH_EMBREE
void benchEmbree(const char* name, RTCScene scene, const std::vector<Ray>& rays, const std::vector<RayHit>& hits) {
  std::vector<float> t(rays.size());
  RTCIntersectContext context;
  const Clock::time_point t0 = Clock::now();
  for (size_t i = 0; i < rays.size(); ++i) {
    // The context is re-initialised before every query.
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    rh.ray.org_x = rays[i].org[0];
    rh.ray.org_y = rays[i].org[1];
    rh.ray.org_z = rays[i].org[2];
    rh.ray.dir_x = rays[i].dir[0];
    rh.ray.dir_y = rays[i].dir[1];
    rh.ray.dir_z = rays[i].dir[2];
    // tnear 0 and tfar FLT_MAX make the query cover the whole ray. On a hit, Embree shortens tfar
    // to the hit distance, which is read back below.
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = FLT_MAX;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.ray.flags = 0;
    rh.ray.time = 0.0f;
    // Embree leaves geomID invalid when nothing is hit, which marks a miss.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &rh);
    t[i] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? FLT_MAX : rh.ray.tfar;
  }
  const double secs = secondsSince(t0);
  size_t agree = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    // Two results agree when both miss, or when both hit within a relative 1e-4. For t = 2.5 the
    // allowance is 2.5e-4; below t = 1 it stays at 1e-4.
    agree += (t[i] == FLT_MAX && hits[i].t == FLT_MAX) ||
             (t[i] < FLT_MAX && std::fabs(t[i] - hits[i].t) <= 1e-4f * std::max(1.0f, t[i]));
  }
  std::printf("  %-8s Embree 3 rtcIntersect1: %8.2f Mrays/s on 1 thread (agrees with the BVH on %.3f%%)\n", name,
              rays.size() / secs * 1e-6, 100.0 * agree / rays.size());
}
#endif

void benchRays(int rings) {
  const Mesh m = bumpySphere(rings);
  std::printf("mesh: %zu vertices, %zu triangles\n", m.vertices.size(), m.triangles.size());
  BVHAccel bvh;
  double best = 1e30;
  // The build is repeated into the same BVHAccel and the fastest time kept, which damps warm-up
  // and allocation noise. The stats shown below come from the last build.
  for (int rep = 0; rep < 5; ++rep) {
    const Clock::time_point t0 = Clock::now();
    bvh.build(m.vertices, m.triangles);
    best = std::min(best, secondsSince(t0));
  }
  std::printf("  BVH build: %.1f ms (best of 5; %d nodes, depth %d, %d leaves)\n", best * 1e3,
              static_cast<int>(bvh.nodes.size()), bvh.stats.maxTreeDepth, bvh.stats.numLeafNodes);

#ifdef BENCH_WITH_EMBREE
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  {
    const Clock::time_point t0 = Clock::now();
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Three floats per vertex with a 12-byte stride, copied from each Vec3's e array.
    float* vb = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                            3 * sizeof(float), m.vertices.size()));
    for (size_t i = 0; i < m.vertices.size(); ++i) {
      for (int a = 0; a < 3; ++a) vb[3 * i + a] = m.vertices[i].e[a];
    }
    unsigned* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                  3 * sizeof(unsigned), m.triangles.size()));
    for (size_t i = 0; i < m.triangles.size(); ++i) {
      for (int a = 0; a < 3; ++a) ib[3 * i + a] = static_cast<unsigned>(m.triangles[i].e[a]);
    }
    // The geometry is committed before it is attached. Releasing it then leaves the scene as its
    // owner. rtcCommitScene builds Embree's structure, so the printed time includes that build.
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    std::printf("  Embree 3 scene build: %.1f ms (its own threads)\n", secondsSince(t0) * 1e3);
  }
#endif

  const struct {
    const char* name;
    std::vector<Ray> rays;
  } sets[] = {{"camera", cameraRays(512)}, {"random", randomRays(262144)}};
  for (const auto& set : sets) {
    // benchTraverse fills hits, and the later checks read them, so the call order matters.
    std::vector<RayHit> hits;
    benchTraverse(set.name, bvh, m, set.rays, hits);
    benchBruteForce(set.name, bvh, m, set.rays, hits);
#ifdef BENCH_WITH_EMBREE
    benchEmbree(set.name, scene, set.rays, hits);
#endif
  }
#ifdef BENCH_WITH_EMBREE
  // The scene is released before the device that created it.
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
#endif

  // Nearest-triangle queries from points within 0.05 of the surface (as the anchor samples are).
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.05f, 0.05f);
  std::vector<Vec3> points(100000);
  // Each point is a random vertex offset by up to 0.05 on each axis. rng() % size picks the vertex
  // index.
  for (Vec3& p : points) p = m.vertices[rng() % m.vertices.size()] + Vec3(u(rng), u(rng), u(rng));
  const Clock::time_point t0 = Clock::now();
  int64_t sum = 0;
  // The returned triangle indices are summed into a checksum, which gives the loop an observable
  // result and lets runs be compared.
  for (const Vec3& p : points) sum += nearestTriangle(bvh, m.vertices, m.triangles, p);
  const double secs = secondsSince(t0);
  std::printf("  nearestTriangle: %.3f Mqueries/s on 1 thread (checksum %lld)\n", points.size() / secs * 1e-6,
              static_cast<long long>(sum));
}

void benchPoisson() {
  std::vector<Vec3> vertices;
  std::vector<Vec3i> faces;
#ifdef BENCH_WITH_SAMPLE_BODY
  const SampleBody body = makeSampleBody();
  vertices = body.vertices;
  faces = body.triangles;
  const char* what = "sample body";
#else
  // Stand-in: a capsule-like stretched sphere 1.7 m high with about 7000 vertices.
  Mesh m = bumpySphere(84);
  for (Vec3& v : m.vertices) v = Vec3(0.25f * v.e[0], 0.85f * v.e[1], 0.15f * v.e[2]);
  vertices = m.vertices;
  faces = m.triangles;
  const char* what = "stretched sphere";
#endif
  const std::vector<Vec3> normals = computeVertexNormals(vertices, faces);
  std::vector<int32_t> triangles;
  // The faces are flattened into three ints each, the plain index list that samplePoissonDisk
  // takes.
  for (const Vec3i& f : faces) triangles.insert(triangles.end(), f.e, f.e + 3);
  std::vector<Vec3> positions, sampleNormals;
  // Seeded before timing, so the sample count repeats from run to run.
  samplerGenerator().setSeed(5489u);
  const Clock::time_point t0 = Clock::now();
  samplePoissonDisk(0.03f, 0, vertices, normals, triangles, positions, sampleNormals);
  const double secs = secondsSince(t0);
  std::printf("Poisson-disk sampling, radius 0.03, %s (%zu vertices, %zu triangles): %zu samples in %.1f ms\n", what,
              vertices.size(), faces.size(), positions.size(), secs * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: bench_bvh [rings]\n"
      "  BVH build and queries on a mesh of about 2 * rings^2 triangles (rings 3..4000, default 224), and\n"
      "  Poisson-disk sampling on the sample body\n";
  answerUsage(argc, argv, usage);
  const int rings = argc > 1 ? std::atoi(argv[1]) : 224;
  // atoi returns 0 for text that is not a number, so such text fails here too. At 4000 rings the
  // mesh has about 32 million triangles.
  if (rings < 3 || rings > 4000) {
    std::fputs(usage, stderr);
    return 1;
  }
  benchRays(rings);
  benchPoisson();
  return 0;
}
