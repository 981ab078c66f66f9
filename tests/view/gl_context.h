// A current OpenGL context for the view's tests, through the widget library's hidden window.
// Tests that need it skip without a display (the test command starts Xvfb).
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gui/gui.h"

inline bool makeTestContextCurrent() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  static const bool ready = [] {
    gui::guiInit();
    static gui::GLContext context;
    context.makeCurrent();
    glewExperimental = GL_TRUE;
    glewInit();
    return true;
  }();
  return ready;
}

#define REQUIRE_GL_CONTEXT() \
  if (!makeTestContextCurrent()) GTEST_SKIP() << "no display"
