// Frames: framed panels whose children stack vertically; one that gets less height than its
// content scrolls it with the mouse wheel or the bar at its right edge.
#include <algorithm>
#include <cmath>

#include "platform/gui/state.h"

namespace gui {

using namespace detail;

namespace {

// The scroll bar of a frame whose content (contentH high) runs over its rectangle r, drawn in its
// right padding; the wheel over the frame and a drag of the bar move it. Returns the new scroll
// offset, clamped to what the content runs over (0 when it fits).
int frameScrollBar(int id, const layout::Rect& r, int contentH, int scroll) {
  const int over = std::max(contentH - r.h, 0);
  ScrollDrag& drag = state().frameDrags[id];
  if (over == 0) {
    drag.active = false;
    return 0;
  }
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MouseWheel != 0 && r.contains(io.MousePos.x, io.MousePos.y))
    scroll -= static_cast<int>(std::lround(io.MouseWheel * 3 * ImGui::GetFrameHeightWithSpacing()));
  const float barW = static_cast<float>(layout::kFramePadding);
  const float x0 = r.x + r.w - barW, y0 = static_cast<float>(r.y + 2), trackH = static_cast<float>(r.h - 4);
  ImGui::SetCursorScreenPos(ImVec2(x0, y0));
  ImGui::PushID(id);
  ImGui::InvisibleButton("##frameScroll", ImVec2(barW, std::max(trackH, 1.0f)));
  // The thumb shows the visible part. Dragging moves the content by the cursor's distance from
  // where the bar was grabbed, scaled so that the thumb's travel spans the whole content; also in
  // the frame of the release, so the content ends where the cursor let go.
  // While ImGui knows no cursor its position is (-FLT_MAX, -FLT_MAX), finite and far off: the bar
  // is neither grabbed nor moved there.
  const float thumbH = std::max(trackH * r.h / contentH, 12.0f);
  const bool cursorKnown = ImGui::IsMousePosValid();
  if (ImGui::IsItemActivated() && cursorKnown) {
    drag.active = true;
    drag.startValue = scroll;
    drag.grab = io.MousePos.y;
  }
  if (drag.active && cursorKnown && trackH > thumbH) {
    const double moved = static_cast<double>(io.MousePos.y) - drag.grab;
    scroll = drag.startValue + static_cast<int>(std::lround(moved * over / (trackH - thumbH)));
  }
  if (!ImGui::IsItemActive()) drag.active = false;
  scroll = std::min(std::max(scroll, 0), over);
  const float thumbY = y0 + (trackH - thumbH) * scroll / over;
  state().thumbs[id] = layout::Rect{static_cast<int>(x0), static_cast<int>(std::lround(thumbY)),
                                    static_cast<int>(barW - 1), static_cast<int>(std::lround(thumbH))};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + barW - 1, y0 + trackH), ImGui::GetColorU32(ImGuiCol_ScrollbarBg));
  dl->AddRectFilled(ImVec2(x0, thumbY), ImVec2(x0 + barW - 1, thumbY + thumbH),
                    ImGui::GetColorU32(drag.active ? ImGuiCol_ScrollbarGrabActive : ImGuiCol_ScrollbarGrab),
                    2.0f);
  ImGui::PopID();
  return scroll;
}

}  // namespace

void FrameBegin(int id, const Opts& opts) {
  State& st = state();
  ensureFrame();
  const int node = st.tree.begin(id, layout::Kind::Frame, opts.fixWidth, opts.minWidth);
  int& scroll = st.frameScroll[id];
  auto it = st.rects.find(id);
  if (it == st.rects.end()) {
    st.tree.nodes[node].scrollY = scroll;
    st.frameClips.push_back(false);
    return;
  }
  const layout::Rect r = it->second;
  scroll = frameScrollBar(id, r, st.frameContent[id], scroll);
  st.tree.nodes[node].scrollY = scroll;
  ImGui::GetWindowDrawList()->AddRect(ImVec2(r.x + 0.5f, r.y + 0.5f), ImVec2(r.x + r.w - 0.5f, r.y + r.h - 0.5f),
                                      ImGui::GetColorU32(ImGuiCol_Border), 3.0f);
  // Content scrolled out of the frame is neither drawn nor clickable.
  const float pad = static_cast<float>(layout::kFramePadding);
  ImGui::PushClipRect(ImVec2(static_cast<float>(r.x), r.y + pad - 2),
                      ImVec2(static_cast<float>(r.x + r.w), r.y + r.h - pad + 2), true);
  st.frameClips.push_back(true);
}

void FrameEnd() {
  State& st = state();
  st.tree.end();
  if (st.frameClips.empty()) return;
  if (st.frameClips.back()) ImGui::PopClipRect();
  st.frameClips.pop_back();
}

}  // namespace gui
