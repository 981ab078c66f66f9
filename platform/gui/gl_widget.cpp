// The GL widget: its offscreen render target (a framebuffer object of the widget's size, colour
// and depth), the state saved around the caller's drawing, and screenshots read back from OpenGL.
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>

#include "platform/gui/state.h"

namespace gui {
namespace detail {

namespace {

void readPixelsRGB(int w, int h, std::vector<unsigned char>& rgb) {
  rgb.assign(static_cast<size_t>(w) * h * 3, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
}

// Gives the target a colour texture and a depth buffer of w x h pixels (at least 1 x 1).
void sizeTarget(GLTarget& t, int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (t.fbo != 0 && t.w == w && t.h == h) return;
  if (t.fbo == 0) {
    glGenFramebuffers(1, &t.fbo);
    glGenTextures(1, &t.color);
    glGenRenderbuffers(1, &t.depth);
  }
  GLint oldTexture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
  glBindTexture(GL_TEXTURE_2D, t.color);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(oldTexture));
  glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    std::fprintf(stderr, "gui: the GL widget's framebuffer is incomplete\n");
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  t.w = w;
  t.h = h;
}

// Writes RGB rows read bottom-up from OpenGL to a PNG file; reports a failure on stderr.
void writeScreenshot(const std::string& path, int w, int h, const std::vector<unsigned char>& rgb) {
  std::vector<unsigned char> flipped(rgb.size());
  const size_t row = static_cast<size_t>(w) * 3;
  for (int y = 0; y < h; ++y)
    std::copy(rgb.begin() + (h - 1 - y) * row, rgb.begin() + (h - y) * row, flipped.begin() + y * row);
  if (w <= 0 || h <= 0 || !stbi_write_png(path.c_str(), w, h, 3, flipped.data(), static_cast<int>(row)))
    std::fprintf(stderr, "gui: cannot write the screenshot %s\n", path.c_str());
}

}  // namespace

void writeScreenshots(script::Op op, GLenum buffer, int w, int h) {
  for (const script::Command& c : state().frameCommands) {
    if (c.op != op) continue;
    std::vector<unsigned char> rgb;
    glReadBuffer(buffer);
    readPixelsRGB(w, h, rgb);
    writeScreenshot(c.path, w, h, rgb);
  }
}

}  // namespace detail

using namespace detail;

void GLWidgetBegin(int id, GLContext* context, const Opts& opts) {
  State& st = state();
  ensureFrame();
  if (context) context->makeCurrent();
  if (st.currentGL >= 0) GLWidgetEnd();  // a missing GLWidgetEnd must not leave state pushed
  bool known = false;
  // Its own size is small; the caller's minimum width gives way in a window too small for it.
  layout::Rect r = placeWidget(id, 32, 32, true, true, opts, &known);
  st.glWidgetsNow.push_back(id);
  GLTarget& t = st.targets[id];
  sizeTarget(t, r.w, r.h);
  if (known) {
    ImGui::SetCursorScreenPos(ImVec2(static_cast<float>(r.x), static_cast<float>(r.y)));
    // OpenGL's rows run bottom-up: flip the texture coordinates.
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.color)),
                 ImVec2(static_cast<float>(r.w), static_cast<float>(r.h)), ImVec2(0, 1), ImVec2(1, 0));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, std::max(r.w, 1), std::max(r.h, 1));
  st.currentGL = id;
  st.currentGLRect = r;
}

void GLWidgetEnd() {
  State& st = state();
  if (st.currentGL < 0) return;
  const GLTarget& t = st.targets[st.currentGL];
  writeScreenshots(script::Op::ShotGL, GL_COLOR_ATTACHMENT0, t.w, t.h);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
  if (glUseProgram) glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  st.lastGL = st.currentGL;
  st.lastGLRect = st.currentGLRect;
  st.currentGL = -1;
}

int widgetWidth() {
  const State& st = state();
  return st.currentGL >= 0 ? st.currentGLRect.w : st.lastGLRect.w;
}

int widgetHeight() {
  const State& st = state();
  return st.currentGL >= 0 ? st.currentGLRect.h : st.lastGLRect.h;
}

}  // namespace gui
