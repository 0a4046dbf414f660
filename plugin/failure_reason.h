// The system's reason behind the last failure of an export, kept per thread
// for GetLastFailureReason: the platform's error code of the call that failed
// (errno; GetLastError), taken where the plug-in turns that failure into a
// result code, so the host reads the cause instead of trying the step again.
#pragma once

namespace jov {

// Forgets the calling thread's reason and refusal. Every export starts with
// this.
void ClearFailureReason();

// Keeps error (a platform error code, 0 for none) as the calling thread's
// reason and returns code, so that a failure point reads
// `return Failed(E_EOPEN, file.Error());`.
int Failed(int code, int error);

// The calling thread's reason, 0 when there is none.
int FailureReason();

// For a refusal the plug-in has just explained in its own message box: keeps
// code (the cause, as an interface code) as the calling thread's refusal and
// error as its reason, and returns E_EABORTED. Hosts end a call with that
// code without a message of their own, which would be a second one, and bare
// ("Function not supported!"); a caller that names failures itself reads the
// cause back through LastRefusal (GetLastRefusal).
int Refused(int code, int error = 0);

// The calling thread's refusal, 0 when its last call refused nothing.
int LastRefusal();

}  // namespace jov
