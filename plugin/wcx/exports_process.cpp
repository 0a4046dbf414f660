// ProcessFile: skip, test or extract the entry of an open archive.
#include "plugin/archive_reader.h"
#include "plugin/archive_session.h"
#include "plugin/extract.h"
#include "plugin/wcx/export_guard.h"
#include "plugin/wcx/handles.h"
#include "plugin/wcx/host_text.h"

using namespace jov;

namespace {

// The target of an extraction: DestName's file-name part in DestPath, or
// DestName itself when there is no DestPath.
platform::WString ExtractionTarget(const platform::WString* destPath, const platform::WString& destName) {
  const platform::WString directory = destPath != nullptr ? AsDirectory(*destPath) : platform::DirectoryPart(destName);
  return directory + platform::FileNamePart(destName);
}

// The operation on the archive behind handle; the names are already wide.
int ProcessEntry(HANDLE handle, int operation, const platform::WString* destPath, const platform::WString* destName) {
  const auto entry = OpenArchives().Find(handle);
  if (entry == nullptr) return E_EOPEN;
  if (operation != PK_TEST && operation != PK_EXTRACT) return E_SUCCESS;
  const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
  const ArchiveSession& s = entry->object;
  HostProgress progress{s.pdp};
  // The entry as the host listed it, for testing and extracting alike.
  SetProgressName(progress, ListedName(s));
  if (operation == PK_TEST) return ExtractEntry(s.curfn, s.entry, nullptr, progress);
  if (destName == nullptr) return E_ECREATE;
  const platform::WString target = ExtractionTarget(destPath, *destName);
  return ExtractEntry(s.curfn, s.entry, &target, progress);
}


template <typename Char>
int Process(HANDLE handle, int operation, const Char* destPath, const Char* destName) {
  return GuardExport([&]() -> int {
    if (operation == PK_EXTRACT && (HasLoneSurrogate(destPath) || HasLoneSurrogate(destName))) return E_ECREATE;
    const platform::WString path = destPath != nullptr ? FromHost(destPath) : platform::WString();
    const platform::WString name = destName != nullptr ? FromHost(destName) : platform::WString();
    return ProcessEntry(handle, operation, destPath != nullptr ? &path : nullptr, destName != nullptr ? &name : nullptr);
  });
}

}  // namespace

extern "C" {

WCX_EXPORT int WCX_API ProcessFile(HANDLE hArcData, int Operation, char* DestPath, char* DestName) {
  return Process(hArcData, Operation, DestPath, DestName);
}
WCX_EXPORT int WCX_API ProcessFileW(HANDLE hArcData, int Operation, WCHAR* DestPath, WCHAR* DestName) {
  return Process(hArcData, Operation, DestPath, DestName);
}

}  // extern "C"
