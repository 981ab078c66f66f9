#include "tracker/app/startup.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "kernel/format.h"
#include "kernel/image.h"
#include "kernel/mesh.h"
#include "kernel/regular_file.h"
#include "kernel/timer.h"
#include "kernel/worker_pool.h"
#include "tracker/imaging/background.h"
#include "tracker/model/skeleton.h"
#include "tracker/video/video_source.h"

namespace {

// Loads camera i (number first + i) into its slots: background, video, calibration, then the
// decomposition of P. Returns "" or the line that says why the camera failed; later steps are not
// tried.
std::string loadCamera(const CommandLine& args, int i, Session& session) {
  const int number = args.first + i;
  const std::string background = cameraFileName(args.backgroundPattern, number);
  if (!loadImageRGB(&backgrounds[i], background)) return "ERROR opening " + background + "\n";
  const std::string video = cameraFileName(args.videoPattern, number);
  session.videos[i] = openVideo(video);
  if (!session.videos[i]) return "ERROR opening " + video + "\n";
  // Background subtraction compares every pixel of a frame with the background's pixel at the same
  // place: a background of another size would leave this camera without foreground.
  const Array2D<RGB8>& image = backgrounds[i];
  const int width = videoWidth(session.videos[i]);
  const int height = videoHeight(session.videos[i]);
  if (image.width != width || image.height != height) {
    return formatString("ERROR background %s is %dx%d, its video %s is %dx%d\n", background.c_str(), image.width,
                        image.height, video.c_str(), width, height);
  }
  const std::string calibration = cameraFileName(args.calibrationPattern, number);
  if (!readCalibration(calibration, &cameras[i])) return "ERROR opening " + calibration + "\n";
  // A singular P has no centre: the file is as unusable as one that cannot be read.
  if (!decomposeCamera(cameras[i])) return "ERROR opening " + calibration + "\n";
  return "";
}

// Every camera in a parallel loop; afterwards, on the main thread, one message per camera that
// failed. False when any failed.
bool loadCameras(const CommandLine& args, Session& session) {
  const int n = session.cameraCount;
  std::vector<std::string> failed(n);
  parallel_for(n, 1, [&](int i) { failed[i] = loadCamera(args, i, session); });
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    if (failed[i].empty()) continue;
    std::fputs(failed[i].c_str(), stdout);
    ok = false;
  }
  return ok;
}

// The joint count in the header of an animation file (frame count, joint count, ...); false when
// the file cannot be opened or its header read.
bool animationFileJointCount(const std::string& path, int* joints) {
  FILE* file = openRegularStream(path, nullptr);
  if (!file) return false;
  int frames = 0;
  const bool ok = std::fscanf(file, "%d %d", &frames, joints) == 2;
  std::fclose(file);
  return ok;
}

// The animation of argument 8 extended to frameCount poses, or frameCount rest poses when there is no
// such file or its content is damaged. False, with a message, for a file that cannot be opened or
// read, or one made for another joint count.
bool loadOrCreateAnimation(const std::string& path, int frameCount, int jointCount) {
  int fileJoints = 0;
  if (animationFileJointCount(path, &fileJoints) && fileJoints != jointCount) {
    std::printf("ERROR %s holds %d joints, the model has %d\n", path.c_str(), fileJoints, jointCount);
    return false;
  }
  FileResult trouble;
  if (loadAnimation(animation, path, &trouble)) {
    // Every frame number indexes the animation: a shorter one gets rest poses at its scale.
    extendAnimation(animation, frameCount);
    return true;
  }
  const bool missing = trouble.status == FileStatus::cannotOpen && trouble.error == ENOENT;
  if (trouble.status != FileStatus::ok && !missing) {
    // Rest poses would replace the file at the next save.
    if (trouble.status == FileStatus::notRegular) {
      std::printf("ERROR opening %s\n", path.c_str());  // after the line that says what it is
    } else {
      std::printf("ERROR opening %s: %s\n", path.c_str(), trouble.problem.c_str());
    }
    return false;
  }
  animation.assign(frameCount, makeRestPose(1.0f, jointCount));
  return true;
}

}  // namespace

int loadSession(const CommandLine& args, Session& session) {
  timerStart();
  initBackgroundLut();
  // A failure leaves the names relative to the current folder, where they are reported missing.
  const int changed = chdir(args.dataPath.c_str());
  (void)changed;

  session.cameraCount = args.last - args.first + 1;
  session.first = args.first;
  session.calibrationPattern = args.calibrationPattern;
  session.animationPath = args.animationPath;
  session.videos.assign(session.cameraCount, nullptr);
  session.cameraFrames.assign(session.cameraCount, CameraFrame());
  cameras.assign(session.cameraCount, Camera());
  backgrounds.clear();
  backgrounds.resize(session.cameraCount);
  selectionCamera = -1;
  if (!loadCameras(args, session)) return 1;

  int frameCount = INT_MAX;
  int shortest = 0;
  for (int i = 0; i < session.cameraCount; ++i) {
    const int count = videoFrameCount(session.videos[i]);
    if (count < frameCount) {
      frameCount = count;
      shortest = i;
    }
  }
  session.frameCount = frameCount;
  std::printf("frameCount = %d\n", frameCount);
  if (frameCount < 1) {
    std::printf("ERROR no frames in %s\n", cameraFileName(args.videoPattern, args.first + shortest).c_str());
    return 1;
  }

  if (!session.model.load(args.modelPath.c_str()) || session.model.empty()) {
    std::printf("ERROR loading the model %s\n", args.modelPath.c_str());
    return 1;
  }
  const SkinnedModel& model = session.model;
  model.jointLimits(jointLowerLimits, jointUpperLimits);
  selectedVertices.assign(model.vertices.size(), false);
  {
    const std::vector<Vec3> normals = computeVertexNormals(model.vertices, model.triangles);
    AnchorSampleSet::build(model.vertices, model.triangles, model.weights, normals, 0.03f, anchorSamples);
  }

  // The animation is the last file a start-up may refuse: it is read before the blob model's long
  // build, so that a refused start-up ends at once.
  if (!loadOrCreateAnimation(args.animationPath, frameCount, static_cast<int>(model.joints.size()))) return 1;

  const double buildStart = timerElapsedMs();
  const bool built = blobModel.build(model);
  const double buildEnd = timerElapsedMs();
  std::printf("blobModel.build: %fs\n", (buildEnd - buildStart) * 0.001);
  if (!built) {
    std::printf("ERROR building the blob model of %s\n", args.modelPath.c_str());
    return 1;
  }


  session.viewStates.assign(session.cameraCount, ImageViewState());
  session.currentCamera = 0;
  session.frame = 0;
  session.lastFrame = -1;
  return 0;
}

void closeVideos(Session& session) {
  for (VskContext*& video : session.videos) {
    closeVideo(video);
    video = nullptr;
  }
}
