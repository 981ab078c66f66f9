// The scene as binary FBX 7.4: header extension, global settings, documents, definitions,
// objects, connections and takes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/fbx/fbx_binary.h"
#include "platform/fbx/fbx_scene.h"
#include "platform/fbx/fbx_settings.h"

// Creation time written into the header extension (UTC).
struct FbxTimeStamp {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The top-level records of the scene's file, as children of root. settings may be null (every
// option at its default, animation written).
void fbxBuildSceneRecords(const FbxScene& scene, const FbxIOSettings* settings, const FbxTimeStamp& stamp,
                          FbxRecord& root);

// The whole file; false when it cannot be encoded (larger than the 32-bit offsets allow).
bool fbxEncodeScene(const FbxScene& scene, const FbxIOSettings* settings, const FbxTimeStamp& stamp,
                    std::vector<uint8_t>& out);
