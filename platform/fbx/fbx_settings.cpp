/*
 * Gives the writer's name and version, turns the packed binary version number into its three
 * parts, and keeps the export options as a name-to-bool map in I/O settings owned by the manager;
 * reading an option that was never set returns the caller's fallback.
 */
#include "platform/fbx/fbx_settings.h"

#include <new>

#include "platform/fbx/fbx_binary.h"

const char* fbxWriterName() { return "fbxwriter"; }
const char* fbxWriterVersion() { return "1.0.0"; }

// Decimal digits of the packed number: for 7400, 7400 / 1000 = 7, the hundreds digit gives 4, and
// the last two digits give 0.
void fbxFileVersion(int& major, int& minor, int& revision) {
  major = static_cast<int>(kFbxBinaryVersion / 1000);
  minor = static_cast<int>(kFbxBinaryVersion / 100 % 10);
  revision = static_cast<int>(kFbxBinaryVersion % 100);
}

FbxIOSettings* fbxCreateIOSettings(FbxManager& manager, const std::string& name) {
  FbxIOSettings* settings = new (std::nothrow) FbxIOSettings;
  if (!settings) return nullptr;
  settings->name = name;
  manager.ioSettings.reset(settings);
  return settings;
}

void fbxIOSetBool(FbxIOSettings& settings, const std::string& option, bool value) { settings.values[option] = value; }

bool fbxIOGetBool(const FbxIOSettings& settings, const std::string& option, bool fallback) {
  const auto it = settings.values.find(option);
  return it == settings.values.end() ? fallback : it->second;
}
