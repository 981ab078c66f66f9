#include "tracker/model/skinned_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "kernel/mesh.h"
#include "kernel/regular_file.h"
#include "tracker/model/obj_mesh.h"
#include "tracker/model/skeleton.h"

namespace {

constexpr size_t kMaxMeshNameLength = 255;
constexpr size_t kMaxNumberLength = 64;

enum class TokenStatus { ok, end, tooLong };

// Reads the next whitespace-separated token of file into out, keeping at most maxLength characters.
// A longer token is consumed whole and reported as tooLong; end means only whitespace remained.
TokenStatus readToken(FILE* file, size_t maxLength, std::string& out) {
  out.clear();
  int c = std::getc(file);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = std::getc(file);
  if (c == EOF) return TokenStatus::end;
  bool tooLong = false;
  while (c != EOF && !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
    if (out.size() < maxLength) {
      out.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
    c = std::getc(file);
  }
  return tooLong ? TokenStatus::tooLong : TokenStatus::ok;
}

// Whole-token numbers in the C locale's syntax (an optional sign, then what from_chars accepts).
// A value beyond float's range rounds as a float conversion does (to 0 or to infinity).
bool parseNumber(const std::string& token, float& out) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+') return false;
  const std::from_chars_result r = std::from_chars(first, last, out);
  if (r.ec == std::errc::result_out_of_range && r.ptr == last) {
    double wide = 0.0;
    const std::from_chars_result w = std::from_chars(first, last, wide);
    if (w.ec != std::errc() || w.ptr != last) return false;
    out = static_cast<float>(wide);
    return true;
  }
  return r.ec == std::errc() && r.ptr == last;
}

bool parseNumber(const std::string& token, int& out) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+') return false;
  const std::from_chars_result r = std::from_chars(first, last, out);
  return r.ec == std::errc() && r.ptr == last;
}

// The model file being read, with the message of the first fault found.
struct ModelReader {
  FILE* file;
  const char* path;
  int64_t size;  // of the file, in bytes
  std::string token;

  bool fail(const char* what) const {
    std::printf("model file %s: %s\n", path, what);
    return false;
  }

  // Next token as a number; what names the field in the messages.
  template <class T>
  bool number(T& out, const std::string& what) {
    const TokenStatus status = readToken(file, kMaxNumberLength, token);
    if (status == TokenStatus::end) return fail(("the file ends before " + what).c_str());
    if (status == TokenStatus::tooLong || !parseNumber(token, out))
      return fail((what + " is not a number: \"" + token + (status == TokenStatus::tooLong ? "...\"" : "\"")).c_str());
    return true;
  }
};

// Checks the parent structure: joint 0 is the root (negative parent), every other joint's parent
// lies in [0, its own index), so the parents form a tree without cycles.
bool checkParents(const ModelReader& reader, const std::vector<Joint>& joints) {
  char what[160];
  for (size_t j = 0; j < joints.size(); ++j) {
    const int parent = joints[j].parent;
    if (j == 0 && parent >= 0) {
      std::snprintf(what, sizeof what, "joint 0 must be the root (negative parent), its parent is %d", parent);
      return reader.fail(what);
    }
    if (j > 0 && (parent < 0 || static_cast<size_t>(parent) >= j)) {
      std::snprintf(what, sizeof what, "joint %zu has parent %d; it must lie in [0, %zu)", j, parent, j);
      return reader.fail(what);
    }
  }
  return true;
}

// Clamps every weight to [0, 1] and scales each row to sum 1; false (with the index of the first
// row whose clamped sum is 0 in zeroRow) when a row cannot be normalised.
bool normaliseWeights(Array2D<float>& weights, int& zeroRow) {
  const int jointCount = weights.width;
  const int vertexCount = weights.height;
  int firstZero = vertexCount;
  // Serial: a pass over the rows at load time, a fraction of a millisecond.
  for (int v = 0; v < vertexCount; ++v) {
    float* row = weights.data() + static_cast<size_t>(v) * jointCount;
    float s = 0.0f;
    for (int j = 0; j < jointCount; ++j) {
      float w = row[j];
      if (w < 0.0f) w = 0.0f;
      if (w > 1.0f) w = 1.0f;
      row[j] = w;
      s += w;
    }
    if (s > 0.0f) {
      const float r = 1.0f / s;
      for (int j = 0; j < jointCount; ++j) row[j] *= r;
    } else if (v < firstZero) {
      firstZero = v;
    }
  }
  zeroRow = firstZero;
  return firstZero == vertexCount;
}

