// Test helper: the synthetic sample body written to a private temporary folder and loaded back
// with the tracker's own model loader, with the global joint limits filled as start-up does.
#pragma once

#include <unistd.h>

#include <cstdio>

#include "tests/common/temp_dir.h"
#include "tools/samplebody/sample_body.h"
#include "tracker/model/skeleton.h"
#include "tracker/model/skinned_model.h"

// Loads the sample body (or another body) into model; false when writing or loading failed.
inline bool loadSampleModel(SkinnedModel& model, const SampleBody& body = makeSampleBody()) {
  const TempDir folder("fitting_test_");
  if (folder.path.empty()) return false;
  bool ok = writeSampleBody(body, folder.path, "body");
  char cwd[4096];
  if (ok) ok = getcwd(cwd, sizeof cwd) != nullptr;
  if (ok && chdir(folder.path.c_str()) == 0) {
    ok = model.load("body.skin");
    ok = chdir(cwd) == 0 && ok;
  }
  if (ok) model.jointLimits(jointLowerLimits, jointUpperLimits);
  return ok;
}

// The model loaded once per test program.
inline const SkinnedModel& sampleModel() {
  static SkinnedModel* model = [] {
    SkinnedModel* m = new SkinnedModel;
    if (!loadSampleModel(*m)) std::fprintf(stderr, "the sample body could not be loaded\n");
    return m;
  }();
  return *model;
}
