#include "tracker/animation/animation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kernel/atomic_file.h"
#include "kernel/c_locale.h"
#include "kernel/format.h"
#include "kernel/regular_file.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Reads one "%e" number; false unless it converts to a finite float.
bool readNumber(FILE* file, float& out) {
  float v;
  if (std::fscanf(file, "%e", &v) != 1 || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Reads the frames into out; "" or the message that tells what the file lacks.
std::string readFrames(FILE* file, long long fileSize, const std::string& path, Animation& out) {
  const char* name = path.c_str();
  int frames = 0, joints = 0;
  float scale = 0;
  if (std::fscanf(file, "%d", &frames) != 1 || frames < 0) return formatString("%s: no frame count\n", name);
  if (std::fscanf(file, "%d", &joints) != 1 || !readNumber(file, scale))
    return formatString("%s: no joint count or scale\n", name);
  if (joints != kJointCount) return formatString("%s: %d joints, the skeleton has %d\n", name, joints, kJointCount);
  // Every frame holds 3 + 3 J numbers of at least two bytes each (a digit and a separator).
  const long long bytesPerFrame = 2LL * (3 + 3 * joints);
  if (static_cast<long long>(frames) * bytesPerFrame > fileSize)
    return formatString("%s: %d frames cannot fit in %lld bytes\n", name, frames, fileSize);
  // Poses are kept as they are read, so memory grows only with what the file really holds (a
  // sparse file passes the size check above with nothing but zero bytes in it).
  Animation anim;
  for (int f = 0; f < frames; ++f) {
    Pose<float> pose;
    pose.scale = scale;
    pose.angles.resize(joints);
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) ok = readNumber(file, pose.translation[k]);
    for (int j = 0; j < joints && ok; ++j)
      for (int k = 0; k < 3 && ok; ++k) ok = readNumber(file, pose.angles[j][k]);
    if (!ok) return formatString("%s: frame %d is incomplete\n", name, f);
    anim.push_back(std::move(pose));
  }
  out.swap(anim);
  return "";
}

}  // namespace

bool loadAnimation(Animation& animation, const std::string& path, FileResult* trouble) {
  FileResult opened;
  int64_t size = 0;
  FILE* file = openRegularStream(path, &opened, &size);
  if (!file) {
    reportNotRegular(path, opened);
    if (trouble) *trouble = opened;
    return false;
  }
  CLocaleScope scope;
  const std::string damage = readFrames(file, size, path, animation);
  // A read that failed is the file's trouble, not its content's.
  const int readError = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(file);
  if (readError != 0) {
    if (trouble) *trouble = FileResult{FileStatus::readFailed, std::strerror(readError), readError};
  } else {
    std::fputs(damage.c_str(), stdout);
  }
  return damage.empty();
}

namespace {

// Writes the file's text; false when a write fails.
bool writeAnimation(FILE* file, const Animation& animation) {
  CLocaleScope scope;
  const int joints = static_cast<int>(animation[0].angles.size());
  bool ok = std::fprintf(file, "%d\n%d\n%e\n", static_cast<int>(animation.size()), joints,
                         static_cast<double>(animation[0].scale)) > 0;
  for (size_t i = 0; i < animation.size() && ok; ++i) {
    const Pose<float>& pose = animation[i];
    for (int k = 0; k < 3 && ok; ++k) ok = std::fprintf(file, "%e\n", static_cast<double>(pose.translation[k])) > 0;
    // Every pose is written with frame 0's triple count, as the file's header says.
    for (int j = 0; j < joints && ok; ++j) {
      const Vec3 a = j < static_cast<int>(pose.angles.size()) ? pose.angles[j] : Vec3(0, 0, 0);
      ok = std::fprintf(file, "%e %e %e\n", static_cast<double>(a[0]), static_cast<double>(a[1]),
                        static_cast<double>(a[2])) > 0;
    }
  }
  return ok;
}

}  // namespace

bool saveAnimation(const Animation& animation, const std::string& path, std::string* why) {
  if (animation.empty()) {
    if (why) *why = "the animation holds no frames";
    return false;
  }
  AtomicFile f;
  const bool ok = atomicOpen(f, path) && (writeAnimation(f.file, animation) || atomicWriteFailed(f)) && atomicCommit(f);
  if (!ok && why) *why = f.error;
  return ok;
}

