// Forwarding progress to the host, and its answer back as a cancel.
#include "plugin/host_progress.h"

namespace jov {

std::int32_t ReportProgress(const HostCallback& pdp, std::int32_t count) {
  // The host gets a writable, NUL-terminated empty name, never a null pointer.
  if (pdp.wide != nullptr) {
    WCHAR name[1] = {0};
    return pdp.wide(name, count);
  }
  if (pdp.narrow != nullptr) {
    char name[1] = {0};
    return pdp.narrow(name, count);
  }
  return 1;
}

namespace {

// The totals are 32 bits and wrap past 4 GiB; the difference of two totals
// one block apart is still the right increment. A stop flag set from inside
// a callback (DoneMemPack from the job's own progress) cancels too.
std::int32_t ForwardTotal(HostProgress& progress, std::uint32_t total) {
  const std::int32_t answer = ReportProgress(progress.pdp, static_cast<std::int32_t>(total - progress.total));
  progress.total = total;
  if (answer == 0 || (progress.stop != nullptr && *progress.stop)) progress.cancelled = true;
  return progress.cancelled ? 0 : 1;
}

}  // namespace

std::int32_t StreamProgressBridge(std::uint32_t bytesIn, std::uint32_t /*bytesOut*/, void* userData) {
  return ForwardTotal(*static_cast<HostProgress*>(userData), bytesIn);
}

std::int32_t DecodedProgressBridge(std::uint32_t /*bytesIn*/, std::uint32_t bytesOut, void* userData) {
  return ForwardTotal(*static_cast<HostProgress*>(userData), bytesOut);
}

}  // namespace jov
