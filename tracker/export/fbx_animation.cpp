// The animation curves of the FBX export and the writing of the file.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/fbx/fbx_exporter.h"
#include "tracker/export/fbx_export.h"

// A rate that is NaN, zero or negative falls back to 60 frames per second.
double fbxExportFrameRate(float frameRate) {
  return std::isfinite(frameRate) && frameRate > 0.0f ? static_cast<double>(frameRate) : 60.0;
}

void setFbxTimeMode(FbxScene& scene, double framesPerSecond) {
  FbxGlobalSettings& g = scene.globalSettings;
  g.timeMode = fbxTimeModeForFrameRate(framesPerSecond, 0.001);
  // When no standard mode matches, the scene switches to a custom mode that carries the exact
  // rate, so fbxKeyTime can read it back.
  if (g.timeMode == FbxTimeMode::defaultMode) {
    g.timeMode = FbxTimeMode::custom;
    g.customFrameRate = framesPerSecond;
  }
}

FbxTime fbxKeyTime(const FbxScene& scene, int k) {
  const FbxGlobalSettings& g = scene.globalSettings;
  double rate = fbxTimeModeFrameRate(g.timeMode, g.customFrameRate);
  // Key k sits at k / rate seconds, rounded to the nearest tick; at 30 fps key 3 lands at 0.1 s, a
  // tenth of kFbxTicksPerSecond.
  if (!std::isfinite(rate) || rate <= 0.0) rate = 60.0;
  // k * ticks per second is exact in double for every frame count an animation can hold.
  return static_cast<FbxTime>(std::llround(static_cast<double>(k) * static_cast<double>(kFbxTicksPerSecond) / rate));
}

void exportAnimationCurves(const SkinnedModel& copy, const Animation& animation, FbxScene& scene,
                           const std::vector<FbxNode*>& jointNodes) {
  FbxAnimStack* stack = fbxCreateAnimStack(scene, "Bexolant");
  FbxAnimLayer* layer = fbxCreateAnimLayer(scene, "BaseLayer");
  // Without both a stack and a layer nothing is animated; the layer joins the stack before any
  // curve is made on it.
  if (!stack || !layer) return;
  stack->layers.push_back(layer);
  static const char* const kChannels[3] = {"X", "Y", "Z"};
  // Three rotation curves per joint, at index j * 3 + c for the channels X, Y and Z; a null curve
  // is skipped when keys are added.
  std::vector<FbxAnimCurve*> rotation(jointNodes.size() * 3, nullptr);
  for (size_t j = 0; j < jointNodes.size(); ++j) {
    FbxNode& node = *jointNodes[j];
    for (int c = 0; c < 3; ++c)
      rotation[j * 3 + c] = fbxNodePropertyCurve(scene, node, FbxNodeProperty::lclRotation, *layer, kChannels[c], true);
    node.rotationActive = true;
    // The pose's rotation is (Rz(z) Rx(x) Ry(y)) transposed = Ry(-y) Rx(-x) Rz(-z): Euler order
    // ZXY (z applied first) of the negated angles.
    node.rotationOrder = FbxRotationOrder::eulerZXY;
  }
  // Only the first joint node gets translation curves; with no joint nodes all three stay null.
  FbxAnimCurve* translation[3] = {nullptr, nullptr, nullptr};
  if (!jointNodes.empty())
    for (int c = 0; c < 3; ++c)
      translation[c] =
          fbxNodePropertyCurve(scene, *jointNodes[0], FbxNodeProperty::lclTranslation, *layer, kChannels[c], true);

  const double kDegreesPerRadian = 57.29577951308232;
  for (size_t k = 0; k < animation.size(); ++k) {
    const Pose<float>& pose = animation[k];
    const FbxTime time = fbxKeyTime(scene, static_cast<int>(k));
    // Joints beyond the pose's angle count get no key in that frame.
    for (size_t j = 0; j < jointNodes.size() && j < pose.angles.size(); ++j)
      for (int c = 0; c < 3; ++c) {
        FbxAnimCurve* curve = rotation[j * 3 + c];
        if (!curve) continue;
        const int key = fbxCurveKeyAdd(*curve, time);
        fbxCurveKeySetValue(*curve, key,
                            static_cast<float>(-static_cast<double>(pose.angles[j][c]) * kDegreesPerRadian));
        fbxCurveKeySetInterpolation(*curve, key, FbxInterpolation::constant);
      }
    for (int c = 0; c < 3; ++c) {
      if (!translation[c]) continue;
      const int key = fbxCurveKeyAdd(*translation[c], time);
      // The keyed position is the pose translation plus the first joint's rest offset from copy,
      // so copy needs at least one joint whenever a translation curve exists.
      fbxCurveKeySetValue(*translation[c], key, pose.translation[c] + copy.joints[0].offset[c]);
      fbxCurveKeySetInterpolation(*translation[c], key, FbxInterpolation::cubic);
    }
  }
}

bool saveFbxScene(FbxManager& manager, FbxScene& scene, const std::string& path, int fileFormat, bool embedMedia) {
  FbxExporter* exporter = fbxCreateExporter(manager, "");
  if (!exporter) return false;
  const int formats = fbxWriterFormatCount();
  // An out-of-range format picks the first FBX writer whose description contains "binary", and
  // otherwise the native writer.
  if (fileFormat < 0 || fileFormat >= formats) {
    fileFormat = fbxNativeWriterFormat();
    for (int i = 0; i < formats; ++i)
      if (fbxWriterFormatIsFbx(i) && std::strstr(fbxWriterFormatDescription(i), "binary")) {
        fileFormat = i;
        break;
      }
  }
  FbxIOSettings* settings = manager.ioSettings.get();
  if (settings) {
    fbxIOSetBool(*settings, "Export|AdvOptGrp|Fbx|Material", true);
    fbxIOSetBool(*settings, "Export|AdvOptGrp|Fbx|Texture", true);
    fbxIOSetBool(*settings, "Export|AdvOptGrp|Fbx|EMBEDDED", embedMedia);
    fbxIOSetBool(*settings, "Export|AdvOptGrp|Fbx|Shape", true);
    fbxIOSetBool(*settings, "Export|AdvOptGrp|Fbx|Gobo", true);
    fbxIOSetBool(*settings, "Export|AdvOptGrp|Fbx|Animation", true);
    fbxIOSetBool(*settings, "Export|AdvOptGrp|Fbx|Global_Settings", true);
  }
  if (!fbxExporterInitialize(*exporter, path, fileFormat, settings)) {
    std::printf("Call to FbxExporter::Initialize() failed.\n");
    std::printf("Error returned: %s\n\n", exporter->errorText.c_str());
    return false;  // the exporter goes with the manager
  }
  int major, minor, revision;
  fbxFileVersion(major, minor, revision);
  std::printf("FBX file format version %d.%d.%d\n\n", major, minor, revision);
  const bool ok = fbxExporterExport(*exporter, scene);
  if (!ok) std::printf("Error returned: %s\n\n", exporter->errorText.c_str());
  // Once initialised, the exporter is destroyed here whether or not the export succeeded.
  fbxDestroyExporter(manager, exporter);
  return ok;
}
