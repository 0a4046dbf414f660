// Reading an archive's head and header text: recognising an archive by its
// magic, and the one entry that ReadHeader reports.
#pragma once

#include "plugin/archive_state.h"
#include "platform/platform.h"

namespace jov {

enum class Recognition {
  kArchive,   // a regular file that begins with the magic
  kOther,     // anything else that could be opened, or nothing at all
  kNotAFile,  // a FIFO, a device or a socket: never read from
};

// Reads the first bytes of path without ever blocking.
Recognition Recognise(const platform::WString& path);

// One ReadHeader step on the archive state.curfn: after the entry has been
// reported, resets the counters and gives E_END_ARCHIVE; otherwise reads the
// head and header text into state and gives E_SUCCESS, or E_EOPEN when the
// archive can no longer be opened (the counters then stay as they were).
int NextEntry(ArchiveState& state);

}  // namespace jov
