// Deleting the source of a move: shared by PackFiles and the JOV console's
// "d" option, which asks PackFiles for a move.
#include "plugin/move_source.h"

#include "plugin/failure_reason.h"
#include "plugin/messages.h"
#include "plugin/result_codes.h"

namespace jov {

namespace {

// The host would say only that a file could not be closed: the box says
// that the archive is there and why the source is too, and the host, told
// the call was cancelled, adds nothing to it.
int Kept(const platform::WString& path, const std::string& why, int error) {
  ShowSourceKept(path, why);
  return Refused(E_ECLOSE, error);
}

}  // namespace

int DeleteSourceIfUnchanged(const platform::WString& path, const platform::FileIdentity& identity,
                            const platform::FileStamp& stamp) {
  {
    // Looked at through an open file, so identity and stamp are of one file
    // even if the name is being moved about meanwhile. Closed again before the
    // delete, which a file held open (locked, on POSIX) would refuse.
    platform::File file = platform::File::Open(path, platform::Mode::kOpenRead, platform::Share::kReadWrite);
    if (!file.IsOpen()) {
      return Kept(path, "cannot open it again: " + platform::ErrorText(file.Error()), file.Error());
    }
    if (file.Identity() != identity || file.Stamp() != stamp) {
      return Kept(path, "it changed after it was packed", 0);
    }
  }
  const bool wasReadOnly = platform::IsReadOnly(path);
  if (wasReadOnly) platform::SetReadOnly(path, false);
  if (platform::RemoveFile(path)) return E_SUCCESS;
  // Taken before the read-only bit goes back, whose calls would replace it.
  const int error = platform::LastError();
  if (wasReadOnly) platform::SetReadOnly(path, true);
  return Kept(path, "cannot delete it: " + platform::ErrorText(error), error);
}

}  // namespace jov
