// Fuzz target: the model file with its OBJ mesh. The input is the model file after its first line,
// a NUL byte, then the OBJ file; the target writes both and gives the model file the OBJ's path as
// its first line (a mesh name from the input could name any file on the machine).
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "tracker/model/skinned_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::silenceStdout();
  static const std::string modelPath = fuzz::scratchPath("model.txt");
  static const std::string meshPath = fuzz::scratchPath("model_mesh.obj");
  const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t modelSize = split ? static_cast<size_t>(split - data) : size;
  const uint8_t* mesh = split ? split + 1 : data + size;
  const size_t meshSize = static_cast<size_t>(data + size - mesh);
  if (memmem(mesh, meshSize, "mtllib", 6)) return 0;
  std::string model = meshPath + "\n";
  model.append(reinterpret_cast<const char*>(data), modelSize);
  if (!fuzz::writeBytes(modelPath, reinterpret_cast<const uint8_t*>(model.data()), model.size())) return 0;
  if (!fuzz::writeBytes(meshPath, mesh, meshSize)) return 0;
  SkinnedModel m;
  const bool ok = m.load(modelPath.c_str());
  if (ok == m.empty()) std::abort();  // loaded exactly when the result is not empty
  if (ok) {
    if (m.weights.width != static_cast<int>(m.joints.size()) || m.weights.height != static_cast<int>(m.vertices.size()))
      std::abort();
    std::vector<Vec3> lower, upper;
    m.restJointPositions();
    m.jointLimits(lower, upper);
  }
  return 0;
}
