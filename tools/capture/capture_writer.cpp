/*
 * Writes a complete sample capture folder for the tracker: it checks the options, writes the
 * sample body, the motion's ground truth (the animation and the posed joints of every frame), then
 * each camera's calibration and background plate, renders every camera's frames, encodes them, and
 * writes the info and argument files last. The seed feeds makeMotion, makeRingCameras and the
 * image functions, and each camera's state lives in a CameraJob that writeVideos fills one chunk
 * of frames at a time. Parallel work runs on plain threads through runOnThreads, each told to keep
 * the worker pool's loops to itself. Each video is encoded into a hidden .part file and renamed
 * only after its ffmpeg exits cleanly.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "kernel/atomic_file.h"
#include "kernel/child_process.h"
#include "kernel/format.h"
#include "kernel/mesh.h"
#include "kernel/worker_pool.h"
#include "tools/capture/capture.h"
#include "tools/capture/capture_body.h"
#include "tools/capture/capture_files.h"
#include "tools/capture/capture_image.h"
#include "tools/capture/capture_motion.h"
#include "tools/capture/rasterizer.h"
#include "tools/capture/ring_cameras.h"
#include "tools/samplebody/sample_body.h"
#include "tracker/animation/animation.h"
#include "tracker/camera/camera.h"

// Starts from a default CaptureOptions, so a preset resets every field, including ones set before
// it; an unknown name returns false and leaves options untouched.
bool capturePreset(const std::string& name, CaptureOptions& options) {
  CaptureOptions o;
  if (name == "tiny") {
    o.cameras = 3, o.width = 160, o.height = 120, o.frames = 10;
  } else if (name == "demo") {
    o.cameras = 4, o.width = 640, o.height = 480, o.frames = 100;
  } else if (name == "bench4" || name == "bench8" || name == "bench4-noisy") {
    o.cameras = name == "bench8" ? 8 : 4, o.width = 1280, o.height = 720, o.frames = 300;
    // bench4 and bench8 switch off noise and colour shift; bench4-noisy keeps the default noise
    // and shift.
    if (name != "bench4-noisy") o.noise = 0.0f, o.colorShift = 0.0f;
  } else {
    return false;
  }
  options = o;
  return true;
}

// Returns the first problem found as a message, or an empty string when every check passes.
std::string checkCaptureOptions(const CaptureOptions& o) {
  if (o.cameras < 1 || o.cameras > 64) return "the camera count must lie in 1 .. 64";
  if (o.width < 16 || o.height < 16 || o.width > 7680 || o.height > 4320)
    return "the image size must lie in 16x16 .. 7680x4320";
  // yuv420p stores colour at half resolution in both directions, so the encoder needs even sizes.
  if (o.width % 2 != 0 || o.height % 2 != 0) return "width and height must be even (yuv420p)";
  if (o.frames < 1 || o.frames > 100000) return "the frame count must lie in 1 .. 100000";
  if (o.fps < 1 || o.fps > 240) return "the frame rate must lie in 1 .. 240";
  // Written as a negated range test so that NaN, which fails every comparison, is refused as well.
  if (!(o.noise >= 0.0f && o.noise <= 50.0f)) return "the noise must lie in 0 .. 50";
  if (!(o.colorShift >= 0.0f && o.colorShift <= 0.5f)) return "the colour shift must lie in 0 .. 0.5";
  if (o.crf < 0 || o.crf > 51) return "crf must lie in 0 .. 51";
  if (o.encoderThreads < 1 || o.encoderThreads > 64) return "the encoder threads must lie in 1 .. 64";
  if (!(o.arcDegrees >= 10.0f && o.arcDegrees <= 360.0f)) return "the camera arc must lie in 10 .. 360 degrees";
  // The preset goes straight into ffmpeg's argument list, so only lowercase letters are accepted.
  if (o.x264Preset.empty() || o.x264Preset.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos)
    return "the x264 preset must be a plain word";
  return "";
}

// Paths relative to the capture folder; writeCapture numbers cameras from 1 here, while seeds and
// noise use the 0-based index.
std::string calibrationName(int camera) { return formatString("calib/cam%d.pkrc", camera); }
std::string videoName(int camera) { return formatString("video/cam%d.mp4", camera); }
std::string backgroundName(int camera) { return formatString("bkg/bkg%d.png", camera); }

// One argument per line of capture.txt; the %d patterns repeat those of the three name functions
// above, left unformatted, with the camera count passed as a separate argument.
std::vector<std::string> trackerArguments(const std::string& folder, int cameras) {
  return {folder,          "calib/cam%d.pkrc", "1",        std::to_string(cameras), "video/cam%d.mp4",
          "bkg/bkg%d.png", "body.skin",        "track.sta"};
}

namespace {

// Creates the folder and its missing parents; false, with a message, when that fails.
bool makeFolder(const std::string& path) {
  std::error_code error;
  // create_directories reports false for a folder that already exists, so success is judged by the
  // error code and a directory check; an ordinary file at the path fails as "not a folder".
  std::filesystem::create_directories(path, error);
  if (!error && std::filesystem::is_directory(path, error)) return true;
  std::fprintf(stderr, "cannot create the folder %s: %s\n", path.c_str(),
               error ? error.message().c_str() : "not a folder");
  return false;
}

bool writeText(const std::string& path, const std::string& text) {
  AtomicFile f;
  // A short write aborts the file; only atomicCommit makes the text appear at the path.
  if (!atomicOpen(f, path)) return false;
  if (std::fwrite(text.data(), 1, text.size(), f.file) != text.size()) {
    atomicAbort(f);
    return false;
  }
  return atomicCommit(f);
}

// ffmpeg's arguments: raw rgb24 frames on standard input to H.264 (yuv420p) in an MP4 file, a key
// frame every second. No B-frames: a decoder that is not drained at the end (the tracker's) then
// loses only the frames its threads hold, not the reordering delay as well.
std::vector<std::string> encoderArguments(const CaptureOptions& o, const std::string& output) {
  // -map_metadata -1 drops any metadata copied from the input, and the +bitexact flags ask ffmpeg
  // to leave build-dependent fields out of the stream and container.
  return {"ffmpeg",
          "-nostdin",
          "-hide_banner",
          "-loglevel",
          "error",
          "-y",
          "-f",
          "rawvideo",
          "-pix_fmt",
          "rgb24",
          "-video_size",
          formatString("%dx%d", o.width, o.height),
          "-framerate",
          std::to_string(o.fps),
          "-i",
          "pipe:0",
          "-an",
          "-c:v",
          "libx264",
          "-preset",
          o.x264Preset,
          "-crf",
          std::to_string(o.crf),
          "-g",
          std::to_string(o.fps),
          "-bf",
          "0",
          "-pix_fmt",
          "yuv420p",
          "-threads",
          std::to_string(o.encoderThreads),
          "-fflags",
          "+bitexact",
          "-flags:v",
          "+bitexact",
          "-map_metadata",
          "-1",
          "-f",
          "mp4",
          output};
}

// Runs body(t, count) for t = 0 .. count - 1 on count plain threads and waits for them. Each
// thread runs the parallel loops it meets on itself alone: the generator's parallelism is its own
// threads, and the worker pool beside them would oversubscribe the machine.
template <class Body>
void runOnThreads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&body, t, count]() {
      worker_pool_run_here(true);
      body(t, count);
    });
  for (std::thread& thread : threads) thread.join();
}

int hardwareThreads() {
  // hardware_concurrency may return 0 when unknown; 4 is used then, and the count is capped at 64.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : static_cast<int>(std::min(n, 64u));
}

// One camera's rendering state.
struct CameraJob {
  Camera camera;
  Array2D<Vec3> background;
  CameraResponse response;
  // target, pixels and shaded are kept across frames and overwritten for each one.
  RenderTarget target;
  Array2D<RGB8> pixels;
  std::vector<Vec3> shaded;
  ChildProcess encoder;  // ffmpeg, fed raw frames on its standard input
  std::string videoPath, tempPath;
  // Turns false when the encoder cannot start, a write fails, ffmpeg exits with an error or the
  // rename fails; it stops this camera's remaining frames.
  bool ok = true;
};

}  // namespace

std::string captureInfoText(const CaptureOptions& o) {
  // The arc is named only when the cameras do not go all around, so older folders still match.
  return formatString(
             "seed %u\ncameras %d\nwidth %d\nheight %d\nframes %d\nfps %d\nnoise %g\ncolor_shift %g\ncrf %d\n"
             "x264_preset %s\n",
             o.seed, o.cameras, o.width, o.height, o.frames, o.fps, o.noise, o.colorShift, o.crf,
             o.x264Preset.c_str()) +
         (o.arcDegrees < 360.0f ? formatString("arc_degrees %g\n", o.arcDegrees) : std::string());
}

namespace {

// Renders and encodes every camera's video; false when an encoder fails.
bool writeVideos(const CaptureOptions& o, const SkinnedModel& model, const Animation& motion,
                 std::vector<CameraJob>& jobs) {
  for (CameraJob& job : jobs)
    if (!startChild(encoderArguments(o, job.tempPath), PipeDirection::ToChild, job.encoder)) {
      std::fprintf(stderr, "cannot start ffmpeg: %s\n", std::strerror(errno));
      job.ok = false;
    }
  // Frames go in chunks: first the chunk's meshes are skinned, frames spread over threads, then
  // every camera renders and encodes the chunk on a thread of its own.
  const int chunk = 32;
  // Buffers for one chunk; with 100 frames the chunks start at 0, 32, 64 and 96 with counts 32,
  // 32, 32 and 4.
  std::vector<std::vector<Vec3>> vertices(chunk), normals(chunk);
  for (int first = 0; first < o.frames; first += chunk) {
    const int count = std::min(chunk, o.frames - first);
    runOnThreads(std::min(count, hardwareThreads()), [&](int t, int threadCount) {
      // Thread t takes frames t, t + threadCount, and so on, so each slot k is written by one
      // thread only.
      for (int k = t; k < count; k += threadCount) {
        vertices[k] = posedVertices(model, motion[first + k]);
        normals[k] = computeVertexNormals(vertices[k], model.triangles);
      }
    });
    // One thread per camera; all read the chunk's vertices and normals and write only their own
    // job, and the join ends the chunk before the next one's skinning overwrites the buffers.
    runOnThreads(static_cast<int>(jobs.size()), [&](int c, int) {
      CameraJob& job = jobs[c];
      for (int k = 0; k < count && job.ok; ++k) {
        const std::vector<Vec3>& v = vertices[k];
        job.shaded.resize(v.size());
        for (size_t i = 0; i < v.size(); ++i)
          job.shaded[i] = shadeVertex(model.vertexColors[i], v[i], normals[k][i], job.camera.C);
        clearTarget(job.target, job.background);
        drawMesh(job.camera, v, job.shaded, model.triangles, job.target);
        // Frame first + k selects the noise pattern, so each frame's noise differs and repeats for
        // the same seed.
        exposeImage(job.target.color, job.response, o.noise, o.seed, c, first + k, job.pixels);
        // Three bytes per pixel, matching the rgb24 input and video size given to ffmpeg.
        const size_t bytes = static_cast<size_t>(job.pixels.size()) * 3;
        if (!writeFull(job.encoder.fd, job.pixels.data(), bytes)) job.ok = false;
      }
    });
  }
  bool ok = true;
  for (CameraJob& job : jobs) {
    // Each started encoder is waited for even after a failure; an unclean exit fails the camera.
    if (job.encoder.pid >= 0 && !exitedCleanly(finishChild(job.encoder))) job.ok = false;
    if (job.ok && std::rename(job.tempPath.c_str(), job.videoPath.c_str()) != 0) job.ok = false;
    if (!job.ok) {
      std::fprintf(stderr, "encoding %s failed\n", job.videoPath.c_str());
      // A failed camera's partial file is removed, so only finished videos remain under the video
      // folder.
      std::remove(job.tempPath.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool writeCapture(const CaptureOptions& o, const std::string& folder) {
  // Checked again here so callers other than make_capture are covered too.
  const std::string problem = checkCaptureOptions(o);
  if (!problem.empty()) {
    std::fprintf(stderr, "capture options: %s\n", problem.c_str());
    return false;
  }
  // Set before any encoder starts, so writing to an ffmpeg that has exited returns an error
  // instead of ending the process.
  ignoreBrokenPipes();
  if (!makeFolder(folder) || !makeFolder(folder + "/calib") || !makeFolder(folder + "/bkg") ||
      !makeFolder(folder + "/video"))
    return false;
  char resolved[PATH_MAX];
  // The absolute folder goes into capture.txt so the tracker finds the files from any working
  // directory; when realpath fails the folder is used as given.
  const std::string absolute = realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;

  // The body, as the model file describes it.
  const SampleBody body = makeSampleBody();
  if (!writeSampleBody(body, folder, "body")) return false;
  const SkinnedModel model = sampleBodyModel(body);
  std::vector<Vec3> lower, upper;
  // One lower and one upper triple per joint; motionPose clamps every angle into them.
  model.jointLimits(lower, upper);

  // Motion and its ground truth.
  const Animation motion = makeMotion(makeMotionStyle(o.seed), o.frames, o.fps, lower, upper);
  if (!saveAnimation(motion, folder + "/truth.sta")) {
    std::fprintf(stderr, "cannot write %s/truth.sta\n", folder.c_str());
    return false;
  }
  JointTrack track(motion.size());
  // Posed joints per frame, spread over threads the same way as the skinning in writeVideos.
  runOnThreads(std::min(o.frames, hardwareThreads()), [&](int t, int threadCount) {
    for (int f = t; f < o.frames; f += threadCount) track[f] = posedJoints(model, motion[f]);
  });
  if (!writeJointTrack(folder + "/truth_joints.txt", track)) {
    std::fprintf(stderr, "cannot write %s/truth_joints.txt\n", folder.c_str());
    return false;
  }

  // Cameras, their calibration files and background images.
  RingLayout layout;
  layout.arcDegrees = o.arcDegrees;
  const std::vector<Camera> cameras = makeRingCameras(o.cameras, o.width, o.height, o.seed, layout);
  std::vector<CameraJob> jobs(cameras.size());
  for (int c = 0; c < o.cameras; ++c) {
    CameraJob& job = jobs[c];
    job.camera = cameras[c];
    const std::string calibration = folder + "/" + calibrationName(c + 1);
    if (!writeCalibration(calibration, job.camera)) {
      std::fprintf(stderr, "cannot write %s\n", calibration.c_str());
      return false;
    }
    job.background = makeBackground(o.width, o.height, o.seed, c);
    job.response = makeCameraResponse(o.seed, c, o.colorShift);
    Array2D<RGB8> plate;
    // Frame -1 gives the plate a noise pattern of its own, unlike any video frame's.
    exposeImage(job.background, job.response, o.noise, o.seed, c, -1, plate);
    const std::string png = folder + "/" + backgroundName(c + 1);
    if (!writePng(png, plate)) {
      std::fprintf(stderr, "cannot write %s\n", png.c_str());
      return false;
    }
    job.videoPath = folder + "/" + videoName(c + 1);
    // The hidden .part file sits in the same folder as the final video, so the rename stays within
    // one directory.
    job.tempPath = folder + formatString("/video/.cam%d.mp4.part", c + 1);
  }

  // capture_info.txt and capture.txt are written only after every video succeeded.
  if (!writeVideos(o, model, motion, jobs)) return false;

  std::string arguments;
  for (const std::string& a : trackerArguments(absolute, o.cameras)) arguments += a + "\n";
  if (!writeText(folder + "/capture_info.txt", captureInfoText(o)) || !writeText(folder + "/capture.txt", arguments)) {
    std::fprintf(stderr, "cannot write %s/capture.txt\n", folder.c_str());
    return false;
  }
  return true;
}
