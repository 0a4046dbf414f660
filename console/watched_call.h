// The pack, unpack and recover calls JOV watches: a stop (Ctrl-C, SIGTERM, SIGHUP; on
// Windows the console's close, log-off and shut-down too) cancels the call in
// flight cleanly instead of killing the program, and on a terminal standard
// error shows a progress line meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/progress_line.h"
#include "plugin/wcx/wcxhead.h"

namespace jov::console {

// The plug-in's progress callback: counts the bytes it reports and answers 0,
// which cancels the call, once a stop came.
int WCX_API ReportProgress(char* fileName, int size);

// The recovery's progress callback: moves the line to how far into the
// archive the recovery is, and answers 0, which stops it, once a stop came.
int WCX_API ReportRecoveryProgress(std::uint64_t done, std::uint64_t total, void* userData);

// Wipes the progress line of the call in flight, if one is shown, so that a
// message can be written to standard error while the call goes on.
void ClearProgressLine();

// True when a stop came during the last watched call.
bool Stopped();

// Reports that a stop ended the work, with what became of it, and gives the
// exit code of a program that stop ended.
int Interrupted(const std::string& what);

// Spans one pack, unpack or recover call, so the plug-in gets to remove what
// it made when a stop comes. Outside such calls a stop acts as usual: there
// is nothing to undo.
class WatchedCall {
 public:
  // showProgress false: no progress line even on a terminal.
  explicit WatchedCall(std::uint64_t totalBytes, bool showProgress = true);
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;
  ~WatchedCall() { Finish(false); }

  // Restores the stops' usual effect and wipes the progress line, so a
  // message can follow. True when a stop came during the call.
  bool Finish(bool completed);

 private:
  std::unique_ptr<ProgressLine> line_;
  bool finished_ = false;
};

}  // namespace jov::console
