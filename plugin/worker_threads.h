// How many threads compress or decode blocks inside one operation.
#pragma once

#include <cstdint>

namespace jov {

// One per hardware thread, at most 8; the environment variable JOV_THREADS
// (1 to 8) overrides it, so JOV_THREADS=1 runs everything on the caller's
// thread. Read once per process.
std::uint32_t WorkerThreads();

}  // namespace jov
