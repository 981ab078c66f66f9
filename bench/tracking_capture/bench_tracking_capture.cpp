// bench_tracking_capture: tracks a rendered sample capture from its ground-truth first pose, frame
// by frame as "Track >>" does, and measures the error against the ground truth and the time of the
// image pipeline and of the fit.
//
// The capture (4 or 8 cameras, 1280x720, 300 frames) is made on first use into the output folder
// and reused while its options match. It is loaded as the tracker's start-up loads it; the blob
// colours are trained on frame 0 ("Train Colors", the step a user takes before tracking); then for
// every frame: processFrame, and the tracking step (fit with the default 1000 iterations, pose
// prediction with velocity 0.3; threshold 96, image blob size 4).
//
// The busy-machine mode tracks the frames twice, quietly and beside N competing busy processes at
// normal priority that it starts and stops itself (each ends on its own after an hour at most),
// and prints the table of the mean fit and pipeline times, their ratios and the load averages.
// The capture's data path is the folder that holds its capture.txt (a copied capture is used where
// it lies), and the report goes beside that folder, into the --out folder. From the build folder:
//   bench/tracking_capture/bench_tracking_capture --frames 60 --busy-table 8
//   taskset -c 0,1 bench/tracking_capture/bench_tracking_capture --frames 60   (2 cores)
//   bench/tracking_capture/bench_tracking_capture                               (all frames, report)
// The machine's load average (uptime) belongs beside every figure: other work skews them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/tracking_capture/busy_load.h"
#include "bench/tracking_capture/plot.h"
#include "kernel/format.h"
#include "kernel/image.h"
#include "kernel/worker_pool.h"
#include "tools/capture/capture.h"
#include "tools/capture/capture_body.h"
#include "tools/capture/capture_files.h"
#include "tools/program_usage.h"
#include "tracker/animation/animation.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/camera/camera.h"
#include "tracker/fitting/fit_drivers.h"
#include "tracker/fitting/tracking_energy.h"
#include "tracker/fitting/tracking_step.h"
#include "tracker/imaging/background.h"
#include "tracker/imaging/process_frame.h"
#include "tracker/model/skeleton.h"
#include "tracker/model/skinned_model.h"
#include "tracker/video/video_source.h"

