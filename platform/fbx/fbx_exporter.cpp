/*
 * Implements the writer-format registry and the exporter's lifecycle. fbxCreateExporter gives the
 * exporter to its manager. fbxExporterInitialize opens an atomic temporary file and marks the
 * exporter open. fbxExporterExport uses that open state once: it encodes the whole scene in
 * memory, writes it with a single fwrite, and commits or aborts the temporary file. Exporting
 * again needs another Initialize.
 */
#include "platform/fbx/fbx_exporter.h"

#include <algorithm>
#include <ctime>
#include <new>
#include <vector>

#include "platform/fbx/fbx_writer.h"

int fbxWriterFormatCount() { return 1; }
int fbxNativeWriterFormat() { return 0; }
bool fbxWriterFormatIsFbx(int format) { return format == 0; }
const char* fbxWriterFormatDescription(int format) { return format == 0 ? "FBX binary (*.fbx)" : ""; }

FbxExporter* fbxCreateExporter(FbxManager& manager, const std::string& name) {
  FbxExporter* exporter = new (std::nothrow) FbxExporter;
  if (!exporter) return nullptr;
  exporter->name = name;
  manager.exporters.emplace_back(exporter);
  return exporter;
}

void fbxDestroyExporter(FbxManager& manager, FbxExporter* exporter) {
  if (!exporter) return;
  auto& list = manager.exporters;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [exporter](const std::unique_ptr<FbxExporter>& e) { return e.get() == exporter; }),
             list.end());
}

bool fbxExporterInitialize(FbxExporter& exporter, const std::string& path, int format, const FbxIOSettings* settings) {
  // Re-initialising abandons the temporary file of an earlier Initialize that was never exported.
  if (exporter.open) atomicAbort(exporter.file);
  exporter.open = false;
  exporter.path = path;
  exporter.format = format;
  exporter.settings = settings;
  // path, format and settings are stored even when the format is rejected.
  if (format < 0 || format >= fbxWriterFormatCount()) {
    exporter.errorText = "Unknown file format";
    return false;
  }
  if (!atomicOpen(exporter.file, path)) {
    exporter.errorText = exporter.file.error;
    return false;
  }
  exporter.open = true;
  exporter.errorText.clear();
  return true;
}

bool fbxExporterExport(FbxExporter& exporter, const FbxScene& scene) {
  if (!exporter.open) {
    exporter.errorText = "The exporter is not initialised";
    return false;
  }
  // Cleared before any work, because every path below hands the file to atomicAbort, atomicCommit
  // or atomicWriteFailed. The destructor must then leave it alone.
  exporter.open = false;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  FbxTimeStamp stamp;
  // tm_year counts from 1900 and tm_mon from 0, hence the shifts.
  stamp.year = utc.tm_year + 1900;
  stamp.month = utc.tm_mon + 1;
  stamp.day = utc.tm_mday;
  stamp.hour = utc.tm_hour;
  stamp.minute = utc.tm_min;
  stamp.second = utc.tm_sec;
  std::vector<uint8_t> bytes;
  // The whole file is built in memory before any byte is written, so an encoding failure leaves
  // the target untouched.
  if (!fbxEncodeScene(scene, exporter.settings, stamp, bytes)) {
    atomicAbort(exporter.file);
    exporter.errorText = "The scene is too large for binary FBX " + std::to_string(kFbxBinaryVersion);
    return false;
  }
  // A short write is not retried; it goes to atomicWriteFailed instead of commit.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), exporter.file.file) == bytes.size();
  if (!(written ? atomicCommit(exporter.file) : atomicWriteFailed(exporter.file))) {
    exporter.errorText = exporter.file.error;
    return false;
  }
  return true;
}
