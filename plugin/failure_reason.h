// The system's reason behind the last failure of an export, kept per thread
// for GetLastFailureReason: the platform's error code of the call that failed
// (errno; GetLastError), taken where the plug-in turns that failure into a
// result code, so the host reads the cause instead of trying the step again;
// and its subject for GetLastFailureSubject, where one result code covers
// outcomes the host must tell apart.
#pragma once

namespace jov {

// What a reason concerns, as GetLastFailureSubject gives it (the values of
// FAILURE_SUBJECT_* in plugin/wcx/wcxhead.h).
enum class FailureSubject : int {
  kStep = 0,        // the step the result code names
  kFolderSync = 1,  // the new file is complete and in place; its folder's entry is not on disk
};

// Forgets the calling thread's reason, subject and refusal. Every export
// starts with this.
void ClearFailureReason();

// Keeps error (a platform error code, 0 for none) as the calling thread's
// reason, with the subject kStep, and returns code, so that a failure point
// reads `return Failed(E_EOPEN, file.Error());`.
int Failed(int code, int error);
// The same with a subject of its own.
int Failed(int code, int error, FailureSubject subject);

// The calling thread's reason, 0 when there is none, and its subject.
int FailureReason();
FailureSubject FailureReasonSubject();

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
