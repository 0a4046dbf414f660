#include "console/watched_call.h"

#include <atomic>

#include "console/console.h"
#include "platform/platform.h"

namespace jov::console {

namespace {

#if defined(_WIN32)
// STATUS_CONTROL_C_EXIT, the code a console program ends with when Ctrl-C
// kills it, so a batch file sees a cancelled JOV as it sees any program
// stopped by Ctrl-C.
int ExitStopped(int /*signal*/) { return static_cast<int>(0xC000013Au); }
#else
// 128 + the signal, what shells report for a program that signal ended, so
// scripts see the same code whether JOV stopped cleanly or was killed.
int ExitStopped(int signal) { return 128 + signal; }
#endif

// The signal that stopped the call in flight, 0 while none did. Set by the
// interrupt handler, which runs in a signal handler or on the console's
// control thread, so it may touch nothing else.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
void OnInterrupt(int signal) {
  int none = 0;
  gStopSignal.compare_exchange_strong(none, signal);
}

// The progress line of the call in flight, when standard error is a terminal.
// The plug-in calls back on the calling thread only, so no lock guards it.
ProgressLine* gProgressLine = nullptr;

}  // namespace

bool Stopped() { return gStopSignal.load() != 0; }

void ClearProgressLine() {
  if (gProgressLine != nullptr) gProgressLine->Clear();
}

int WCX_API ReportProgress(char* /*fileName*/, int size) {
  if (gProgressLine != nullptr && size > 0) gProgressLine->Add(static_cast<std::uint64_t>(size));
  return Stopped() ? 0 : 1;
}

int WCX_API ReportRecoveryProgress(std::uint64_t done, std::uint64_t total, void* /*userData*/) {
  if (gProgressLine != nullptr) gProgressLine->Reach(done, total);
  return Stopped() ? 0 : 1;
}

int Interrupted(const std::string& what) {
  Fail("interrupted: " + what);
  return ExitStopped(gStopSignal.load());
}

// The callback for calls without an archive handle (PackFiles) is set here,
// not when the program starts: on Linux the plug-in is not loaded until main
// runs. Calls on an archive handle get it with their handle.
WatchedCall::WatchedCall(std::uint64_t totalBytes, bool showProgress) {
  gStopSignal.store(0);
  SetProcessDataProc(nullptr, &ReportProgress);
  if (showProgress && platform::StandardErrorIsTerminal()) {
    line_ = std::make_unique<ProgressLine>(totalBytes, &platform::WriteStandardError);
    gProgressLine = line_.get();
  }
  platform::InstallInterruptHandler(&OnInterrupt);
}

bool WatchedCall::Finish(bool completed) {
  if (finished_) return Stopped();
  finished_ = true;
  platform::InstallInterruptHandler(nullptr);
  if (line_ != nullptr) {
    gProgressLine = nullptr;
    line_->Finish(completed);
  }
  return Stopped();
}

}  // namespace jov::console
