// polvander: tracks a skinned body in several calibrated videos of a capture folder.
#include <GL/glew.h>

#include <cstdio>
#include <string>

#include "kernel/line_buffered.h"
#include "platform/gui/gui.h"
#include "tracker/app/command_line.h"
#include "tracker/app/main_loop.h"
#include "tracker/app/startup.h"

int main(int argc, char** argv) {
  lineBufferStandardOutput();
  CommandLine args;
  std::string refusal;
  if (!parseCommandLine(argc, argv, &args, &refusal)) {
    if (!refusal.empty()) std::printf("%s\n", refusal.c_str());
    printUsage(argv[0]);
    return 1;
  }
  Session session;
  const int failure = loadSession(args, session);
  if (failure != 0) {
    closeVideos(session);
    return failure;
  }
  gui::guiInit();
  static gui::GLContext context;
  context.makeCurrent();
  glewExperimental = GL_TRUE;
  glewInit();  // the widget library needs it already; the result changes nothing here
  runMainLoop(session, &context);
  closeVideos(session);
  return 0;
}
