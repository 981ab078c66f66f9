// make_sample_body: writes the synthetic sample body as a model file and its OBJ mesh.
#include <cstdio>
#include <string>

#include "tools/program_usage.h"
#include "tools/samplebody/sample_body.h"

int main(int argc, char** argv) {
  const char* usage =
      "usage: make_sample_body <output folder> [name]\n"
      "  writes <folder>/<name>.skin and <folder>/<name>.obj (name defaults to \"body\")\n";
  // This runs before the count check, so --help prints usage and exits with 0, and any unknown
  // dash argument exits with 1.
  answerUsage(argc, argv, usage);
  if (argc < 2 || argc > 3) {
    std::fputs(usage, stdout);
    return 1;
  }
  const std::string folder = argv[1];
  const std::string name = argc == 3 ? argv[2] : "body";
  // Rejects names that would reach into another folder or that contain whitespace.
  if (name.empty() || name.find('/') != std::string::npos || name.find_first_of(" \t\n") != std::string::npos) {
    std::printf("make_sample_body: the name must be a plain file name without blanks\n");
    return 1;
  }
  const SampleBody body = makeSampleBody();
  // writeSampleBody has already printed which file failed.
  if (!writeSampleBody(body, folder, name)) return 1;
  std::printf("wrote %s/%s.skin and %s/%s.obj: %zu vertices, %zu triangles\n", folder.c_str(), name.c_str(),
              folder.c_str(), name.c_str(), body.vertices.size(), body.triangles.size());
  return 0;
}