// Everything of load after the file is open; fills model, which the caller discards on failure.
bool readModel(ModelReader& reader, SkinnedModel& model) {
  char what[200];
  const TokenStatus nameStatus = readToken(reader.file, kMaxMeshNameLength, reader.token);
  if (nameStatus == TokenStatus::end) return reader.fail("the file is empty (no mesh file name)");
  if (nameStatus == TokenStatus::tooLong) return reader.fail("the mesh file name is longer than 255 characters");
  model.meshFile = reader.token;

  int jointCount = 0;
  if (!reader.number(jointCount, std::string("the joint count"))) return false;
  if (jointCount != kJointCount) {
    std::snprintf(what, sizeof what, "the skeleton must have %d joints, the file gives %d", kJointCount, jointCount);
    return reader.fail(what);
  }
  model.joints.resize(jointCount);
  for (int j = 0; j < jointCount; ++j) {
    Joint& joint = model.joints[j];
    const std::string name = "joint " + std::to_string(j);
    for (int k = 0; k < 3; ++k) {
      if (!reader.number(joint.offset[k], "the offset of " + name)) return false;
      if (!std::isfinite(joint.offset[k])) return reader.fail(("the offset of " + name + " is not finite").c_str());
    }
    if (!reader.number(joint.parent, "the parent of " + name)) return false;
  }
  if (!checkParents(reader, model.joints)) return false;

  // Every vertex needs a row of J weights further on, each a token and a separator: a mesh of more
  // vertices than the rest of the file can hold rows for is refused before it is parsed.
  const long position = std::ftell(reader.file);
  const int64_t rest = position >= 0 && reader.size > position ? reader.size - position : 0;
  const size_t rowsThatFit = static_cast<size_t>((rest + 1) / (2 * static_cast<int64_t>(jointCount)));
  TriangleMesh mesh = loadObjMesh(model.meshFile.c_str(), std::min(rowsThatFit, kMaxObjVertices));
  if (mesh.vertices.empty()) {
    const std::string why = rowsThatFit < kMaxObjVertices
                                ? " could not be read, has no vertices or more than the " +
                                      std::to_string(rowsThatFit) + " that the rest of the file holds weight rows for"
                                : " could not be read or has no vertices";
    return reader.fail(("its mesh \"" + model.meshFile + "\"" + why).c_str());
  }
  model.vertices = std::move(mesh.vertices);
  model.triangles = std::move(mesh.faces);
  model.vertexColors = std::move(mesh.colors);
  model.texcoords = std::move(mesh.texcoords);
  model.texcoordIndices = std::move(mesh.texcoordFaces);
  mesh = TriangleMesh();  // its normals: the model computes its own once the weights are read
  const int vertexCount = static_cast<int>(model.vertices.size());

  model.weights = Array2D<float>(jointCount, vertexCount);
  for (int v = 0; v < vertexCount; ++v)
    for (int j = 0; j < jointCount; ++j) {
      float& w = model.weights(j, v);
      if (!reader.number(w, "the weight of joint " + std::to_string(j) + " for vertex " + std::to_string(v)))
        return false;
      if (!std::isfinite(w)) {
        std::snprintf(what, sizeof what, "the weight of joint %d for vertex %d is not finite", j, v);
        return reader.fail(what);
      }
    }
  int zeroRow = 0;
  if (!normaliseWeights(model.weights, zeroRow)) {
    std::snprintf(what, sizeof what, "the weights of vertex %d sum to 0 (every vertex needs a positive weight)",
                  zeroRow);
    return reader.fail(what);
  }

  model.normals = computeVertexNormals(model.vertices, model.triangles);
  model.jointPalette.resize(jointCount);
  for (int j = 0; j < jointCount; ++j) model.jointPalette[j] = jointPaletteColor(j);
  model.weightColors.resize(vertexCount);
  for (int v = 0; v < vertexCount; ++v) {
    Vec3 c(0.0f, 0.0f, 0.0f);
    for (int j = 0; j < jointCount; ++j) {
      const float w = model.weights(j, v);
      c[0] += w * model.jointPalette[j][0];
      c[1] += w * model.jointPalette[j][1];
      c[2] += w * model.jointPalette[j][2];
    }
    model.weightColors[v] = c;
  }
  return true;
}

}  // namespace

bool SkinnedModel::load(const char* path) {
  *this = SkinnedModel();
  FileResult opened;
  int64_t size = 0;
  FILE* file = openRegularStream(path, &opened, &size);
  if (!file) {
    if (opened.status == FileStatus::notRegular) {
      reportNotRegular(path, opened);
    } else {
      std::printf("model file %s cannot be opened\n", path);
    }
    return false;
  }
  ModelReader reader{file, path, size, std::string()};
  SkinnedModel model;
  const bool ok = readModel(reader, model);
  std::fclose(file);
  if (ok) *this = std::move(model);
  return ok;
}

Vec3 SkinnedModel::restJointPosition(int j) const {
  Vec3 p(0.0f, 0.0f, 0.0f);
  // The step bound keeps a parent cycle of a hand-built skeleton from looping for ever.
  for (size_t steps = 0; j >= 0 && static_cast<size_t>(j) < joints.size() && steps < joints.size(); ++steps) {
    p += joints[j].offset;
    j = joints[j].parent;
  }
  return p;
}

std::vector<Vec3> SkinnedModel::restJointPositions() const {
  std::vector<Vec3> positions(joints.size());
  for (size_t j = 0; j < joints.size(); ++j) positions[j] = restJointPosition(static_cast<int>(j));
  return positions;
}

void SkinnedModel::jointLimits(std::vector<Vec3>& lower, std::vector<Vec3>& upper) const {
  const size_t count = joints.size();
  lower.resize(count);
  upper.resize(count);
  for (size_t j = 0; j < count; ++j) {
    lower[j] = jointLowerLimit(static_cast<int>(j));
    upper[j] = jointUpperLimit(static_cast<int>(j));
  }
}
