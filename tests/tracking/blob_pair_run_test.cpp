// The vector pair loop against the plain one, bit for bit, on every instruction set the processor has:
// the plain loop takes each image blob in turn, every model blob the camera sees in blob order, and
// sums the pair terms as the tracking energy defines them.
#include "tracker/fitting/blob_pair_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tracker/fitting/tracking_energy.h"

namespace {

uint32_t bitsOf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct Share {
  float total = 0.0f;
  std::vector<float> su, sv, ss;
};

// The pair terms of image blobs [0, count) written out plainly, one image blob and one pair at a time.
Share plainShare(const std::vector<ImageBlob>& blobs, const SeenBlobs& seen, int blobCount) {
  Share s;
  s.su.assign(blobCount, 0.0f), s.sv.assign(blobCount, 0.0f), s.ss.assign(blobCount, 0.0f);
  struct Term {
    int blob;
    float gu, gv, gs;
  };
  for (const ImageBlob& ib : blobs) {
    const float si = ib.sigma, si2 = si * si, c4 = kOverlapConstant * si2 * si2;
    float sum = 0.0f;
    std::vector<Term> terms;
    for (size_t k = 0; k < seen.blob.size(); ++k) {
      const float dx = ib.x - seen.u[k], dy = ib.y - seen.v[k];
      const float d2 = dx * dx + dy * dy;
      const float sigma = seen.sigma[k];
      const float cut = 2.0f * (si + sigma);
      if (!(d2 <= cut * cut)) continue;
      const float f0 = ib.hueCos - seen.hueCos[k], f1 = ib.value - seen.value[k], f2 = ib.hueSin - seen.hueSin[k];
      const float r = std::sqrt(f0 * f0 + f1 * f1 + f2 * f2);
      if (!(r < 1.0f)) continue;
      const float t = 1.0f - r, t2 = t * t;
      const float weight = (4.0f * r + 1.0f) * (t2 * t2);
      if (!(weight > 0.0f)) continue;
      const float sigma2 = sigma * sigma;
      const float invQ = 1.0f / (si2 + sigma2);
      const float e = std::exp(-d2 * invQ);
      const float overlap = kOverlapConstant * si2 * sigma2 * invQ * e;
      sum += weight * overlap;
      const float a = 2.0f * overlap * invQ;
      const float b = 2.0f * sigma * invQ * invQ * (overlap * d2 + e * c4);
      terms.push_back({seen.blob[k], weight * a * dx, weight * a * dy, weight * b});
    }
    if (terms.empty()) continue;
    const float cap = 2.0f * gaussianOverlap(ib, ib);
    if (!(cap >= sum)) {
      s.total += cap;
      continue;
    }
    s.total += sum;
    for (const Term& t : terms) s.su[t.blob] += t.gu, s.sv[t.blob] += t.gv, s.ss[t.blob] += t.gs;
  }
  return s;
}

// A small deterministic generator for the fixtures.
struct Lcg {
  uint32_t state;
  float uniform() {  // [0, 1)
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  }
};

// Model blobs seen at pixel positions in a 60 x 40 patch, every third one in another colour.
SeenBlobs makeSeen(int count, Lcg& rng) {
  SeenBlobs seen;
  for (int j = 0; j < count; ++j) {
    seen.blob.push_back(2 * j + 1);  // not every model blob is seen
    seen.u.push_back(100.0f + 60.0f * rng.uniform());
    seen.v.push_back(50.0f + 40.0f * rng.uniform());
    seen.sigma.push_back(1.0f + 6.0f * rng.uniform());
    const bool other = j % 3 == 2;
    seen.hueCos.push_back(other ? -0.9f : 0.6f + 0.2f * rng.uniform());
    seen.value.push_back(0.5f + 0.1f * rng.uniform());
    seen.hueSin.push_back(other ? 0.4f : 0.3f * rng.uniform());
  }
  return seen;
}

// Image blobs in the same patch; with `crowded` many model blobs sit on each, so that many sums
// reach their cap.
std::vector<ImageBlob> makeImageBlobs(int count, bool crowded, Lcg& rng) {
  std::vector<ImageBlob> blobs;
  for (int i = 0; i < count; ++i) {
    ImageBlob b{};
    b.x = 100.0f + 60.0f * rng.uniform();
    b.y = 50.0f + 40.0f * rng.uniform();
    b.sigma = crowded ? 0.6f + 0.4f * rng.uniform() : 1.0f + 3.0f * rng.uniform();
    b.hueCos = 0.6f + 0.3f * rng.uniform();
    b.value = 0.5f + 0.2f * rng.uniform();
    b.hueSin = 0.3f * rng.uniform();
    blobs.push_back(b);
  }
  return blobs;
}

struct RunCase {
  const char* name;
  int imageBlobs;  // one run of up to 16 lanes
  int seenBlobs;
  bool crowded;
  int damaged;  // index of an image blob made NaN, or -1
};

TEST(BlobPairRun, EqualsThePlainPairLoopBitForBit) {
  const RunCase cases[] = {
      {"full run", 16, 40, false, -1},
      {"short run", 5, 40, false, -1},
      {"one blob", 1, 12, false, -1},
      {"crowded: sums over the cap", 16, 120, true, -1},
      {"nothing seen", 16, 0, false, -1},
      {"first blob not a number", 16, 40, false, 0},
      {"a later blob not a number", 11, 40, false, 6},
  };
  const int blobCount = 250;
  for (const RunCase& c : cases)
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      Lcg rng{seed};
      const SeenBlobs seen = makeSeen(c.seenBlobs, rng);
      std::vector<ImageBlob> blobs = makeImageBlobs(c.imageBlobs, c.crowded, rng);
      if (c.damaged >= 0) blobs[c.damaged].x = NAN;
      const Share want = plainShare(blobs, seen, blobCount);
      ImageBlobRun run;
      loadImageBlobRun(blobs.data(), c.imageBlobs, run);
      for (CpuIsa isa : kCpuIsas) {
        if (!cpuIsaSupported(isa)) continue;
        const std::string what =
            std::string(c.name) + " seed " + std::to_string(seed) + " isa " + std::to_string(static_cast<int>(isa));
        Share got;
        got.su.assign(blobCount, 0.0f), got.sv.assign(blobCount, 0.0f), got.ss.assign(blobCount, 0.0f);
        RunScratch scratch;
        addRunShare(isa, run, seen, scratch, got.su.data(), got.sv.data(), got.ss.data(), got.total);
        EXPECT_EQ(bitsOf(want.total), bitsOf(got.total)) << what;
        for (int j = 0; j < blobCount; ++j) {
          ASSERT_EQ(bitsOf(want.su[j]), bitsOf(got.su[j])) << what << " blob " << j;
          ASSERT_EQ(bitsOf(want.sv[j]), bitsOf(got.sv[j])) << what << " blob " << j;
          ASSERT_EQ(bitsOf(want.ss[j]), bitsOf(got.ss[j])) << what << " blob " << j;
        }
      }
    }
}

TEST(BlobPairRun, TheCrowdedFixtureTakesBothSidesOfTheClamp) {
  // Some image blobs of the crowded fixture get their cap, others their sum: the comparison above
  // covers both.
  Lcg rng{3};
  const SeenBlobs seen = makeSeen(120, rng);
  const std::vector<ImageBlob> blobs = makeImageBlobs(16, true, rng);
  int capped = 0, open = 0;
  for (const ImageBlob& b : blobs) {
    const Share one = plainShare({b}, seen, 250);
    if (one.total == 0.0f) continue;
    if (one.total == 2.0f * gaussianOverlap(b, b))
      ++capped;
    else
      ++open;
  }
  EXPECT_GT(capped, 0);
  EXPECT_GT(open, 0);
}

}  // namespace
