// The tracker's long-lived state: the process-wide objects and panel settings, and the session
// of objects that the entry function owns and hands down by reference. Everything here lives and
// is written on the main thread; data-parallel loops only read it.
#pragma once

#include <string>
#include <vector>

#include "kernel/array2d.h"
#include "kernel/vec.h"
#include "tracker/animation/animation.h"
#include "tracker/blobs/blob_model.h"
#include "tracker/camera/camera.h"
#include "tracker/fitting/anchor.h"
#include "tracker/fitting/anchor_samples.h"
#include "tracker/fitting/pose_prior.h"
#include "tracker/model/skinned_model.h"
#include "tracker/view/image_view.h"

struct VskContext;

// What the left or right mouse button is doing in the view.
enum MouseMode : int { None = 0, Pan = 1, DragAnchor = 2, SelectFixedPoints = 3, MoveVertical = 4, ScaleCameras = 5 };

// A rectangle in image pixels.
struct Box2D {
  float minX, minY, maxX, maxY;
};

// --- process-wide objects ---
extern std::vector<Camera> cameras;               // one per camera, as loaded or aligned
extern std::vector<Array2D<RGB8>> backgrounds;    // one background image per camera
extern Animation animation;                       // one pose per video frame
extern BlobModel blobModel;
extern AnchorSampleSet anchorSamples;             // radius 0.03
extern std::vector<Anchor> anchors;               // 2D anchors of the current frame
extern std::vector<int> fixedAnchorIds;           // indices into anchorSamples
extern std::vector<Vec3> fixedAnchorPoints;       // parallel to fixedAnchorIds
extern std::vector<bool> selectedVertices;        // one bit per model vertex
extern Box2D selectionRect;
extern int selectionCamera;                       // -1: none
extern std::vector<Vec3> referenceRotations;      // the current frame's joint angles
extern MouseMode mouseMode;
extern int trackingDirection;                     // -1 backwards, 0 off, +1 forwards
extern bool playing;
extern bool fitRequested;

// --- panel settings (defaults in app_state.cpp) ---
extern bool optimizeScale;
extern int optimizationIterations;
extern float posePredictionVelocity;
extern float bgsThreshold;
extern int imageBlobSize;
extern float meshOpacity;
extern int modelViewMode;  // 0 normals, 1 colours, 2 skinning weights
extern bool showCameras;
extern bool hideVideo;
extern bool showMesh;
extern bool showJoints;
extern bool showBlobModel;
extern bool showBgsMask;
extern bool showImageBlobs;

// Energy weight without a control (jointLimitWeight, the other, lives with the energies).
extern float anglePriorWeight;

// The entry function's objects and counters; one instance, a local of main.
struct Session {
  SkinnedModel model;
  std::vector<CameraFrame> cameraFrames;   // one per camera: the current frame's images and blobs
  std::vector<VskContext*> videos;         // one video source per camera
  std::vector<ImageViewState> viewStates;  // one per camera
  int cameraCount = 0;                     // last - first + 1
  int first = 0;                           // number of the first camera, for file names
  int frameCount = 0;                      // smallest video frame count
  int frame = 0;                           // current frame
  int lastFrame = -1;                      // frame whose images are in cameraFrames
  int currentCamera = 0;                   // camera shown in the view
  std::string calibrationPattern;          // argument 2
  std::string animationPath;               // argument 8
};
