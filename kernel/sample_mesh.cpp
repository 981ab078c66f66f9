/*
 * Builds and measures sample meshes, and keeps a hash grid that files vertex pointers under
 * integer cells. Meshes grow only by appending, which keeps vertexCount and faceCount equal to the
 * vector sizes. The grid must be set up before any insertion. Each insertion widens the occupied
 * range, places the entry in cell order within its bucket and may grow the table; lookUp and
 * occupiedCells rely on that order.
 */
#include "kernel/sample_mesh.h"

#include <cmath>
#include <cstddef>

void SampleBox::extend(const Vec3& p) {
  if (isEmpty()) {
    min = p;
    max = p;
    return;
  }
  for (int a = 0; a < 3; ++a) {
    if (min.e[a] > p.e[a]) min.e[a] = p.e[a];
    if (!(max.e[a] >= p.e[a])) max.e[a] = p.e[a];
  }
}

// Appends n default items to items and adds n to count (kept equal to items.size()); the index of the first.
template <class T>
static int32_t appendItems(std::vector<T>& items, int32_t& count, int32_t n) {
  const int32_t first = count;
  // A zero or negative n appends nothing and returns the current count.
  if (n <= 0) return first;
  items.resize(items.size() + static_cast<size_t>(n));
  count += n;
  return first;
}

int32_t appendVertices(SampleMesh& mesh, int32_t n) { return appendItems(mesh.vertices, mesh.vertexCount, n); }

int32_t appendFaces(SampleMesh& mesh, int32_t n) { return appendItems(mesh.faces, mesh.faceCount, n); }

void SampleMesh::fromArrays(const Vec3* positions, const int32_t* indices, int32_t vn, int32_t fn) {
  const int32_t v0 = appendVertices(*this, vn);
  const int32_t f0 = appendFaces(*this, fn);
  for (int32_t i = 0; i < vn; ++i) vertices[v0 + i].position = positions[i];
  for (int32_t t = 0; t < fn; ++t) {
    SampleFace& f = faces[f0 + t];
    // Indices count from the first vertex appended here: with 4 vertices already present, corners
    // {0, 1, 2} become {4, 5, 6}. 3 * t is formed in 64 bits so it cannot overflow int32.
    for (int k = 0; k < 3; ++k) f.v[k] = v0 + indices[3 * static_cast<int64_t>(t) + k];
  }
}

void copyVertexNormals(SampleMesh& mesh, const Vec3* normals) {
  for (int32_t i = 0; i < mesh.vertexCount; ++i) mesh.vertices[i].normal = normals[i];
}

void SampleMesh::updateBoundingBox() {
  box = SampleBox();
  for (const SampleVertex& v : vertices) box.extend(v.position);
}

float SampleMesh::area() const {
  float sum = 0.0f;
  for (const SampleFace& f : faces) {
    const Vec3& p0 = vertices[f.v[0]].position;
    // The cross-product length is twice the triangle's area: for (0,0,0), (1,0,0), (0,1,0) it is
    // 1, which contributes 0.5 after the final halving.
    sum += norm(cross(vertices[f.v[1]].position - p0, vertices[f.v[2]].position - p0));
  }
  return 0.5f * sum;
}

uint64_t cellHash(const GridCell& c) {
  // Sign extension comes first, so cell -1 hashes as all ones rather than as 2^32 - 1.
  const uint64_t x = static_cast<uint64_t>(static_cast<int64_t>(c.x));
  const uint64_t y = static_cast<uint64_t>(static_cast<int64_t>(c.y));
  const uint64_t z = static_cast<uint64_t>(static_cast<int64_t>(c.z));
  return (x * 73856093ull) ^ (y * 19349663ull) ^ (z * 83492791ull);
}

