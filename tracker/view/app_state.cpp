/*
 * Defines the process-wide objects and panel settings that app_state.h declares, with their
 * starting values; each setting below is the default the panels show until it is changed.
 */
#include "tracker/view/app_state.h"

std::vector<Camera> cameras;
std::vector<Array2D<RGB8>> backgrounds;
Animation animation;
BlobModel blobModel;
AnchorSampleSet anchorSamples;
std::vector<Anchor> anchors;
std::vector<int> fixedAnchorIds;
std::vector<Vec3> fixedAnchorPoints;
std::vector<bool> selectedVertices;
Box2D selectionRect = {0, 0, 0, 0};
int selectionCamera = -1;
std::vector<Vec3> referenceRotations;
// The view starts with no mouse action, tracking off, playback stopped and no fit pending.
MouseMode mouseMode = None;
int trackingDirection = 0;
bool playing = false;
bool fitRequested = false;

bool optimizeScale = true;
int optimizationIterations = 1000;
float posePredictionVelocity = 0.3f;
float bgsThreshold = 96.0f;
int imageBlobSize = 4;
float meshOpacity = 0.5f;
int modelViewMode = 0;
bool showCameras = false;
bool hideVideo = false;
bool showMesh = false;
bool showJoints = false;
bool showBlobModel = false;
bool showBgsMask = false;
bool showImageBlobs = false;

float anglePriorWeight = 1000.0f;
