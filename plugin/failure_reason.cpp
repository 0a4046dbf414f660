// The per-thread reason behind a failure (failure_reason.h).
#include "plugin/failure_reason.h"

#include "plugin/result_codes.h"

namespace jov {

namespace {

// Per thread: exports run on several threads at once, each asking about its
// own last call.
thread_local int gReason = 0;
thread_local FailureSubject gSubject = FailureSubject::kStep;
thread_local int gRefusal = 0;

}  // namespace

void ClearFailureReason() {
  gReason = 0;
  gSubject = FailureSubject::kStep;
  gRefusal = 0;
}

int Failed(int code, int error) { return Failed(code, error, FailureSubject::kStep); }

int Failed(int code, int error, FailureSubject subject) {
  gReason = error;
  gSubject = subject;
  return code;
}

int FailureReason() { return gReason; }

FailureSubject FailureReasonSubject() { return gSubject; }

int Refused(int code, int error) {
  gRefusal = code;
  gReason = error;
  return E_EABORTED;
}

int LastRefusal() { return gRefusal; }

}  // namespace jov
