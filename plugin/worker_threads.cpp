// The worker thread count.
#include "plugin/worker_threads.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "blockstream/block_stream.h"

namespace jov {

namespace {

// A JOV_THREADS value that is a whole number of at least 1 wins, cut down to kMaxStreamThreads;
// text such as 0 or 4x falls back to the hardware count. The static in WorkerThreads keeps the
// first answer.
std::uint32_t ChooseThreads() {
  if (const char* setting = std::getenv("JOV_THREADS"); setting != nullptr && *setting != '\0') {
    char* end = nullptr;
    const unsigned long value = std::strtoul(setting, &end, 10);
    if (*end == '\0' && value >= 1) return static_cast<std::uint32_t>(std::min<unsigned long>(value, kMaxStreamThreads));
  }
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  return std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, kMaxStreamThreads);
}

}  // namespace

std::uint32_t WorkerThreads() {
  static const std::uint32_t threads = ChooseThreads();
  return threads;
}

}  // namespace jov
