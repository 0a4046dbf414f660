// The packing exports: PackFiles and in-memory packing. Each call, and each
// in-memory job behind its handle, works on its own state.
#include "plugin/failure_reason.h"
#include "plugin/mempack.h"
#include "plugin/messages.h"
#include "plugin/pack.h"
#include "plugin/wcx/export_guard.h"
#include "plugin/wcx/handles.h"
#include "plugin/wcx/host_text.h"

using namespace jov;

namespace {

// PackFiles with its names already wide. firstName is the only name of the
// host's list; PK_PACK_MOVE_FILES in flags moves it.
int PackFirstName(const platform::WString& packedFile, const platform::WString* srcPath,
                  const platform::WString& firstName, int flags) {
  // The callback is taken once: a later SetProcessDataProc, from this thread
  // or another, cannot change it mid-pack.
  HostProgress progress{PackCallback()};
  const platform::WString archivePath = platform::FullPath(packedFile);
  const platform::WString source = (srcPath != nullptr ? AsDirectory(*srcPath) : platform::WString()) + firstName;
  return PackFile(source, archivePath, platform::WString(), progress, (flags & PK_PACK_MOVE_FILES) != 0);
}

// A job starts without a progress callback: the one PackFiles uses belongs to
// whatever packing set it, and a host that counts its calls as its own bytes
// would see a job's progress as foreign. The host sets one for the job
// through SetProcessDataProc with the job's handle.
HANDLE StartMemPackJob(const platform::WString& fileName) {
  auto entry = std::make_shared<HandleRegistry<MemPackState>::Entry>();
  if (StartJob(entry->object, fileName) != E_SUCCESS) return nullptr;
  return MemPackJobs().Add(std::move(entry));
}

// True when the host's list (names ended by a zero, the list by one more)
// holds a second name.
template <typename Char>
bool ListsSeveralNames(const Char* list) {
  if (*list == 0) return false;
  while (*list != 0) ++list;
  return list[1] != 0;
}

template <typename Char>
int Pack(const Char* packedFile, const Char* srcPath, const Char* addList, int flags) {
  return GuardExport([&]() -> int {
    if (packedFile == nullptr || addList == nullptr) return E_NO_FILES;
    if (HasLoneSurrogate(packedFile)) return E_ECREATE;
    if (HasLoneSurrogate(srcPath) || HasLoneSurrogate(addList)) return E_EOPEN;
    // An archive holds one file: packing the first and leaving the rest out
    // would report success for files that are in no archive.
    if (ListsSeveralNames(addList)) {
      ShowOneFileOnly(FromHost(packedFile));
      return Refused(E_TOO_MANY_FILES);
    }
    const platform::WString source = srcPath != nullptr ? FromHost(srcPath) : platform::WString();
    // The list's only name ends at its zero.
    return PackFirstName(FromHost(packedFile), srcPath != nullptr ? &source : nullptr, FromHost(addList), flags);
  });
}

template <typename Char>
HANDLE StartHostJob(const Char* fileName) {
  HANDLE handle = nullptr;
  GuardExport([&]() -> int {
    if (HasLoneSurrogate(fileName)) return E_EOPEN;
    handle = StartMemPackJob(fileName == nullptr ? platform::WString() : FromHost(fileName));
    return 0;
  });
  return handle;
}

}  // namespace

extern "C" {

WCX_EXPORT int WCX_API PackFiles(char* PackedFile, char* /*SubPath*/, char* SrcPath, char* AddList, int Flags) {
  return Pack(PackedFile, SrcPath, AddList, Flags);
}
WCX_EXPORT int WCX_API PackFilesW(WCHAR* PackedFile, WCHAR* /*SubPath*/, WCHAR* SrcPath, WCHAR* AddList,
                                  int Flags) {
  return Pack(PackedFile, SrcPath, AddList, Flags);
}

WCX_EXPORT HANDLE WCX_API StartMemPack(int /*Options*/, char* FileName) { return StartHostJob(FileName); }
WCX_EXPORT HANDLE WCX_API StartMemPackW(int /*Options*/, WCHAR* FileName) { return StartHostJob(FileName); }

WCX_EXPORT int WCX_API PackToMem(HANDLE hMemPack, char* BufIn, int InLen, int* Taken, char* BufOut, int OutLen,
                                 int* Written, int* /*SeekBy*/) {
  return GuardExport([&]() -> int {
    const auto entry = MemPackJobs().Find(hMemPack);
    if (entry == nullptr) return E_EOPEN;
    const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
    return PackToMemStep(entry->object, BufIn, InLen, Taken, BufOut, OutLen, Written);
  });
}

WCX_EXPORT int WCX_API DoneMemPack(HANDLE hMemPack) {
  return GuardExport([&]() -> int {
    const auto entry = MemPackJobs().Remove(hMemPack);
    if (entry == nullptr) return E_ECLOSE;
    const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
    AbandonJob(entry->object);
    return 0;
  });
}

}  // extern "C"
