// Keeps every C++ exception inside the library: each export runs its body
// through GuardExport, which turns an exception into an interface code. It
// also starts each export without a failure reason (GetLastFailureReason), and
// leaves none behind a success or an exception, whose code has no system cause.
#pragma once

#include <new>

#include "plugin/failure_reason.h"
#include "plugin/wcx/wcxhead.h"

namespace jov {

template <typename Body>
int GuardExport(Body&& body) noexcept {
  ClearFailureReason();
  try {
    const int code = body();
    if (code == E_SUCCESS) ClearFailureReason();
    return code;
  } catch (const std::bad_alloc&) {
    ClearFailureReason();
    return E_NO_MEMORY;
  } catch (...) {
    ClearFailureReason();
    return E_BAD_DATA;
  }
}

}  // namespace jov
