// The widgets: each registers itself in the frame's layout, draws itself with ImGui in the
// rectangle of the last layout, and applies a scripted click or value of this frame.
#include <algorithm>
#include <cmath>

#include "platform/gui/scroll_bar.h"
#include "platform/gui/state.h"

namespace gui {

using namespace detail;

namespace {

float frameHeight() { return ImGui::GetFrameHeight(); }

ImVec2 textSize(const char* text) { return ImGui::CalcTextSize(text ? text : "", nullptr, true); }

// Sets ImGui's cursor to the widget's place and opens its id scope (and disabled scope).
void beginItem(int id, const layout::Rect& r, const Opts& opts) {
  ImGui::SetCursorScreenPos(ImVec2(static_cast<float>(r.x), static_cast<float>(r.y)));
  ImGui::PushID(id);
  if (!opts.isEnabled) ImGui::BeginDisabled(true);
}

void endItem(const Opts& opts) {
  if (!opts.isEnabled) ImGui::EndDisabled();
  ImGui::PopID();
}

// Places a push button showing text: the text and the frame padding on both sides, one frame high.
layout::Rect placeButton(int id, const char* text, const Opts& opts, bool* known) {
  const float width = textSize(text).x + 2 * ImGui::GetStyle().FramePadding.x;
  return placeWidget(id, static_cast<int>(width + 0.5f), static_cast<int>(frameHeight()), true, false, opts, known);
}

// Places a check box or radio button with its label: the square mark, the inner spacing and the text.
layout::Rect placeMarked(int id, const char* text, const Opts& opts, bool* known) {
  const float width = frameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + textSize(text).x;
  return placeWidget(id, static_cast<int>(width + 0.5f), static_cast<int>(frameHeight()), false, false, opts, known);
}

// A scripted click of this frame on an enabled widget.
bool scriptedClick(int id, const Opts& opts) {
  const script::Command* c = scriptedAction(id);
  return opts.isEnabled && c && c->op == script::Op::Click;
}

// Step of a float spin box: a power of ten, about a hundredth of the range.
float spinStep(float min, float max) {
  const double range = static_cast<double>(max) - min;
  if (!(range > 0) || !std::isfinite(range)) return 0.01f;
  return static_cast<float>(std::pow(10.0, std::floor(std::log10(range / 100.0))));
}

// A spin box of T values: edit(v) draws ImGui's input field on v, fromScript turns a scripted
// value into a T. A disabled box, or a value that is not finite, keeps the old value; the value
// always ends up clamped to min .. max. True when it changed.
template <class T, class Edit, class FromScript>
bool spinBox(int id, T min, T max, T* value, const Opts& opts, Edit edit, FromScript fromScript) {
  bool known = false;
  const layout::Rect r = placeWidget(id, 100, static_cast<int>(frameHeight()), true, false, opts, &known);
  if (!value) return false;
  const T hi = std::max(min, max);
  const T before = *value;
  T v = before;
  if (known) {
    beginItem(id, r, opts);
    ImGui::SetNextItemWidth(static_cast<float>(r.w));
    edit(v);
    if (ImGui::IsItemActive()) state().spinEditing = true;
    endItem(opts);
  }
  const script::Command* c = scriptedAction(id);
  if (opts.isEnabled && c && c->op == script::Op::Set) v = fromScript(c->value);
  if (!opts.isEnabled || !std::isfinite(v)) v = before;
  v = std::min(std::max(v, min), hi);
  *value = v;
  return v != before;
}

}  // namespace

bool Button(int id, const char* text, const Opts& opts) {
  bool known = false;
  const layout::Rect r = placeButton(id, text, opts, &known);
  bool clicked = false;
  if (known) {
    beginItem(id, r, opts);
    clicked = ImGui::Button(text ? text : "", ImVec2(static_cast<float>(r.w), static_cast<float>(r.h)));
    endItem(opts);
  }
  return (clicked && opts.isEnabled) || scriptedClick(id, opts);
}

bool ToggleButton(int id, const char* text, bool* value, const Opts& opts) {
  const ImGuiStyle& style = ImGui::GetStyle();
  bool known = false;
  const layout::Rect r = placeButton(id, text, opts, &known);
  bool clicked = false;
  if (known) {
    beginItem(id, r, opts);
    const bool on = value && *value;
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_ButtonActive]);
    clicked = ImGui::Button(text ? text : "", ImVec2(static_cast<float>(r.w), static_cast<float>(r.h)));
    if (on) ImGui::PopStyleColor();
    endItem(opts);
  }
  clicked = (clicked && opts.isEnabled) || scriptedClick(id, opts);
  if (clicked && value) *value = !*value;
  return clicked;
}

