// Moving and scaling the camera rig: the camera drags of the tracking view. Pure functions.
#pragma once

#include "tracker/camera/camera.h"

// A copy with centre C' = C + v and P's last column -M C', M being P's own left 3x3 block; K, R
// and M stay as they are. M = lambda K R for any scale lambda of P, so the projections are those
// of the same camera moved by v whether P is normalised or not.
Camera translateCamera(const Camera& camera, const Vec3& v);

// A copy with K' = s K, R kept, C' = s C and P = [K' R | -K' R C']: the camera seen from s C.
Camera scaleCamera(const Camera& camera, float s);
