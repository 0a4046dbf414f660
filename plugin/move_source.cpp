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

// The check and the delete are one platform call on one open file: a check
// on a file closed again before the delete would let a writer in between,
// whose change the delete would then throw away.
int DeleteSourceIfUnchanged(const platform::WString& path, const platform::FileIdentity& identity,
                            const platform::FileStamp& stamp) {
  switch (platform::RemoveFileIfUnchanged(path, identity, stamp)) {
    case platform::RemoveResult::kRemoved: return E_SUCCESS;
    case platform::RemoveResult::kChanged: return Kept(path, "it changed after it was packed", 0);
    case platform::RemoveResult::kFailed: break;
  }
  const int error = platform::LastError();
  return Kept(path, "cannot delete it: " + platform::ErrorText(error), error);
}

}  // namespace jov