bool CheckBox(int id, const char* text, bool* value, const Opts& opts) {
  bool known = false;
  const layout::Rect r = placeMarked(id, text, opts, &known);
  bool flipped = false;
  if (known && value) {
    beginItem(id, r, opts);
    bool v = *value;
    if (ImGui::Checkbox(text ? text : "", &v) && opts.isEnabled) flipped = true;
    endItem(opts);
  }
  if (scriptedClick(id, opts)) flipped = true;
  if (flipped && value) *value = !*value;
  return flipped && value;
}

bool RadioButton(int id, const char* text, int value, int* selected, const Opts& opts) {
  bool known = false;
  const layout::Rect r = placeMarked(id, text, opts, &known);
  bool chosen = false;
  if (known && selected) {
    beginItem(id, r, opts);
    if (ImGui::RadioButton(text ? text : "", *selected == value) && opts.isEnabled) chosen = true;
    endItem(opts);
  }
  if (scriptedClick(id, opts)) chosen = true;
  if (!chosen || !selected || *selected == value) return false;
  *selected = value;
  return true;
}

bool SpinBox(int id, int min, int max, int* value, const Opts& opts) {
  return spinBox(
      id, min, max, value, opts, [](int& v) { ImGui::InputInt("##spin", &v, 1, 10); },
      [](double x) { return static_cast<int>(std::max(-2147483647.0, std::min(2147483647.0, std::round(x)))); });
}

bool SpinBox(int id, float min, float max, float* value, const Opts& opts) {
  return spinBox(
      id, min, max, value, opts,
      [min, max](float& v) {
        const float step = spinStep(min, max);
        ImGui::InputFloat("##spin", &v, step, step * 10, "%.2f");
      },
      [](double x) { return static_cast<float>(x); });
}