namespace {

// The panel's defaults.
constexpr int kIterations = 1000;
constexpr float kVelocity = 0.3f;
constexpr float kThreshold = 96.0f;
constexpr int kBlobSize = 4;
constexpr double kPckMm = 50.0;
constexpr double kLostMm = 150.0;
// The busy processes end on their own after this long, should the benchmark not stop them.
constexpr unsigned kBusyLimitSeconds = 3600;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What start-up loads for a capture: cameras, videos, backgrounds, model, limits and blob model.
struct Capture {
  std::vector<VskContext*> videos;
  std::vector<Camera> cameras;
  std::vector<Array2D<RGB8>> backgrounds;
  SkinnedModel model;
  BlobModel blobModel;
  int frameCount = 0;
};

// Loads the capture in the current folder with the tracker's arguments; false with a message.
bool loadCapture(const std::vector<std::string>& args, Capture& c) {
  const int first = std::atoi(args[2].c_str()), last = std::atoi(args[3].c_str());
  const int count = last - first + 1;
  initBackgroundLut();
  c.videos.assign(count, nullptr);
  c.cameras.resize(count);
  c.backgrounds.resize(count);
  std::vector<char> failed(count, 0);
  parallel_for(count, 1, [&](int i) {
    const int b = first + i;
    const std::string bkg = formatString(args[5].c_str(), b), video = formatString(args[4].c_str(), b),
                      calib = formatString(args[1].c_str(), b);
    bool mine = loadImageRGB(&c.backgrounds[i], bkg);
    if (mine) c.videos[i] = openVideo(video);
    mine = mine && c.videos[i] && readCalibration(calib, &c.cameras[i]) && decomposeCamera(c.cameras[i]);
    failed[i] = !mine;
  });
  bool ok = true;
  for (int i = 0; i < count; ++i)
    if (failed[i]) std::fprintf(stderr, "ERROR opening the inputs of camera %d\n", first + i), ok = false;
  if (!ok) return false;
  c.frameCount = 2147483647;
  for (VskContext* v : c.videos) c.frameCount = std::min(c.frameCount, videoFrameCount(v));
  std::printf("frameCount = %d\n", c.frameCount);
  if (!c.model.load(args[6].c_str())) return false;
  c.model.jointLimits(jointLowerLimits, jointUpperLimits);
  const auto start = std::chrono::steady_clock::now();
  if (!c.blobModel.build(c.model)) return false;
  std::printf("blobModel.build: %fs\n", msSince(start) * 0.001);
  return c.frameCount > 0;
}

// Error of one frame.
struct FrameResult {
  double mpjpe = 0, pck = 0, worst = 0;
  int worstJoint = 0;
  double pipelineMs = 0, fitMs = 0;
  int evaluations = 0;
};

FrameResult compareJoints(const std::vector<Vec3>& tracked, const std::vector<Vec3>& truth) {
  FrameResult r;
  int within = 0;
  for (size_t j = 0; j < truth.size(); ++j) {
    const double e = 1000.0 * norm(tracked[j] - truth[j]);  // metres to millimetres
    r.mpjpe += e;
    if (e <= kPckMm) ++within;
    if (e > r.worst) r.worst = e, r.worstJoint = static_cast<int>(j);
  }
  r.mpjpe /= truth.size();
  r.pck = static_cast<double>(within) / truth.size();
  return r;
}

// The tracking energy of a pose against the current camera frames, through the optimiser's own
// evaluate callback; the largest distance between the float and the differentiable skinning of
// the blob centres in *skinGap (metres).
double energyOf(const std::vector<CameraFrame>& frames, const Capture& c, const Pose<float>& pose, double* skinGap) {
  TrackingProblem problem;
  problem.cameras = &frames;
  problem.blobs = &c.blobModel;
  problem.joints = &c.model.joints;
  problem.scale = pose.scale;
  const DynArray<float> params = packPose(pose);
  std::vector<lbfgsfloatval_t> x(params.count), g(params.count);
  for (int i = 0; i < params.count; ++i) x[i] = params[i];
  const double e = evaluateTrackBlobsEnergy(&problem, x.data(), g.data(), params.count, 0.0);
  const std::vector<Vec3> centres = c.blobModel.posedCentres(c.model, pose);
  double gap = 0;
  for (size_t b = 0; b < centres.size(); ++b)
    for (int k = 0; k < 3; ++k)
      gap = std::max(gap,
                     static_cast<double>(std::fabs(problem.scratch.posedCentres.values[b][k] - centres[b][k])));
  if (skinGap) *skinGap = gap;
  return e;
}

// For a few frames: the energy at the ground truth and at the tracked pose, and where a fit that
// starts at the ground truth ends (its error), so a drift of the tracking can be told apart from a
// minimum of the energy away from the truth.
void diagnose(const Capture& c, const Animation& tracked, const Animation& truthPoses, const JointTrack& truthJoints,
              const std::vector<int>& frames) {
  std::vector<CameraFrame> cameraFrames(c.cameras.size());
  for (int f : frames) {
    if (f < 0 || f >= static_cast<int>(tracked.size()) || f >= static_cast<int>(truthPoses.size())) continue;
    Animation truthAnimation(tracked.size(), makeRestPose(1.0f, kJointCount));
    truthAnimation[f] = truthPoses[f];
    processFrame(c.videos, c.cameras, f, c.backgrounds, truthAnimation, c.model, c.blobModel, kThreshold, kBlobSize,
                 cameraFrames);
    double gapTruth = 0, gapTracked = 0;
    const double eTruth = energyOf(cameraFrames, c, truthPoses[f], &gapTruth);
    const double eTracked = energyOf(cameraFrames, c, tracked[f], &gapTracked);
    Pose<float> fromTruth = truthPoses[f];
    const int evaluations = fitPoseToImageBlobs(cameraFrames, c.blobModel, c.model, fromTruth, kIterations);
    const double eFit = energyOf(cameraFrames, c, fromTruth, nullptr);
    const FrameResult fitError = compareJoints(posedJoints(c.model, fromTruth), truthJoints[f]);
    const FrameResult trackError = compareJoints(posedJoints(c.model, tracked[f]), truthJoints[f]);
    std::printf(
        "diagnose frame %d: E(truth) %.5f, E(tracked) %.5f (MPJPE %.1f mm), fit from truth: E %.5f, MPJPE %.1f mm, "
        "worst %s %.0f mm, %d evaluations; float/dual blob skinning gap %.2g m\n",
        f, eTruth, eTracked, trackError.mpjpe, eFit, fitError.mpjpe, jointName(fitError.worstJoint), fitError.worst,
        evaluations, std::max(gapTruth, gapTracked));
  }
}

// Times `repeats` evaluations of the tracking energy through the optimiser's callback, at the
// ground-truth pose of frame 1 against the image blobs of frame 0 (a pose the fit would move), and
// prints the mean time per evaluation with the value and a hash of the gradient's bits, so that two
// builds or thread counts compare at a glance.
int timeEvaluations(const Capture& c, const Animation& truthPoses, int repeats) {
  if (truthPoses.size() < 2 || repeats <= 0) return 1;
  Animation animation(c.frameCount, makeRestPose(1.0f, kJointCount));
  animation[0] = truthPoses[0];
  std::vector<CameraFrame> cameraFrames(c.cameras.size());
  processFrame(c.videos, c.cameras, 0, c.backgrounds, animation, c.model, c.blobModel, kThreshold, kBlobSize,
               cameraFrames);
  TrackingProblem problem;
  problem.cameras = &cameraFrames;
  problem.blobs = &c.blobModel;
  problem.joints = &c.model.joints;
  problem.scale = truthPoses[1].scale;
  const DynArray<float> params = packPose(truthPoses[1]);
  std::vector<lbfgsfloatval_t> x(params.count), g(params.count);
  for (int i = 0; i < params.count; ++i) x[i] = params[i];
  double value = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < repeats; ++r) value = evaluateTrackBlobsEnergy(&problem, x.data(), g.data(), params.count, 0.0);
  const double ms = msSince(start);
  unsigned long long hash = 1469598103934665603ULL;  // FNV-1a over the gradient's float bits
  for (lbfgsfloatval_t v : g) {
    const float f = static_cast<float>(v);
    unsigned int bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    for (int k = 0; k < 4; ++k) hash = (hash ^ ((bits >> (8 * k)) & 0xff)) * 1099511628211ULL;
  }
  std::printf("%d energy evaluations, %d worker threads: mean %.1f us; value %a, gradient hash %016llx\n", repeats,
              static_cast<int>(worker_pool_threads()), 1000.0 * ms / repeats, value, hash);
  return 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// One line of exact figures of a tracked frame: frame, evaluations, then the energy at the fitted
// pose, its scale, translation and angles in hexadecimal floating point, so that two builds' runs
// compare byte for byte.
std::string exactFrameLine(int f, int evaluations, double energy, const Pose<float>& pose) {
  std::string line = formatString("%d %d %a %a", f, evaluations, energy, static_cast<double>(pose.scale));
  for (int k = 0; k < 3; ++k) line += formatString(" %a", static_cast<double>(pose.translation[k]));
  for (const Vec3& a : pose.angles)
    for (int k = 0; k < 3; ++k) line += formatString(" %a", static_cast<double>(a[k]));
  return line + "\n";
}

// Tracks frames [0, count) as "Track >>" does, in `animation` made anew (rest poses, `first` at
// frame 0); the per-frame table in perFrame and, when `print` is set, a line per frame on stdout.
// With `exact` given, each frame's exactFrameLine is appended to it (outside the timed parts).
std::vector<FrameResult> trackCapture(const Capture& c, const Pose<float>& first, const JointTrack& truthJoints,
                                      int count, bool print, Animation& animation, std::string& perFrame,
                                      std::string* exact = nullptr) {
  animation.assign(c.frameCount, makeRestPose(1.0f, kJointCount));
  animation[0] = first;
  std::vector<CameraFrame> cameraFrames(c.cameras.size());
  std::vector<FrameResult> results;
  perFrame = "frame mpjpe_mm pck50 worst_joint worst_mm evaluations pipeline_ms fit_ms image_blobs\n";
  for (int f = 0; f < count; ++f) {
    auto t = std::chrono::steady_clock::now();
    processFrame(c.videos, c.cameras, f, c.backgrounds, animation, c.model, c.blobModel, kThreshold, kBlobSize,
                 cameraFrames);
    const double pipelineMs = msSince(t);
    t = std::chrono::steady_clock::now();
    const int evaluations = trackingStep(cameraFrames, c.blobModel, c.model, animation, f, +1, kIterations, kVelocity);
    const double fitMs = msSince(t);
    if (exact) *exact += exactFrameLine(f, evaluations, energyOf(cameraFrames, c, animation[f], nullptr), animation[f]);
    FrameResult r = compareJoints(posedJoints(c.model, animation[f]), truthJoints[f]);
    r.pipelineMs = pipelineMs, r.fitMs = fitMs, r.evaluations = evaluations;
    size_t blobs = 0;
    for (const CameraFrame& cf : cameraFrames) blobs += cf.imageBlobs.size();
    perFrame += formatString("%d %.1f %.3f %s %.1f %d %.2f %.2f %zu\n", f, r.mpjpe, r.pck, jointName(r.worstJoint),
                             r.worst, r.evaluations, r.pipelineMs, r.fitMs, blobs);
    if (print)
      std::printf(
          "frame %3d: MPJPE %6.1f mm, PCK50 %.2f, worst %s %.0f mm, %d evaluations, pipeline %.1f ms, fit %.1f ms\n", f,
          r.mpjpe, r.pck, jointName(r.worstJoint), r.worst, r.evaluations, r.pipelineMs, r.fitMs);
    results.push_back(r);
  }
  return results;
}

double meanOf(const std::vector<FrameResult>& results, double FrameResult::*field) {
  double s = 0;
  for (const FrameResult& r : results) s += r.*field;
  return results.empty() ? 0.0 : s / results.size();
}

// The busy-machine run: the frames tracked quietly, then again beside `busy` competing busy
// processes; prints the table of the mean fit and pipeline times of both, their ratio and the load
// averages.
int busyComparison(const Capture& c, const Animation& truthPoses, const JointTrack& truthJoints, int count, int busy) {
  Animation animation;
  std::string perFrame;
  const double loadQuiet = loadAverage();
  const std::vector<FrameResult> quiet = trackCapture(c, truthPoses[0], truthJoints, count, false, animation, perFrame);
  const std::vector<pid_t> pids = startBusyProcesses(busy, kBusyLimitSeconds);
  if (static_cast<int>(pids.size()) != busy) {
    stopBusyProcesses(pids);
    std::fprintf(stderr, "cannot start %d busy processes\n", busy);
    return 1;
  }
  const std::vector<FrameResult> loaded =
      trackCapture(c, truthPoses[0], truthJoints, count, false, animation, perFrame);
  const double loadBusy = loadAverage();
  stopBusyProcesses(pids);
  const double qf = meanOf(quiet, &FrameResult::fitMs), bf = meanOf(loaded, &FrameResult::fitMs);
  const double qp = meanOf(quiet, &FrameResult::pipelineMs), bp = meanOf(loaded, &FrameResult::pipelineMs);
  std::printf(
      "\n%d frames, %d worker threads\n"
      "| fit quiet ms | fit busy ms (%d processes) | busy / quiet | pipeline quiet ms | pipeline busy ms | load quiet "
      "/ busy |\n"
      "|---|---|---|---|---|---|\n"
      "| %.1f | %.1f | %.2f | %.1f | %.1f | %.1f / %.1f |\n",
      count, static_cast<int>(worker_pool_threads()), busy, qf, bf, bf / qf, qp, bp, loadQuiet, loadBusy);
  return 0;
}

const char kUsage[] =
    "usage: bench_tracking_capture [--cameras 4|8] [--noisy | --demo] [--arc DEG] [--frames N] [--out FOLDER]\n"
    "                              [--remake]\n"
    "                              [--diagnose F1,F2,... [--tracked ANIMATION]] [--busy-table N]\n"
    "                              [--exact FILE] [--evaluations N]\n"
    "  makes (or reuses) the capture in FOLDER/capture-<cameras>[-noisy] (default FOLDER: tracking_capture_bench),\n"
    "  or with --demo the demo capture of make_capture --preset demo in FOLDER/capture-demo<cameras>,\n"
    "  tracks it and writes FOLDER/report-<cameras>[-noisy]-t<threads>[-f<frames>].{txt,png,sta};\n"
    "  --busy-table N tracks quietly and then beside N busy processes and prints both times (no report),\n"
    "  --exact FILE writes per frame the evaluations, energy and fitted pose in hexadecimal floats,\n"
    "  --evaluations N times N evaluations of the energy alone (frame 0's blobs, frame 1's true pose)\n";

}  // namespace

