// The widget header must leave the caller's namespace alone: no X11 macros such as None (which
// would break an enumerator of that name), no platform headers.
#include "platform/gui/gui.h"

#ifdef None
#error "gui.h leaks X11's None"
#endif
#ifdef GLFW_VERSION_MAJOR
#error "gui.h includes GLFW"
#endif
#ifdef GL_VERSION_1_1
#error "gui.h includes OpenGL"
#endif

#include <gtest/gtest.h>

namespace {
enum MouseMode { None = 0, Pan = 1 };
}

TEST(Header, KeyAndButtonValues) {
  static_assert(gui::Key_Escape == 0x1000000, "");
  static_assert(gui::Key_Home == 0x1000010, "");
  static_assert(gui::Key_Left == 0x1000012, "");
  static_assert(gui::Key_Right == 0x1000014, "");
  static_assert(gui::Key_Shift == 0x1000020, "");
  static_assert(gui::Key_Control == 0x1000021, "");
  static_assert(gui::Key_C == 'C' && gui::Key_Z == 'Z' && gui::Key_9 == '9', "");
  static_assert(gui::LeftButton == 1 && gui::RightButton == 2, "");
  EXPECT_EQ(static_cast<int>(None), 0);
  EXPECT_EQ(static_cast<int>(Pan), 1);
}

TEST(Header, OptsChain) {
  const gui::Opts o = gui::Opts().showMaximized(true).minimumWidth(800).fixedWidth(70).pageStep(2).enabled(false);
  EXPECT_TRUE(o.maximized);
  EXPECT_EQ(o.minWidth, 800);
  EXPECT_EQ(o.fixWidth, 70);
  EXPECT_EQ(o.page, 2);
  EXPECT_FALSE(o.isEnabled);
  const gui::Opts d;
  EXPECT_TRUE(d.isEnabled);
  EXPECT_FALSE(d.maximized);
  EXPECT_EQ(d.page, -1);
}
