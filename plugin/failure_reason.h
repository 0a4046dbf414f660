// The system's reason behind the last failure of an export, kept per thread
// for GetLastFailureReason: the platform's error code of the call that failed
// (errno; GetLastError), taken where the plug-in turns that failure into a
// result code, so the host reads the cause instead of trying the step again.
#pragma once

namespace jov {

// Forgets the calling thread's reason. Every export starts with this.
void ClearFailureReason();

// Keeps error (a platform error code, 0 for none) as the calling thread's
// reason and returns code, so that a failure point reads
// `return Failed(E_EOPEN, file.Error());`.
int Failed(int code, int error);

// The calling thread's reason, 0 when there is none.
int FailureReason();

}  // namespace jov
