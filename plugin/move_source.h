// Moving a file into an archive: the source goes only once its archive is
// safely in place, and only if it is still the file that was packed.
#pragma once

#include "platform/platform.h"

namespace jov {

// Deletes the file at path when it is still the file that was packed: the
// same file (identity) with the same length and times (stamp) as when packing
// began. Call it only once the archive is complete, flushed and under its
// final name, with that name synced into its folder (PendingFile::Commit
// does both), so a power cut never takes both. E_SUCCESS when the file is gone. When it is kept (it
// changed or was replaced since, or it cannot be opened or deleted: a
// read-only folder, another program holding it) it is as it was, read-only
// bit included, the message box says so and why (ShowSourceKept), and the
// result is E_EABORTED with E_ECLOSE kept as its refusal (LastRefusal) and
// the system's error, if there was one, as its failure reason.
int DeleteSourceIfUnchanged(const platform::WString& path, const platform::FileIdentity& identity,
                            const platform::FileStamp& stamp);

}  // namespace jov
