// The OBJ reader when memory runs out: whichever allocation fails, the reader says so and gives an
// empty mesh; no exception reaches its caller. Allocations fail on demand through this program's
// own operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "model_files.h"
#include "tracker/model/obj_mesh.h"

namespace {

// While armed, the allocation numbered failAt (counted from 0 since arming) throws std::bad_alloc.
bool gArmed = false;
long gAllocations = 0;
long gFailAt = -1;

void* allocate(size_t size) {
  if (gArmed && gAllocations++ == gFailAt) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

struct Load {
  TriangleMesh mesh;
  std::string printed;
  long allocations = 0;
};

// Loads path with allocation failAt failing (none when -1).
Load loadFailing(const std::string& path, long failAt) {
  Load load;
  ::testing::internal::CaptureStdout();
  gAllocations = 0;
  gFailAt = failAt;
  gArmed = true;
  EXPECT_NO_THROW(load.mesh = loadObjMesh(path.c_str()));
  gArmed = false;
  load.allocations = gAllocations;
  load.printed = ::testing::internal::GetCapturedStdout();
  return load;
}

TEST(ObjMeshOutOfMemory, EveryFailedAllocationGivesAMessageAndAnEmptyMesh) {
  TempDir folder("obj_out_of_memory_");
  const std::string materials = folder.write("body.mtl", "newmtl skin\nKd 0.8 0.6 0.5\n");
  // Every part of the reader: a material file, texture coordinates, a pentagon cut by the loader,
  // and a quad that names a vertex of a later line.
  const std::string path = folder.write(
      "body.obj", "mtllib " + materials +
                      "\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\n"
                      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 1\nvn 0 0 1\n"
                      "usemtl skin\nf 1/1/1 2/2/1 3/3/1 5/5/1 4/4/1\nf 1/1 2/2 6/3 3/4\nv 2 0.5 0\n");
  const Load whole = loadFailing(path, -1);
  ASSERT_EQ(whole.printed, "loading texcoords\n");
  ASSERT_EQ(whole.mesh.vertices.size(), 6u);
  ASSERT_EQ(whole.mesh.faces.size(), 5u);
  ASSERT_GT(whole.allocations, 20);
  for (long failAt = 0; failAt < whole.allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(whole.allocations));
    const Load failed = loadFailing(path, failAt);
    EXPECT_EQ(failed.printed, path + ": out of memory\n");
    EXPECT_TRUE(failed.mesh.vertices.empty());
    EXPECT_TRUE(failed.mesh.faces.empty());
    EXPECT_TRUE(failed.mesh.normals.empty());
    EXPECT_TRUE(failed.mesh.colors.empty());
  }
}

}  // namespace