bool HScrollBar(int id, int min, int max, int* value, const Opts& opts) {
  State& st = state();
  const int height = static_cast<int>(frameHeight());
  bool known = false;
  const layout::Rect r = placeWidget(id, 4 * height, height, true, false, opts, &known);
  if (!value) return false;
  ScrollBarGeometry g;
  g.width = r.w;
  g.height = r.h;
  g.min = min;
  g.max = std::max(min, max);
  g.page = opts.page >= 0 ? opts.page : 10;
  const int before = *value;
  int v = std::min(std::max(before, g.min), g.max);
  ScrollDrag& drag = st.scrollDrags[id];
  if (known) {
    beginItem(id, r, opts);
    ImGui::InvisibleButton("##bar", ImVec2(static_cast<float>(std::max(r.w, 1)), static_cast<float>(std::max(r.h, 1))));
    const float x = ImGui::GetIO().MousePos.x - r.x;
    if (opts.isEnabled && ImGui::IsItemActivated()) {
      if (scrollBarPartAt(g, v, x) == ScrollBarPart::Thumb) {
        drag.active = true;
        drag.startValue = v;
        drag.grab = x;
      } else {
        v = scrollBarClick(g, v, x);
      }
    }
    // Also in the frame of the release: the thumb ends where the cursor let go of it.
    if (drag.active && opts.isEnabled) v = scrollBarDrag(g, drag.startValue, drag.grab, x);
    if (!ImGui::IsItemActive()) drag.active = false;
    // Drawing: track, the two arrows and the thumb.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float x0 = static_cast<float>(r.x), y0 = static_cast<float>(r.y);
    const float x1 = x0 + r.w, y1 = y0 + r.h;
    const float a = static_cast<float>(std::min(r.h, r.w / 3));
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), ImGui::GetColorU32(ImGuiCol_ScrollbarBg));
    const ImU32 arrow = ImGui::GetColorU32(opts.isEnabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
    const float cy = (y0 + y1) * 0.5f, s = a * 0.25f;
    dl->AddTriangleFilled(ImVec2(x0 + a * 0.5f - s, cy), ImVec2(x0 + a * 0.5f + s, cy - s),
                          ImVec2(x0 + a * 0.5f + s, cy + s), arrow);
    dl->AddTriangleFilled(ImVec2(x1 - a * 0.5f + s, cy), ImVec2(x1 - a * 0.5f - s, cy + s),
                          ImVec2(x1 - a * 0.5f - s, cy - s), arrow);
    int t0 = 0, t1 = 0;
    scrollBarThumb(g, v, &t0, &t1);
    st.thumbs[id] = layout::Rect{r.x + t0, r.y + 2, t1 - t0, r.h - 4};
    const ImGuiCol thumbColour = drag.active              ? ImGuiCol_ScrollbarGrabActive
                                 : ImGui::IsItemHovered() ? ImGuiCol_ScrollbarGrabHovered
                                                          : ImGuiCol_ScrollbarGrab;
    dl->AddRectFilled(ImVec2(x0 + t0, y0 + 2), ImVec2(x0 + t1, y1 - 2), ImGui::GetColorU32(thumbColour),
                      style.ScrollbarRounding);
    endItem(opts);
  }
  const script::Command* c = scriptedAction(id);
  if (opts.isEnabled && c) {
    if (c->op == script::Op::Set) {
      v = static_cast<int>(std::max(-2147483647.0, std::min(2147483647.0, std::round(c->value))));
    } else if (c->op == script::Op::Click) {
      v = scrollBarClick(g, v, c->hasPos ? c->x : r.w * 0.5f);
    }
    v = std::min(std::max(v, g.min), g.max);
  }
  *value = v;
  return v != before;
}

void Label(int id, const char* text, const Opts& opts) {
  State& st = state();
  const char* t = text ? text : "";
  ImVec2 ts = textSize(t);
  // A label given less width than its text (by the last layout) wraps at word breaks and grows
  // in height, so that the whole text shows.
  float wrap = -1.0f;
  auto last = st.rects.find(id);
  if (last != st.rects.end() && last->second.w > 0 && last->second.w < ts.x) {
    wrap = static_cast<float>(last->second.w);
    ts.y = ImGui::CalcTextSize(t, nullptr, true, wrap).y;
  }
  bool known = false;
  const layout::Rect r =
      placeWidget(id, static_cast<int>(std::ceil(ts.x)), static_cast<int>(std::max(std::ceil(ts.y), frameHeight())),
                  false, false, opts, &known);
  if (!known) return;
  layout::Rect inner = r;
  inner.y += static_cast<int>((r.h - ts.y) * 0.5f);  // centred like the widgets beside it
  beginItem(id, inner, opts);
  ImGui::PushClipRect(ImVec2(static_cast<float>(r.x), static_cast<float>(r.y)),
                      ImVec2(static_cast<float>(r.x + r.w), static_cast<float>(r.y + r.h)), true);
  // The ImGui window sits at the origin: window positions are screen positions.
  if (wrap > 0) ImGui::PushTextWrapPos(static_cast<float>(r.x) + wrap);
  ImGui::TextUnformatted(t);
  if (wrap > 0) ImGui::PopTextWrapPos();
  ImGui::PopClipRect();
  endItem(opts);
}

int textWidth(const char* text) {
  ensureFrame();  // the font is set up by the first frame
  return static_cast<int>(std::ceil(textSize(text).x));
}

void HSeparator(int id, const Opts& opts) {
  bool known = false;
  const layout::Rect r = placeWidget(id, 1, 5, true, false, opts, &known);
  if (!known) return;
  const float y = r.y + r.h * 0.5f;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(static_cast<float>(r.x), y), ImVec2(static_cast<float>(r.x + r.w), y),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
}

void Spacer(int id, const Opts& opts) {
  bool known = false;
  placeWidget(id, 0, 0, true, true, opts, &known);
}

}  // namespace gui