int main(int argc, char** argv) {
  int cameras = 4, frames = 0;
  float arc = 360.0f;
  bool noisy = false, remake = false, demo = false;
  std::vector<int> diagnoseFrames;
  std::string trackedFile;
  std::string out = "tracking_capture_bench";
  int busy = 0;
  std::string exactFile;
  answerUsage(argc, argv, kUsage,
              {{"--cameras", 1}, {"--frames", 1}, {"--out", 1}, {"--arc", 1}, {"--noisy", 0}, {"--demo", 0},
               {"--diagnose", 1}, {"--tracked", 1}, {"--busy-table", 1}, {"--exact", 1}, {"--remake", 0},
               {"--evaluations", 1}});
  int evaluations = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cameras" && i + 1 < argc) {
      cameras = std::atoi(argv[++i]);
    } else if (a == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--arc" && i + 1 < argc) {
      arc = static_cast<float>(std::atof(argv[++i]));
    } else if (a == "--noisy") {
      noisy = true;
    } else if (a == "--demo") {
      demo = true;
    } else if (a == "--diagnose" && i + 1 < argc) {
      // A comma-separated list of frames.
      for (const char* p = argv[++i]; *p;) {
        diagnoseFrames.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p) ++p;
      }
    } else if (a == "--tracked" && i + 1 < argc) {
      trackedFile = std::filesystem::absolute(argv[++i]).string();  // read after the move into the capture
    } else if (a == "--busy-table" && i + 1 < argc) {
      busy = std::atoi(argv[++i]);
    } else if (a == "--exact" && i + 1 < argc) {
      exactFile = std::filesystem::absolute(argv[++i]).string();
    } else if (a == "--evaluations" && i + 1 < argc) {
      evaluations = std::atoi(argv[++i]);
    } else if (a == "--remake") {
      remake = true;
    } else {
      std::fputs(kUsage, stderr);
      return 1;
    }
  }
  if ((cameras != 4 && cameras != 8) || busy < 0 || busy > 64 || evaluations < 0) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  CaptureOptions options;
  capturePreset(demo ? "demo" : noisy ? "bench4-noisy" : "bench4", options);
  options.cameras = cameras;
  options.encoderThreads = 2;
  options.arcDegrees = arc;
  if (!checkCaptureOptions(options).empty()) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const std::string tag = formatString("%s%d%s%s", demo ? "demo" : "", cameras, noisy && !demo ? "-noisy" : "",
                                       arc < 360.0f ? formatString("-arc%g", arc).c_str() : "");
  const std::string folder = out + "/capture-" + tag;
  if (remake || readFile(folder + "/capture_info.txt") != captureInfoText(options)) {
    std::printf("making the capture in %s ...\n", folder.c_str());
    const auto start = std::chrono::steady_clock::now();
    if (!writeCapture(options, folder)) return 1;
    std::printf("made in %.1f s\n", msSince(start) * 0.001);
  }
  std::vector<std::string> args;
  {
    std::ifstream in(folder + "/capture.txt");
    for (std::string line; std::getline(in, line);) args.push_back(line);
  }
  // The data path in capture.txt is where the capture was made; a copy is used where it lies.
  const std::string outFolder = std::filesystem::absolute(out).lexically_normal().string();
  if (args.size() == 8) args[0] = std::filesystem::absolute(folder).lexically_normal().string();
  if (args.size() != 8 || chdir(args[0].c_str()) != 0) {
    std::fprintf(stderr, "cannot use %s/capture.txt\n", folder.c_str());
    return 1;
  }
  Capture c;
  if (!loadCapture(args, c)) return 1;
  Animation truthPoses;
  JointTrack truthJoints;
  if (!loadAnimation(truthPoses, "truth.sta") || !readJointTrack("truth_joints.txt", truthJoints)) return 1;
  int count = std::min({c.frameCount, static_cast<int>(truthJoints.size()), static_cast<int>(truthPoses.size())});
  if (frames > 0) count = std::min(count, frames);

  // The animation as start-up makes it without a file, with frame 0 at its ground truth.
  Animation animation(c.frameCount, makeRestPose(1.0f, kJointCount));
  animation[0] = truthPoses[0];
  std::vector<CameraFrame> cameraFrames(c.cameras.size());
  processFrame(c.videos, c.cameras, 0, c.backgrounds, animation, c.model, c.blobModel, kThreshold, kBlobSize,
               cameraFrames);
  c.blobModel.trainColors(cameraFrames, c.model, animation[0]);

  if (!trackedFile.empty()) {
    // Diagnosis of an earlier run's tracked animation only.
    Animation tracked;
    if (!loadAnimation(tracked, trackedFile)) return 1;
    diagnose(c, tracked, truthPoses, truthJoints, diagnoseFrames);
    for (VskContext* v : c.videos) closeVideo(v);
    return 0;
  }

  const int threads = static_cast<int>(worker_pool_threads());
  if (evaluations > 0) return timeEvaluations(c, truthPoses, evaluations);
  if (busy > 0) return busyComparison(c, truthPoses, truthJoints, count, busy);
  std::string perFrame, exact;
  const std::vector<FrameResult> results = trackCapture(c, truthPoses[0], truthJoints, count, true, animation, perFrame,
                                                        exactFile.empty() ? nullptr : &exact);
  if (!exactFile.empty()) {
    std::ofstream exactOut(exactFile);
    exactOut << exact;
    exactOut.close();
    if (!exactOut) std::fprintf(stderr, "cannot write %s\n", exactFile.c_str());
  }

  // Totals. Frame 0 starts at the truth; it is included like every other frame.
  std::vector<double> mp, pipe, fit, evals;
  double pckSum = 0;
  int lost = 0;
  std::vector<double> jointWorst(kJointCount, 0.0);
  for (const FrameResult& r : results) {
    mp.push_back(r.mpjpe), pipe.push_back(r.pipelineMs), fit.push_back(r.fitMs), evals.push_back(r.evaluations);
    pckSum += r.pck;
    if (r.mpjpe > kLostMm) ++lost;
  }
  double meanJointError[kJointCount] = {};
  for (int f = 0; f < count; ++f) {
    const std::vector<Vec3> tracked = posedJoints(c.model, animation[f]);
    for (int j = 0; j < kJointCount; ++j) meanJointError[j] += 1000.0 * norm(tracked[j] - truthJoints[f][j]) / count;
  }
  int worstJoint = 0;
  for (int j = 0; j < kJointCount; ++j)
    if (meanJointError[j] > meanJointError[worstJoint]) worstJoint = j;
  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0.0 : s / v.size();
  };
  const char* captureKind = demo ? " (demo)" : noisy ? " (noisy)" : " (clean)";
  const std::string summary = formatString(
      "capture: %d cameras, %dx%d, %d frames tracked%s; worker threads %d\n"
      "MPJPE: mean %.1f mm, median %.1f mm, max %.1f mm (frame %d)\n"
      "PCK@50mm: %.3f\n"
      "worst joint (mean error over frames): %s %.1f mm\n"
      "frames lost (MPJPE > 150 mm): %d\n"
      "L-BFGS evaluations per frame: mean %.1f, max %.0f, total %.0f\n"
      "image pipeline per frame: mean %.2f ms, median %.2f ms\n"
      "fit per frame: mean %.2f ms, median %.2f ms, p90 %.2f ms\n",
      cameras, options.width, options.height, count, captureKind, threads, mean(mp), percentile(mp, 0.5),
      *std::max_element(mp.begin(), mp.end()), static_cast<int>(std::max_element(mp.begin(), mp.end()) - mp.begin()),
      pckSum / count, jointName(worstJoint), meanJointError[worstJoint], lost, mean(evals),
      *std::max_element(evals.begin(), evals.end()), mean(evals) * count, mean(pipe), percentile(pipe, 0.5), mean(fit),
      percentile(fit, 0.5), percentile(fit, 0.9));
  std::printf("\n%s", summary.c_str());

  // The working directory is the capture now; the report goes beside it, into the --out folder.
  const std::string name =
      formatString("report-%s-t%d%s", tag.c_str(), threads, frames > 0 ? formatString("-f%d", count).c_str() : "");
  const std::string base = outFolder + "/" + name;
  std::ofstream txt(base + ".txt");
  txt << summary << "\n" << perFrame;
  txt.close();
  if (!txt) std::fprintf(stderr, "cannot write %s.txt\n", base.c_str());
  std::vector<float> mpF, pipeF, fitF;
  for (const FrameResult& r : results)
    mpF.push_back(static_cast<float>(r.mpjpe)), pipeF.push_back(static_cast<float>(r.pipelineMs)),
        fitF.push_back(static_cast<float>(r.fitMs));
  std::vector<PlotPanel> panels(2);
  panels[0].title = "MPJPE mm";
  panels[0].series = {{"MPJPE", RGB8(200, 30, 30), mpF}};
  panels[0].lines = {30.0f, 150.0f};
  panels[1].title = "ms per frame";
  panels[1].series = {{"pipeline", RGB8(30, 120, 200), pipeF}, {"fit", RGB8(30, 160, 60), fitF}};
  panels[1].lines = {30.0f, 100.0f};
  if (!saveAnimation(animation, base + ".sta")) std::fprintf(stderr, "cannot write %s.sta\n", base.c_str());
  if (!writePlot(base + ".png", panels, 1000, 260)) std::fprintf(stderr, "cannot write %s.png\n", base.c_str());
  if (!diagnoseFrames.empty()) diagnose(c, animation, truthPoses, truthJoints, diagnoseFrames);
  std::printf("report: %s.txt, .png and the tracked animation .sta\n", base.c_str());
  std::fflush(stdout);
  for (VskContext* v : c.videos) closeVideo(v);
  return 0;
}
