// Progress and cancel: the host's callback, and the bridges that turn the
// block stream's running totals into the increments a host expects. Every
// call happens on the thread that called the export.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/host_callbacks.h"

namespace jov {

// The host's progress callback, in whichever width it was set last.
struct HostCallback {
  tProcessDataProc narrow = nullptr;
  tProcessDataProcW wide = nullptr;
};

// One operation's link to the host's progress callback: the callback as it
// was when the operation started, and the running total it has been given.
struct HostProgress {
  HostCallback pdp;
  std::uint32_t total = 0;
  bool cancelled = false;  // the host answered 0: stop, remove what was made
  // When set and true after the host's callback returns, the operation stops
  // as if the host had answered 0 (the host ended the job from its callback).
  const bool* stop = nullptr;
  // The file the host is told about with each step, in both of its widths,
  // converted once (SetProgressName); empty until set.
  std::string narrowName{};
  std::basic_string<WCHAR> wideName{};
};

// The name each progress step carries: the file being packed, or the entry
// being tested or extracted. Hosts show it in their progress dialog, and
// copy it over what they showed there before, so it is never left empty.
void SetProgressName(HostProgress& progress, std::u16string_view name);

// Forwards one progress step to the host, with the operation's name; 1 when
// no callback is set.
std::int32_t ReportProgress(const HostProgress& progress, std::int32_t count);
// The block stream's progress procedure for packing (userData: a
// HostProgress): turns running totals of input bytes, the source read so far,
// into the increments the host expects. A host that answers 0 cancels: the
// stream stops and cancelled is set.
std::int32_t StreamProgressBridge(std::uint32_t bytesIn, std::uint32_t bytesOut, void* userData);
// The same for a test or an extraction, counting the decoded bytes instead:
// hosts measure progress against the unpacked size they listed, so the
// increments of one call add up to the entry's size.
std::int32_t DecodedProgressBridge(std::uint32_t bytesIn, std::uint32_t bytesOut, void* userData);

}  // namespace jov
