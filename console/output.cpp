// JOV's two output channels. Lines end with kLineEnd; the streams pass them
// as they are.
#include <cstdio>

#include "console/console.h"
#include "platform/platform.h"

namespace jov::console {

namespace {
// One setting for the whole program; Run sets it once the options are read, before the first
// Chatter.
Verbosity verbosityNow = Verbosity::kNormal;
}  // namespace

void SetVerbosity(Verbosity verbosity) { verbosityNow = verbosity; }

namespace {
std::string spooledInput;
}  // namespace

void SetSpooledInput(const std::string& path) { spooledInput = path; }
// Without the test for empty, an empty path would show as "-" while nothing is spooled.
std::string Shown(const std::string& path) { return !spooledInput.empty() && path == spooledInput ? "-" : path; }
bool Quiet() { return verbosityNow == Verbosity::kQuiet; }

void Line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputs(kLineEnd, stdout);
  std::fflush(stdout);
}

void Chatter(const std::string& text) {
  if (Quiet()) return;
#if !defined(_WIN32)
  // A pipe or a file carries data alone: a script reads l's listing as it is.
  if (!platform::StandardOutputIsTerminal()) return;
#endif
  Line(text);
}

// Does not ask Quiet(): failures are told under -q too, and EachOperand checks it itself before
// its count.
void Report(const std::string& text) {
  std::fputs(("JOV: " + text + kLineEnd).c_str(), stderr);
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
  if (Quiet()) return;
  // Standard error, because standard output may be carrying the archive's bytes.
  if (verbosityNow == Verbosity::kVerbose || platform::StandardErrorIsTerminal()) {
    platform::WriteStandardError(text + kLineEnd);
  }
}

std::string Grouped(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one with 6 left
    // and one with 3 left, giving 1,234,567. i > 0 keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string PercentOf(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  // A whole of 0 gives 100.0% instead of a division by zero; 1 of 3 gives 33.3%.
  std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

}  // namespace jov::console
