// What the handle of an open archive holds: the archive's path, the progress
// callback set for it, the two counters of the ReadHeader walk and the entry
// it read last. The archive file itself is opened for the length of each call.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "plugin/archive_entry.h"
#include "plugin/host_progress.h"

namespace jov {

struct ArchiveSession {
  platform::WString curfn;   // archive opened by OpenArchive
  HostCallback pdp;
  std::int32_t nextpos = 0;  // entry ReadHeader reports next: 0 before, 1 after
  std::int32_t pos = 0;      // entry ReadHeader reported last
  ArchiveEntry entry;
};

}  // namespace jov
