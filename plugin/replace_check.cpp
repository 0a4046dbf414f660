// The replace check of the pack operation: the stored name is compared as
// stored, never as a host lists it, since listing maps characters such as ':'
// and '?' to '_' and two different files would then pass for one.
#include "plugin/replace_check.h"

#include "plugin/archive_reader.h"
#include "plugin/archive_entry.h"
#include "plugin/failure_reason.h"
#include "plugin/header_text.h"
#include "plugin/messages.h"
#include "plugin/result_codes.h"

namespace jov {

int CheckReplaceable(const platform::WString& archivePath, const platform::WString& storedName) {
  platform::File file;
  switch (Recognise(archivePath, file)) {
    case Recognition::kNotAFile: return Failed(E_ECREATE, file.Error());
    case Recognition::kUnreadable:
      ShowOpenError(archivePath, file.Error());
      return Refused(E_EOPEN, file.Error());
    // Decided by the one look Recognise took: an archive that lands on the
    // name after it is replaced by this one in turn, as a later one would be.
    case Recognition::kAbsent: return E_SUCCESS;
    case Recognition::kOther:
      ShowNotAnArchive(archivePath);
      return Refused(E_UNKNOWN_FORMAT);
    case Recognition::kArchive: break;
  }
  // Read through the file that was recognised: the name cannot meanwhile
  // have come to hold another.
  ArchiveEntry existing;
  if (!ReadEntry(file, existing)) return Failed(E_EOPEN, file.Error());
  const platform::WString stored = EntryName(existing);
  if (stored == storedName) return E_SUCCESS;
  ShowAnotherFilesArchive(archivePath, stored);
  return Refused(E_NOT_SUPPORTED);
}

}  // namespace jov
