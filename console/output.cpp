// JOV's two output channels. Lines end with CR LF on every system, as the
// program always wrote them; the streams pass them as they are.
#include <cstdio>

#include "console/console.h"
#include "platform/platform.h"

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

int UsageError(const std::string& text) {
  Report(text);
  return kExitUsage;
}

void ResultLine(const std::string& text) {
  if (platform::StandardErrorIsTerminal()) platform::WriteStandardError(text + "\r\n");
}

std::string Grouped(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string PercentOf(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

}  // namespace jov::console
