// Test and extraction of an archive's one entry, decoded straight from the
// archive.
#pragma once

#include <cstdint>

#include "blockstream/byte_stream.h"
#include "platform/platform.h"
#include "plugin/archive_entry.h"
#include "plugin/host_progress.h"

namespace jov {

// Decodes the payload of entry, as ReadHeader read it from the archive at
// archivePath, and checks it: its CRC-32 and the low 32 bits of its length
// must equal the stored ones. With a null target it is a test
// and nothing is written; otherwise the data goes to a new file beside target
// that replaces target only once the check has passed and the file is on
// disk, with the archive file's permission bits (never its owner or group:
// the file is the caller's) and the stored date as its last-write time when
// DATE is a valid date. E_SUCCESS, or:
// E_BAD_ARCHIVE for data that fails the check, a header text without a
// CRC and a SIZE to check against (before anything is created), or an
// archive too short for its own header, E_EOPEN when the archive cannot be opened, E_ECREATE when the
// new file cannot be created or cannot take target's place, E_EREAD or
// E_EWRITE for a failing disk, E_NO_MEMORY when the codec's allocate hook
// refuses, E_EABORTED when the host's progress callback
// answered 0 (within one block of that answer). On failure target is as it was and no file of
// the call's remains.
int ExtractEntry(const platform::WString& archivePath, const ArchiveEntry& entry, const platform::WString* target,
                 HostProgress& progress);

// The same decode and check as a test, with the decoded bytes handed to out
// in order as they come, a block or more at a time. out has taken every byte
// before the check can fail, so the result tells whether they were the file:
// E_SUCCESS, E_BAD_ARCHIVE, E_EOPEN, E_EREAD, E_NO_MEMORY and E_EABORTED as
// for a test, E_EWRITE when out took fewer bytes than it was given.
int StreamEntry(const platform::WString& archivePath, const ArchiveEntry& entry, ByteStream& out,
                HostProgress& progress);

}  // namespace jov
