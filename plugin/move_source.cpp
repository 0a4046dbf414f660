// Deleting the source of a move: shared by PackFiles and the JOV console's
// "d" option, which asks PackFiles for a move.
#include "plugin/move_source.h"

#include "plugin/result_codes.h"

namespace jov {

int DeleteSourceIfUnchanged(const platform::WString& path, const platform::FileIdentity& identity,
                            const platform::FileStamp& stamp) {
  {
    // Looked at through an open file, so identity and stamp are of one file
    // even if the name is being moved about meanwhile. Closed again before the
    // delete, which a file held open (locked, on POSIX) would refuse.
    platform::File file = platform::File::Open(path, platform::Mode::kOpenRead, platform::Share::kReadWrite);
    if (!file.IsOpen() || file.Identity() != identity || file.Stamp() != stamp) return E_ECLOSE;
  }
  const bool wasReadOnly = platform::IsReadOnly(path);
  if (wasReadOnly) platform::SetReadOnly(path, false);
  if (platform::RemoveFile(path)) return E_SUCCESS;
  if (wasReadOnly) platform::SetReadOnly(path, true);
  return E_ECLOSE;
}

}  // namespace jov
