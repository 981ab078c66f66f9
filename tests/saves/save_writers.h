// The four saves of the tracker (animation, calibration, FBX, seek table), each with a reader that
// tells its new content from anything else.
#pragma once

#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <functional>
#include <string>
#include <vector>

#include "platform/fbx/fbx_exporter.h"
#include "platform/fbx/fbx_scene.h"
#include "tests/saves/save_fixtures.h"

// The FBX file of a scene holding one node of this name, through the exporter the export uses.
inline bool exportNode(const std::string& path, const std::string& node, std::string* why) {
  FbxManager* manager = fbxCreateManager();
  FbxScene* scene = fbxCreateScene(*manager, "save targets");
  fbxNodeAddChild(*scene->rootNode, *fbxCreateNode(*scene, node));
  FbxExporter* exporter = fbxCreateExporter(*manager, "");
  const bool ok =
      fbxExporterInitialize(*exporter, path, fbxNativeWriterFormat(), nullptr) && fbxExporterExport(*exporter, *scene);
  if (!ok && why) *why = exporter->errorText;
  fbxDestroyManager(manager);
  return ok;
}

struct Save {
  const char* name;
  std::function<bool(const std::string&, std::string*)> save;  // writes the new content
  std::function<bool(const std::string&)> holdsNew;            // its own reader finds the new content
};

inline std::vector<Save> saves() {
  return {
      {"animation", [](const std::string& p, std::string* why) { return saveAnimation(makeAnimation(4, 3.0f), p, why); },
       [](const std::string& p) {
         Animation a;
         return loadAnimation(a, p) && a.size() == 4 && a[3].translation[0] == 4.5f && a[2].angles[5][2] == 3.0f;
       }},
      {"calibration", [](const std::string& p, std::string* why) { return writeCalibration(p, makeCamera(7.0f), why); },
       [](const std::string& p) {
         Camera c{};
         return readCalibration(p, &c) && c.P.e[0] == 8.0f && c.P.e[11] == 19.0f;
       }},
      {"FBX", [](const std::string& p, std::string* why) { return exportNode(p, "SavedNode", why); },
       [](const std::string& p) {
         // Assimp, an independent reader, finds the node.
         Assimp::Importer importer;
         const aiScene* scene = importer.ReadFile(p, 0);
         return scene && scene->mRootNode && scene->mRootNode->FindNode("SavedNode") != nullptr;
       }},
      {"seek table",
       [](const std::string& p, std::string* why) {
         SeekTable table = makeTable(6);
         const bool ok = saveSeekTableFile(p, kFingerprint, table, why);
         seek_table_release(table);
         return ok;
       },
       [](const std::string& p) {
         SeekTable t;
         const bool ok = loadSeekTableFile(p, kFingerprint, t) == SeekTableFileStatus::valid && t.numEntries == 6 &&
                         t.entries[5].lastPacketDts == 5000;
         seek_table_release(t);
         return ok;
       }},
  };
}

