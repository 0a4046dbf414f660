// plugin/wcx/: the host interface. wcxhead.h (records, codes, both character
// widths), the exports as thin wrappers that convert text once and call the
// operations, the live-handle registry and this guard.
//
// Keeps every C++ exception inside the library: each export runs its body
// through GuardExport, which turns an exception into an interface code.
#pragma once

#include <new>

#include "plugin/wcx/wcxhead.h"

namespace jov {

template <typename Body>
int GuardExport(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_NO_MEMORY;
  } catch (...) {
    return E_BAD_DATA;
  }
}

}  // namespace jov
