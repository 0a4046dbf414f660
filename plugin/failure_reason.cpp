// The per-thread reason behind a failure (failure_reason.h).
#include "plugin/failure_reason.h"

namespace jov {

namespace {

// Per thread: exports run on several threads at once, each asking about its
// own last call.
thread_local int gReason = 0;

}  // namespace

void ClearFailureReason() { gReason = 0; }

int Failed(int code, int error) {
  gReason = error;
  return code;
}

int FailureReason() { return gReason; }

}  // namespace jov
