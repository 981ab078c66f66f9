// Demo of every widget and a GL widget drawing a triangle. It prints every change of a bound
// value and every input event of the GL widget, one line each, so that scripted runs can be
// checked from its output.
#include <GL/glew.h>

#include <cstdio>

#include "platform/gui/gui.h"

namespace {

// The values the widgets edit through pointers. They live outside the frame loop, so each edit
// survives into the next frame, and these initial values are what the widgets first show.
struct DemoValues {
  int frame = 0;
  bool checked = false;
  int mode = 0;
  int iterations = 1000;
  float velocity = 0.3f;
  bool playing = false;
  int clicks = 0;
};

// Clears to dark blue and draws a red triangle over the middle of the widget (in normalised
// device coordinates (-0.5, -0.5), (0.5, -0.5), (0, 0.5)) and a green 5 x 5 square at the
// cursor while the left button is held.
void drawScene(int w, int h, bool marker, int mx, int my) {
  // The viewport covers the whole widget. The depth buffer is cleared and the depth test is
  // enabled before the triangle is drawn.
  glViewport(0, 0, w, h);
  glClearColor(0.0f, 0.0f, 0.25f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  // With identity projection and modelview matrices, the vertex coordinates below are normalised
  // device coordinates as they stand.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glBegin(GL_TRIANGLES);
  glColor3f(1, 0, 0);
  glVertex3f(-0.5f, -0.5f, 0);
  glVertex3f(0.5f, -0.5f, 0);
  glVertex3f(0.0f, 0.5f, 0);
  glEnd();
  if (marker) {
    // Widget pixels, y downwards, in front of the triangle.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Top and bottom are swapped (h, 0), so y grows downwards and the widget's mouse coordinates
    // can be used directly.
    glOrtho(0, w, h, 0, -1, 1);
    // Depth testing is turned off so the square shows over the triangle whatever depth it has. The
    // next frame turns it back on.
    glDisable(GL_DEPTH_TEST);
    glColor3f(0, 1, 0);
    glBegin(GL_QUADS);
    // The square spans mx - 2 to mx + 3, which is 5 pixels wide and tall around the cursor.
    glVertex2f(mx - 2.0f, my - 2.0f);
    glVertex2f(mx + 3.0f, my - 2.0f);
    glVertex2f(mx + 3.0f, my + 3.0f);
    glVertex2f(mx - 2.0f, my + 3.0f);
    glEnd();
  }
}

// Only these nine keys and two buttons are reported. Events seen in the same frame print in table
// order. The wheel prints once per frame, only when its delta is not zero.
void reportInput() {
  static const struct {
    gui::Key key;
    const char* name;
  } kKeys[] = {{gui::Key_Escape, "Escape"}, {gui::Key_Home, "Home"},   {gui::Key_Left, "Left"},
               {gui::Key_Right, "Right"},   {gui::Key_Shift, "Shift"}, {gui::Key_Control, "Control"},
               {gui::Key_A, "A"},           {gui::Key_C, "C"},         {gui::Key_F, "F"}};
  for (const auto& k : kKeys) {
    if (gui::keyDown(k.key)) std::printf("key down %s\n", k.name);
  }
  static const struct {
    gui::MouseButton button;
    const char* name;
  } kButtons[] = {{gui::LeftButton, "left"}, {gui::RightButton, "right"}};
  for (const auto& b : kButtons) {
    if (gui::mouseDown(b.button)) std::printf("mouse down %s %d %d\n", b.name, gui::mouseX(), gui::mouseY());
    if (gui::mouseUp(b.button)) std::printf("mouse up %s %d %d\n", b.name, gui::mouseX(), gui::mouseY());
  }
  if (gui::mouseWheelDelta() != 0) std::printf("wheel %d\n", gui::mouseWheelDelta());
}

}  // namespace

// GLEW is initialised only after the context is made current, because it loads its functions from
// the current context. Line buffering makes each printed line reach a pipe as soon as it is
// written.
int main() {
  gui::guiInit();
  gui::GLContext glContext;
  gui::GLContext* context = &glContext;
  context->makeCurrent();
  glewInit();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  DemoValues v;
  // Starting at -1, which no real size can equal, makes the first frame always print its size.
  int lastW = -1, lastH = -1;
  char text[64];
  // The whole window is rebuilt every frame with the same fixed integer ids. Each widget returns
  // true only in the frame where its value changed.
  for (;;) {
    gui::WindowBegin(0, "", "gui demo", gui::Opts().showMaximized(true));
    // Closing the window or pressing Escape leaves the loop, and "closed" is printed.
    if (gui::windowCloseRequest() || gui::keyDown(gui::Key_Escape)) break;
    gui::HBoxLayoutBegin(1);
    gui::VBoxLayoutBegin(2);
    gui::HBoxLayoutBegin(3);
    gui::GLWidgetBegin(4, context, gui::Opts().minimumWidth(400));
    if (gui::widgetWidth() != lastW || gui::widgetHeight() != lastH) {
      lastW = gui::widgetWidth();
      lastH = gui::widgetHeight();
      std::printf("gl size %d %d\n", lastW, lastH);
    }
    reportInput();
    drawScene(gui::widgetWidth(), gui::widgetHeight(), gui::mousePressed(gui::LeftButton), gui::mouseX(),
              gui::mouseY());
    gui::GLWidgetEnd();
    gui::HBoxLayoutEnd();
    gui::HBoxLayoutBegin(5);
    std::snprintf(text, sizeof text, "Frame: %d", v.frame);
    gui::Label(6, text, gui::Opts().fixedWidth(70));
    // The scroll bar's range is 0 to 99, and a page step moves it by 10.
    if (gui::HScrollBar(7, 0, 99, &v.frame, gui::Opts().pageStep(10))) std::printf("scroll %d\n", v.frame);
    gui::HBoxLayoutEnd();
    gui::VBoxLayoutEnd();

    gui::FrameBegin(8, gui::Opts().fixedWidth(160));
    gui::VBoxLayoutBegin(9);
    // The counter is raised before printing, so the first press prints "button 1".
    if (gui::Button(10, "Press me")) std::printf("button %d\n", ++v.clicks);
    gui::HSeparator(11);
    if (gui::CheckBox(12, "Check me", &v.checked)) std::printf("check %d\n", v.checked ? 1 : 0);
    gui::Label(19, "Mode:\n(one of three)");
    const char* modes[] = {"Normals", "Colors", "Skinning Weights"};
    for (int i = 0; i < 3; ++i)
      if (gui::RadioButton(20 + i, modes[i], i, &v.mode)) std::printf("mode %d\n", v.mode);
    gui::Label(24, "Iterations:");
    if (gui::SpinBox(25, 1, 10000, &v.iterations)) std::printf("iterations %d\n", v.iterations);
    gui::Label(26, "Velocity:");
    // This float spin box keeps velocity between 0 and 1 and prints it with three decimals.
    if (gui::SpinBox(27, 0.0f, 1.0f, &v.velocity)) std::printf("velocity %.3f\n", v.velocity);
    // The toggle is disabled while the check box is checked. Its label follows the current playing
    // state.
    if (gui::ToggleButton(41, v.playing ? "Stop Playback" : "Start Playback", &v.playing,
                          gui::Opts().enabled(!v.checked)))
      std::printf("playing %d\n", v.playing ? 1 : 0);
    if (gui::Button(43, "Save...")) {
      const char* path = gui::FileSaveDialog("Save Demo", nullptr, "*.txt");
      // A null result is printed as "(null)".
      std::printf("dialog %s\n", path ? path : "(null)");
    }
    gui::Spacer(47);
    gui::VBoxLayoutEnd();
    gui::FrameEnd();
    gui::HBoxLayoutEnd();
    gui::WindowEnd();
    gui::guiUpdate(false);
  }
  std::printf("closed\n");
  return 0;
}
