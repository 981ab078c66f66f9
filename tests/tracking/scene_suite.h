// A test suite over the synthetic scene: the sample body, its skinned model and about 120 blobs
// clustered from it, made once for the suite and shared by its tests.
#pragma once

#include <gtest/gtest.h>

#include "kernel/worker_pool.h"
#include "synthetic_scene.h"

class SceneSuite : public ::testing::Test {
 protected:
  // Makes the scene; the suite runs beside other test programs, two threads still exercise the
  // parallel loops.
  static void SetUpTestSuite() {
    worker_pool_set_threads(2);
    body = new SampleBody(makeSampleBody());
    model = new SkinnedModel(scene::sampleModel(*body));
    blobs = new BlobModel(scene::clusteredBlobs(*body, 120));
  }
  // Frees the scene.
  static void TearDownTestSuite() {
    delete blobs;
    delete model;
    delete body;
  }

  static inline SampleBody* body = nullptr;
  static inline SkinnedModel* model = nullptr;
  static inline BlobModel* blobs = nullptr;
};
