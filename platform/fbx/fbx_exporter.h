// Writing a scene to a file: the registry of writer formats and the exporter, which encodes the scene
// with the writer.
#pragma once

#include <string>

#include "kernel/atomic_file.h"
#include "platform/fbx/fbx_scene.h"
#include "platform/fbx/fbx_settings.h"

// The writer formats: index 0, "FBX binary (*.fbx)", is the native and only one.
int fbxWriterFormatCount();
int fbxNativeWriterFormat();
bool fbxWriterFormatIsFbx(int format);
const char* fbxWriterFormatDescription(int format);  // "" for an index out of range

// Writes one scene to one file. The file is replaced atomically (see atomicOpen and atomicCommit):
// Initialize creates a temporary file beside it (beside the file its links lead to) and Export
// renames that over it once everything is written.
struct FbxExporter {
  std::string name;
  std::string path;
  int format = -1;
  const FbxIOSettings* settings = nullptr;
  AtomicFile file;
  bool open = false;      // initialised and not yet exported
  std::string errorText;  // why the last call failed

  FbxExporter() = default;
  FbxExporter(const FbxExporter&) = delete;
  FbxExporter& operator=(const FbxExporter&) = delete;
  ~FbxExporter() {
    if (open) atomicAbort(file);  // an unexported temporary file is removed
  }
};
FbxExporter* fbxCreateExporter(FbxManager& manager, const std::string& name);
// Removes the exporter from its manager (abandoning an unexported temporary file).
void fbxDestroyExporter(FbxManager& manager, FbxExporter* exporter);
// Prepares writing to path in the given format. False, with errorText set, when the format does
// not exist, path is not a regular file or the file cannot be created.
bool fbxExporterInitialize(FbxExporter& exporter, const std::string& path, int format, const FbxIOSettings* settings);
// Encodes the scene and replaces the file with it; false, with errorText set, when the exporter is
// not initialised or encoding, writing, renaming or syncing fails (the old file is intact unless
// only the folder's sync after the rename failed).
bool fbxExporterExport(FbxExporter& exporter, const FbxScene& scene);
