// The replace check of the pack operation: the stored name is compared as
// stored, never as a host lists it, since listing maps characters such as ':'
// and '?' to '_' and two different files would then pass for one.
#include "plugin/replace_check.h"

#include "plugin/archive_reader.h"
#include "plugin/archive_state.h"
#include "plugin/failure_reason.h"
#include "plugin/header_text.h"
#include "plugin/messages.h"
#include "plugin/result_codes.h"

namespace jov {

int CheckReplaceable(const platform::WString& archivePath, const platform::WString& storedName) {
  int openError = 0;
  switch (Recognise(archivePath, &openError)) {
    case Recognition::kNotAFile: return Failed(E_ECREATE, openError);
    case Recognition::kUnreadable:
      ShowOpenError(archivePath, openError);
      return Failed(E_EOPEN, openError);
    case Recognition::kOther:
      if (!platform::IsExistingFile(archivePath)) return E_SUCCESS;
      ShowNotAnArchive(archivePath);
      return E_UNKNOWN_FORMAT;
    case Recognition::kArchive: break;
  }
  ArchiveState existing;
  existing.curfn = archivePath;
  // Gone or held since it was recognised: NextEntry kept the reason.
  if (NextEntry(existing) != E_SUCCESS) return E_EOPEN;
  const platform::WString stored = EntryName(existing);
  if (stored == storedName) return E_SUCCESS;
  ShowAnotherFilesArchive(archivePath, stored);
  return E_NOT_SUPPORTED;
}

}  // namespace jov
