// Forwarding progress to the host, and its answer back as a cancel.
#include "plugin/host_progress.h"

#include "platform/platform.h"

namespace jov {

void SetProgressName(HostProgress& progress, std::u16string_view name) {
  progress.narrowName = platform::WideToAnsi(name);
  progress.wideName.assign(name.begin(), name.end());
}

std::int32_t ReportProgress(const HostProgress& progress, std::int32_t count) {
  // The host gets a writable, NUL-terminated copy of the name, never a null
  // pointer: the interface hands it a char* it may write to, and what it
  // writes must not reach the next step.
  if (progress.pdp.wide != nullptr) {
    std::basic_string<WCHAR> name = progress.wideName;
    return progress.pdp.wide(name.data(), count);
  }
  if (progress.pdp.narrow != nullptr) {
    std::string name = progress.narrowName;
    return progress.pdp.narrow(name.data(), count);
  }
  return 1;
}

namespace {

// The totals are 32 bits and wrap past 4 GiB; the difference of two totals
// one block apart is still the right increment. A stop flag set from inside
// a callback (DoneMemPack from the job's own progress) cancels too.
std::int32_t ForwardTotal(HostProgress& progress, std::uint32_t total) {
  const std::int32_t answer = ReportProgress(progress, static_cast<std::int32_t>(total - progress.total));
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