namespace {

// q truncated toward zero, saturated to the 32-bit range; NaN gives 0.
int32_t truncateToCell(float q) {
  if (std::isnan(q)) return 0;
  // The range checks come before the cast because converting an out-of-range float to int32 is
  // undefined; 2147483647.0f rounds up to 2^31.
  if (q >= 2147483647.0f) return 2147483647;
  if (q <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int32_t>(q);
}

}  // namespace

void CellHashGrid::setup(const Vec3& bmin, const Vec3& bmax, const int32_t counts[3]) {
  boxMin = bmin;
  boxMax = bmax;
  extent = bmax - bmin;
  for (int a = 0; a < 3; ++a) {
    cellCounts[a] = counts[a];
    cellSize.e[a] = extent.e[a] / static_cast<float>(counts[a]);
    occupiedMin[a] = 0;
    // A minimum above the maximum marks an empty occupied range until the first insert.
    occupiedMax[a] = -1;
  }
  // Eight buckets is a power of two, so masking a hash with size - 1 picks a bucket.
  buckets.assign(8, std::vector<GridEntry>());
  entryCount = 0;
}

GridCell CellHashGrid::cellOf(const Vec3& p) const {
  // Truncation toward zero puts a point slightly below boxMin into cell 0. With boxMin 0 and
  // cellSize 0.5, x = 1.2 gives 2.4, which is cell 2, and x = -0.3 gives -0.6, which is cell 0.
  return GridCell{truncateToCell((p.e[0] - boxMin.e[0]) / cellSize.e[0]),
                  truncateToCell((p.e[1] - boxMin.e[1]) / cellSize.e[1]),
                  truncateToCell((p.e[2] - boxMin.e[2]) / cellSize.e[2])};
}

void CellHashGrid::insertInto(std::vector<std::vector<GridEntry>>& table, const GridEntry& entry) {
  std::vector<GridEntry>& bucket = table[cellHash(entry.cell) & (table.size() - 1)];
  // From the end backwards: the new entry goes after the last one whose cell is not greater.
  size_t pos = bucket.size();
  while (pos > 0 && cellLess(entry.cell, bucket[pos - 1].cell)) --pos;
  bucket.insert(bucket.begin() + static_cast<std::ptrdiff_t>(pos), entry);
}

void CellHashGrid::insert(const SampleVertex* v) {
  const GridEntry entry{cellOf(v->position), v};
  const int32_t c[3] = {entry.cell.x, entry.cell.y, entry.cell.z};
  for (int a = 0; a < 3; ++a) {
    // The first entry sets the range outright, whatever setup left.
    if (entryCount == 0 || c[a] < occupiedMin[a]) occupiedMin[a] = c[a];
    if (entryCount == 0 || c[a] > occupiedMax[a]) occupiedMax[a] = c[a];
  }
  insertInto(buckets, entry);
  ++entryCount;
  // More than four entries per bucket grows the table: with 8 buckets, the 33rd entry makes 64.
  // Rehashing the old buckets in order keeps each cell's entries in insertion order.
  if (4.0 < static_cast<double>(entryCount) / static_cast<double>(buckets.size())) {
    const size_t grown = buckets.size() < 512 ? buckets.size() * 8 : buckets.size() * 2;
    std::vector<std::vector<GridEntry>> table(grown);
    for (const std::vector<GridEntry>& bucket : buckets) {
      for (const GridEntry& e : bucket) insertInto(table, e);
    }
    buckets.swap(table);
  }
}

const GridEntry* CellHashGrid::lookUp(const GridCell& c, int64_t* count) const {
  *count = 0;
  if (buckets.empty()) return nullptr;
  const std::vector<GridEntry>& bucket = buckets[cellHash(c) & (buckets.size() - 1)];
  const GridEntry* first = nullptr;
  for (const GridEntry& e : bucket) {
    if (e.cell != c) {
      // A cell's entries are contiguous in its bucket, so leaving the run ends the scan. A missing
      // cell gives null and count 0.
      if (first != nullptr) break;
      continue;
    }
    if (first == nullptr) first = &e;
    ++*count;
  }
  return first;
}

void CellHashGrid::occupiedCells(std::vector<GridCell>& cells) const {
  cells.clear();
  for (const std::vector<GridEntry>& bucket : buckets) {
    for (const GridEntry& e : bucket) {
      // Equal cells sit next to each other in a bucket, and each cell lives in one bucket only, so
      // comparing with the last cell pushed lists every cell once.
      if (cells.empty() || cells.back() != e.cell) cells.push_back(e.cell);
    }
  }
}
