/*
 * Turns script text into a Script of per-frame commands. loadScript reads the file, makes an
 * absolute base folder from its path and passes the text to parseScript. parseScript goes line by
 * line: it strips comments, splits the line into words and checks each command's arguments. Every
 * command takes the number of the last frame line before it, so commands stay in non-decreasing
 * frame order. The first bad line stops parsing, leaves *out unchanged and puts the line number in
 * *error.
 */
#include "platform/gui/script.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/gui/gui.h"

namespace gui {
namespace script {

namespace {

// Parses a whole word as a decimal integer.
bool toInt(const std::string& s, int* out) {
  // Without this check strtol would stop at the first character and leave *end at '\0', so an
  // empty word would be read as 0.
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  // Trailing characters are refused, so "12px" fails. The bounds keep the value inside int even
  // where long is wider; -2147483648 is refused too.
  if (*end != '\0' || errno != 0 || v < -2147483647L || v > 2147483647L) return false;
  *out = static_cast<int>(v);
  return true;
}

// Parses a whole word as a finite number.
bool toNumber(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // v == v is false only for NaN. The bounds reject infinities, so words such as "inf" and "nan"
  // that strtod accepts are refused.
  if (*end != '\0' || errno != 0 || !(v == v) || v > 1e300 || v < -1e300) return false;
  *out = v;
  return true;
}

std::string resolve(const std::string& baseDir, const std::string& path) {
  // Absolute paths, and any path when there is no base, are kept as given; "shot.png" with base
  // "/tmp/t" becomes "/tmp/t/shot.png".
  if (path.empty() || path[0] == '/' || baseDir.empty()) return path;
  return baseDir + "/" + path;
}

int buttonFromName(const std::string& name) {
  if (name == "left") return LeftButton;
  if (name == "right") return RightButton;
  // 0 marks any other name, including "Left"; parseScript refuses it.
  return 0;
}

}  // namespace

int keyFromName(const std::string& name) {
  if (name.size() == 1) {
    const char c = name[0];
    // Lower-case letters map to their upper-case code, so "a" and "A" both give 'A'. Longer names
    // must match the table exactly, case included.
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return 0;
  }
  static const struct {
    const char* name;
    int key;
  } kNames[] = {{"Escape", Key_Escape}, {"Home", Key_Home},           {"End", Key_End},
                {"Left", Key_Left},     {"Right", Key_Right},         {"Up", Key_Up},
                {"Down", Key_Down},     {"Shift", Key_Shift},         {"Control", Key_Control},
                {"Space", Key_Space},   {"Return", Key_Return},       {"Enter", Key_Enter},
                {"Tab", Key_Tab},       {"Backspace", Key_Backspace}, {"Delete", Key_Delete},
                {"PageUp", Key_PageUp}, {"PageDown", Key_PageDown}};
  for (const auto& k : kNames)
    if (name == k.name) return k.key;
  return 0;
}

bool parseScript(const std::string& text, const std::string& baseDir, Script* out, std::string* error) {
  Script s;
  // -1 means no frame line yet: window is allowed only then, and every other command is refused.
  int frame = -1;
  std::istringstream lines(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++lineNo;
    // A '#' anywhere cuts the rest of the line, so a path cannot contain '#'. Splitting on blanks
    // means it cannot contain blanks either.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& op = w[0];
    const size_t n = w.size();
    if (op == "window") {
      if (frame >= 0) return fail("window must come before the first frame line");
      if (n != 3 || !toInt(w[1], &s.windowW) || !toInt(w[2], &s.windowH) || s.windowW < 1 || s.windowH < 1 ||
          s.windowW > 16384 || s.windowH > 16384)
        return fail("window needs a width and a height in pixels");
      continue;
    }
    if (op == "frame") {
      int f = 0;
      if (n != 2 || !toInt(w[1], &f) || f < 0) return fail("frame needs a frame number >= 0");
      // Equal numbers pass, so a second "frame 3" adds more commands to frame 3.
      if (f < frame) return fail("frame numbers must not decrease");
      frame = f;
      continue;
    }
    if (frame < 0) return fail("a frame line must come first");
    Command c;
    c.frame = frame;
    c.line = lineNo;
    if (op == "key" || op == "keydown" || op == "keyup") {
      c.op = op == "key" ? Op::Key : (op == "keydown" ? Op::KeyDown : Op::KeyUp);
      // Short-circuiting runs keyFromName only when there is exactly one argument.
      if (n != 2 || (c.key = keyFromName(w[1])) == 0) return fail("unknown key");
    } else if (op == "move") {
      double x = 0, y = 0;
      if (n != 3 || !toNumber(w[1], &x) || !toNumber(w[2], &y)) return fail("move needs X and Y");
      c.op = Op::Move;
      c.x = static_cast<float>(x);
      c.y = static_cast<float>(y);
    } else if (op == "press" || op == "release") {
      c.op = op == "press" ? Op::Press : Op::Release;
      if (n != 2 || (c.button = buttonFromName(w[1])) == 0) return fail("the button is left or right");
    } else if (op == "wheel") {
      c.op = Op::Wheel;
      if (n != 2 || !toNumber(w[1], &c.value)) return fail("wheel needs a delta");
    } else if (op == "click") {
      c.op = Op::Click;
      double x = 0, y = 0;
      if ((n != 2 && n != 4) || !toInt(w[1], &c.id)) return fail("click needs a widget id and optionally X Y");
      if (n == 4) {
        if (!toNumber(w[2], &x) || !toNumber(w[3], &y)) return fail("click needs X and Y");
        c.hasPos = true;
        c.x = static_cast<float>(x);
        c.y = static_cast<float>(y);
      }
    } else if (op == "set") {
      c.op = Op::Set;
      if (n != 3 || !toInt(w[1], &c.id) || !toNumber(w[2], &c.value)) return fail("set needs a widget id and a value");
    } else if (op == "save") {
      c.op = Op::Save;
      if (n == 3 && w[2] == "replace") c.existing = Existing::Replace;
      if (n == 3 && w[2] == "keep") c.existing = Existing::Keep;
      // A third word other than replace or keep leaves existing as Unstated and fails here; two
      // words give a plain save.
      if (n != 2 && (n != 3 || c.existing == Existing::Unstated))
        return fail("save needs one path (without blanks), then replace or keep for a file that exists");
      c.path = resolve(baseDir, w[1]);
    } else if (op == "cancel") {
      c.op = Op::Cancel;
      if (n != 1) return fail("cancel takes nothing");
    } else if (op == "screenshot") {
      if (n != 3 || (w[1] != "window" && w[1] != "gl")) return fail("screenshot window|gl FILE");
      c.op = w[1] == "window" ? Op::ShotWindow : Op::ShotGL;
      c.path = resolve(baseDir, w[2]);
    } else if (op == "close") {
      c.op = Op::Close;
      if (n != 1) return fail("close takes nothing");
    } else {
      return fail("unknown command '" + op + "'");
    }
    s.commands.push_back(c);
  }
  // Stays -1 when the text has no frame line, for example a script with only a window line.
  s.finalFrame = frame;
  *out = s;
  return true;
}

bool loadScript(const std::string& path, Script* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << f.rdbuf();
  if (f.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  const size_t slash = path.rfind('/');
  // "dir/s.txt" gives "dir", "s.txt" gives "." and "/s.txt" gives "", which the next line turns
  // into "/".
  std::string base = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  if (base.empty()) base = "/";
  if (!base.empty() && base[0] != '/') {
    // Make the base absolute now: the program may change its working directory later.
    std::string here;
    std::vector<char> buf(4096);
    if (getcwd(buf.data(), buf.size())) here = buf.data();
    // "." becomes the working directory and "dir" becomes the working directory plus "/dir". If
    // getcwd fails, for instance because the directory name is longer than the buffer, the base
    // stays relative.
    if (!here.empty()) base = base == "." ? here : here + "/" + base;
  }
  if (!parseScript(text.str(), base, out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace script
}  // namespace gui