void extendAnimation(Animation& animation, int frameCount) {
  const float scale = animation.empty() ? 1.0f : animation[0].scale;
  while (static_cast<int>(animation.size()) < frameCount) animation.push_back(makeRestPose(scale));
}

std::vector<float> gaussianKernel(float sigma) {
  const int r = static_cast<int>(sigma * 3.0f);
  std::vector<float> taps(2 * r + 1);
  float sum = 0;
  for (int k = -r; k <= r; ++k) {
    const float g = std::exp(-static_cast<float>(k * k) / (2.0f * sigma * sigma));
    taps[k + r] = static_cast<float>(g * 0.3989422804014327 / sigma);
    sum += taps[k + r];
  }
  const float inv = 1.0f / sum;
  for (float& t : taps) t *= inv;
  return taps;
}

float unwrapAngle(float a, float p) {
  if (!std::isfinite(a) || !std::isfinite(p)) return a;
  // Angles many turns away are first brought close in one step; the loops then take whole
  // turns one at a time as the file's readers expect, and stop when a step no longer changes
  // the single-precision value.
  const double gap = static_cast<double>(a) - p;
  if (std::fabs(gap) > 64 * kTwoPi) a = static_cast<float>(a - kTwoPi * std::trunc(gap / kTwoPi));
  for (int i = 0; i < 128 && a > p + kTwoPi; ++i) a = static_cast<float>(a - kTwoPi);
  for (int i = 0; i < 128 && a <= p - kTwoPi; ++i) a = static_cast<float>(a + kTwoPi);
  return a;
}

Animation filterAnimation(const Animation& input, float sigma) {
  Animation work = input;
  const int n = static_cast<int>(work.size());
  if (n == 0) return Animation();
  for (int f = 1; f < n; ++f) {
    const size_t joints = std::min(work[f].angles.size(), work[f - 1].angles.size());
    for (size_t j = 0; j < joints; ++j)
      for (int k = 0; k < 3; ++k) work[f].angles[j][k] = unwrapAngle(work[f].angles[j][k], work[f - 1].angles[j][k]);
  }
  const std::vector<float> taps = gaussianKernel(sigma);
  const int r = static_cast<int>(taps.size() / 2);
  Animation out(n);
  for (int i = 0; i < n; ++i) {
    Pose<float>& o = out[i];
    o.scale = input[0].scale;
    o.translation = Vec3(0, 0, 0);
    o.angles.assign(work[i].angles.size(), Vec3(0, 0, 0));
    for (int k = 0; k <= 2 * r; ++k) {
      const int s = std::min(std::max(i - r + k, 0), n - 1);
      const float t = taps[k];
      o.translation += t * work[s].translation;
      const size_t joints = std::min(o.angles.size(), work[s].angles.size());
      for (size_t j = 0; j < joints; ++j) o.angles[j] += t * work[s].angles[j];
    }
  }
  return out;
}

namespace {

// base + velocity * (base - before), for translation and angles; the scale is base's.
Pose<float> extrapolate(const Pose<float>& base, const Pose<float>& before, float velocity) {
  Pose<float> p = base;
  p.translation += velocity * (base.translation - before.translation);
  const size_t joints = std::min(p.angles.size(), before.angles.size());
  for (size_t j = 0; j < joints; ++j) p.angles[j] += velocity * (base.angles[j] - before.angles[j]);
  return p;
}

}  // namespace

void predictPose(Animation& animation, int index, int direction, float velocity) {
  const int n = static_cast<int>(animation.size());
  if (direction > 0 && index > 0 && index < n) {
    animation[index] =
        index > 1 ? extrapolate(animation[index - 1], animation[index - 2], velocity) : animation[index - 1];
  } else if (direction < 0 && index >= 0 && index < n - 1) {
    animation[index] =
        index < n - 2 ? extrapolate(animation[index + 1], animation[index + 2], velocity) : animation[index + 1];
  }
}

void moveAnimation(Animation& animation, const Vec3& rootOffset, const RigidMotion& motion) {
  Vec3 near(0.0f, 0.0f, 0.0f);
  for (Pose<float>& pose : animation) {
    pose = movePose(pose, rootOffset, motion, near);
    near = pose.angles[0];
  }
}
