#include "tracker/model/obj_counts.h"

#include <algorithm>
#include <cstring>

#include "kernel/child_process.h"
#include "kernel/format.h"
#include "tracker/model/obj_lines.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool endsLine(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// The corners of a face line after "f", stepped over as tinyobjloader's line-by-line reader does
// (parseRawTriple): a corner is "v", "v/t", "v/t/n" or "v//n", each field any text up to the next '/',
// blank or end; after "v//n" and "v/t/n" the corner ends even at a '/', which then starts the next
// corner ("1//2/3" is the corners "1//2" and "/3"); blanks separate corners.
size_t countCorners(const char* token) {
  const auto skipField = [&token] { token += std::strcspn(token, "/ \t\r"); };
  size_t corners = 0;
  while (!endsLine(*token)) {
    skipField();
    if (*token == '/') {
      ++token;
      if (*token == '/') {  // "v//n"
        ++token;
        skipField();
      } else {  // "v/t" or "v/t/n"
        skipField();
        if (*token == '/') {
          ++token;
          skipField();
        }
      }
    }
    token += std::strspn(token, " \t\r");
    ++corners;
  }
  return corners;
}

}  // namespace

void countObjLine(const std::string& line, size_t number, ObjCounts& counts) {
  // The line as the loader sees it: a C string (an embedded NUL ends it), leading blanks skipped.
  const char* token = line.c_str();
  token += std::strspn(token, " \t");
  if (token[0] == '\0' || token[0] == '#') return;
  if (token[0] == 'v' && isBlank(token[1])) {
    ++counts.vertices;
  } else if (token[0] == 'v' && token[1] == 't' && isBlank(token[2])) {
    ++counts.texcoords;
  } else if (token[0] == 'f' && isBlank(token[1])) {
    token += 2;
    token += std::strspn(token, " \t");
    const size_t corners = countCorners(token);
    if (counts.faces == 0 || corners < counts.fewestCorners) {
      counts.fewestCorners = corners;
      counts.fewestCornersLine = number;
    }
    if (counts.faces == 0 || corners > counts.mostCorners) {
      counts.mostCorners = corners;
      counts.mostCornersLine = number;
    }
    ++counts.faces;
    counts.triangles += corners > 2 ? corners - 2 : 0;
  } else if (std::strncmp(token, "mtllib", 6) == 0 && isBlank(token[6])) {
    ++counts.materialLibraryLines;
  }
}

bool countObjFile(int fd, int64_t size, size_t maxVertices, ObjCounts& counts) {
  counts = ObjCounts();
  LineSplitter lines(kMaxObjLineLength);
  const auto count = [&counts](const std::string& line, size_t number) { countObjLine(line, number, counts); };
  char chunk[1 << 16];
  int64_t left = size;
  while (left > 0 && counts.vertices <= maxVertices) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, sizeof chunk));
    const size_t got = readFull(fd, chunk, want);
    if (got < want) return false;  // a read error, or the file shrank since it was opened
    left -= static_cast<int64_t>(got);
    if (!lines.feed(chunk, got, count)) {
      counts.tooLongLine = lines.tooLongLine;
      return true;
    }
  }
  if (left == 0) lines.finish(count);
  return true;
}

std::string objCountsProblem(const ObjCounts& counts, size_t maxVertices) {
  if (counts.tooLongLine)
    return formatString("line %zu is longer than %zu characters", counts.tooLongLine, kMaxObjLineLength);
  if (counts.vertices > maxVertices) return formatString("too many vertices (more than %zu)", maxVertices);
  if (counts.faces == 0) return "";
  if (counts.vertices == 0) return formatString("%zu faces but no vertices", counts.faces);
  if (counts.fewestCorners < 3)
    return formatString("the face on line %zu has %zu corners; a face needs at least 3", counts.fewestCornersLine,
                  counts.fewestCorners);
  const size_t cornerLimit = std::min(kMaxFaceCorners, counts.vertices);
  if (counts.mostCorners > cornerLimit)
    return formatString("the face on line %zu has %zu corners, more than the %zu a face of this mesh may have", counts.mostCornersLine,
                  counts.mostCorners, cornerLimit);
  if (counts.triangles > kMaxTrianglesPerVertex * counts.vertices)
    return formatString("its faces make %zu triangles for %zu vertices, more than the %zu per vertex of a body mesh",
                  counts.triangles, counts.vertices, kMaxTrianglesPerVertex);
  if (counts.materialLibraryLines > kMaxMaterialLibraryLines)
    return formatString("%zu mtllib lines, more than %zu", counts.materialLibraryLines, kMaxMaterialLibraryLines);
  return "";
}

MaterialCounts countMaterialText(const std::string& text) {
  MaterialCounts counts;
  size_t named = 0;
  LineSplitter lines(kMaxObjLineLength);
  const auto count = [&counts, &named](const std::string& line, size_t) {
    const char* token = line.c_str();
    token += std::strspn(token, " \t");
    if (token[0] == '\0' || token[0] == '#') return;
    ++counts.lines;
    if (std::strncmp(token, "newmtl", 6) == 0 && isBlank(token[6])) ++named;
  };
  if (lines.feed(text.data(), text.size(), count)) {
    lines.finish(count);
  } else {
    counts.tooLongLine = lines.tooLongLine;
  }
  // Each "newmtl" stores the record before it once that has a name, and the end stores the last
  // one, named or not.
  counts.materials = std::max<size_t>(named, 1);
  return counts;
}
