// Whether a new archive may take the place of what its path already holds.
// An archive holds one file, so replacing the archive of another file would
// lose that file's only packed copy, and 'move' would then delete the only
// copy of the new one's source too.
#pragma once

#include "platform/platform.h"

namespace jov {

// Decides, before anything is written, whether an archive whose entry will be
// stored as storedName may replace what lies at archivePath:
// - nothing there (or a link to nothing) when the name is opened: E_SUCCESS,
//   even should another process's archive land there a moment later, so
//   processes packing the same name at once all succeed and the last one in
//   holds the name;
// - a JOV archive whose stored name (UNAME where it has a clean one, else
//   NAME) is storedName exactly: E_SUCCESS, the archive of this very file,
//   packed again;
// - a JOV archive of any other name: refused as E_NOT_SUPPORTED;
// - a file that is no JOV archive: refused as E_UNKNOWN_FORMAT;
// - a file that exists but cannot be read (held without sharing, no
//   permission): refused as E_EOPEN;
// - a folder, FIFO or device: E_ECREATE, an archive cannot be made there.
// The three refusals about a file tell the user through the message box and
// return E_EABORTED, their cause kept for LastRefusal (failure_reason.h);
// nothing at archivePath is changed.
int CheckReplaceable(const platform::WString& archivePath, const platform::WString& storedName);

}  // namespace jov
