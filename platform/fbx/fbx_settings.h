// What the FBX writer and the exporter both read: the writer's name and version, the file version it
// produces, and the export options.
#pragma once

#include <map>
#include <string>

#include "platform/fbx/fbx_scene.h"

// Name and version of this writer, e.g. for a start-up message.
const char* fbxWriterName();
const char* fbxWriterVersion();
// The FBX file version the writer produces: 7.4.0.
void fbxFileVersion(int& major, int& minor, int& revision);

// Named boolean export options ("Export|AdvOptGrp|Fbx|Animation" ...). The writer honours
// "Export|AdvOptGrp|Fbx|Animation" (false: no stacks, layers or curves are written); it writes no
// materials, textures, shapes, gobos or embedded media, so the other options change nothing.
struct FbxIOSettings {
  std::string name;
  std::map<std::string, bool> values;
};
// Creates the manager's I/O settings (replacing former ones).
FbxIOSettings* fbxCreateIOSettings(FbxManager& manager, const std::string& name);
void fbxIOSetBool(FbxIOSettings& settings, const std::string& option, bool value);
// The option's value; fallback when it was never set.
bool fbxIOGetBool(const FbxIOSettings& settings, const std::string& option, bool fallback);
