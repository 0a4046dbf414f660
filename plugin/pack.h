// The archive writer, shared by PackFiles and in-memory packing.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace jov {

// Packs the file source into a new archive at archivePath, replacing any
// file there. A non-empty nameOverride is stored as ORIG and NAME instead of
// the source's path and name. Returns E_SUCCESS or an interface code; on
// failure no incomplete archive and no compressed copy is left behind (the
// source's length, date and CRC-32 are taken before anything is deleted).
int WriteArchive(const platform::WString& source, const platform::WString& archivePath,
                 const platform::WString& nameOverride);

}  // namespace jov
