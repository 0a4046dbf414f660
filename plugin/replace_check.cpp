// The replace check of the pack operation: the stored name is compared as
// stored, never as a host lists it, since listing maps characters such as ':'
// and '?' to '_' and two different files would then pass for one.
#include "plugin/replace_check.h"

#include "plugin/archive_reader.h"
#include "plugin/archive_state.h"
#include "plugin/header_text.h"
#include "plugin/messages.h"
#include "plugin/result_codes.h"

namespace jov {

int CheckReplaceable(const platform::WString& archivePath, const platform::WString& storedName) {
  switch (Recognise(archivePath)) {
    case Recognition::kNotAFile: return E_ECREATE;
    case Recognition::kUnreadable: {
      // Opened again for the system's reason; a holder that let go meanwhile
      // leaves no reason to give, and the host names E_EOPEN itself.
      const platform::File held = platform::File::Open(archivePath, platform::Mode::kOpenRead, platform::Share::kReadWrite);
      if (!held.IsOpen()) ShowOpenError(archivePath, held.Error());
      return E_EOPEN;
    }
    case Recognition::kOther:
      if (!platform::IsExistingFile(archivePath)) return E_SUCCESS;
      ShowNotAnArchive(archivePath);
      return E_UNKNOWN_FORMAT;
    case Recognition::kArchive: break;
  }
  ArchiveState existing;
  existing.curfn = archivePath;
  if (NextEntry(existing) != E_SUCCESS) return E_EOPEN;  // gone or held since it was recognised
  const platform::WString stored = EntryName(existing);
  if (stored == storedName) return E_SUCCESS;
  ShowAnotherFilesArchive(archivePath, stored);
  return E_NOT_SUPPORTED;
}

}  // namespace jov
