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

// Forgets the calling thread's reason and subject. Every export starts with this.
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

}  // namespace jov
