// The actions of the side panel's buttons; each runs at once, on the main thread, in the GUI frame
// of its click.
#pragma once

#include "tracker/view/app_state.h"

// "Clear Anchors": no anchors, no fixed anchor points, no selected vertex, no selection camera;
// the reference rotations are the current frame's angles again.
void actionClearAnchors(Session& session);
// "Reset Pose": the current frame's pose gets zero translation and zero angles; its scale stays.
void actionResetPose(Session& session);

// Vertex and blob colours from the current frame's images.
void actionTrainColors(Session& session);
// "<< Track" (direction -1) and "Track >>" (+1): tracking starts in that direction. While the blob
// colours are untrained it says that they must be trained first and does not start.
void actionStartTracking(int direction);
// "Fit Model Pose": the fit is requested for this GUI frame; on untrained colours the same word, and
// no fit.
void actionFitModelPose();
// Smooths the whole animation.
void actionFilterAnimation(Session& session);
// Writes the animation to the file of the command line.
void actionSaveAnimation(Session& session);
// Exports model, skeleton, cameras and animation to an FBX file chosen in a save dialog.
void actionExportAnimation(Session& session);
// Aligns the camera rig; every frame's pose and the fixed anchor points move with it.
void actionAlignCameras(Session& session);
// Writes the cameras to the calibration files of the command line.
void actionSaveCameras(Session& session);
