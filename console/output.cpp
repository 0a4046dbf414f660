// JOV's two output channels. Lines end with CR LF on every system, as the
// program always wrote them; the streams pass them as they are.
#include <cstdio>

#include "console/console.h"

namespace jov::console {

void Line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

void Report(const std::string& text) {
  std::fputs(("JOV: " + text + "\r\n").c_str(), stderr);
  std::fflush(stderr);
}

int Fail(const std::string& text) {
  Report(text);
  return kExitFailure;
}

}  // namespace jov::console
