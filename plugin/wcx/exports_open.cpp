// The exports that describe the plug-in and open, list and close an archive.
// Each open archive has its own state behind its handle.
#include <algorithm>
#include <cstring>

#include "plugin/archive_reader.h"
#include "plugin/archive_state.h"
#include "plugin/settings.h"
#include "plugin/wcx/export_guard.h"
#include "plugin/wcx/handles.h"

using namespace jov;

namespace {

constexpr int kCaps = PK_CAPS_NEW | PK_CAPS_OPTIONS | PK_CAPS_MEMPACK | PK_CAPS_BY_CONTENT | PK_CAPS_SEARCHTEXT;
static_assert(kCaps == 241);
constexpr int kArchiveAttribute = 32;

}  // namespace

extern "C" {

WCX_EXPORT int WCX_API GetPackerCaps() { return kCaps; }

WCX_EXPORT int WCX_API GetBackgroundFlags() { return BACKGROUND_UNPACK | BACKGROUND_PACK | BACKGROUND_MEMPACK; }

WCX_EXPORT BOOL WCX_API CanYouHandleThisFile(char* FileName) {
  return GuardExport([&]() -> int {
    if (FileName == nullptr) return 0;
    return Recognise(platform::AnsiToWide(FileName)) == Recognition::kArchive ? -1 : 0;
  });
}

WCX_EXPORT HANDLE WCX_API OpenArchive(tOpenArchiveData* ArchiveData) {
  if (ArchiveData == nullptr) return nullptr;
  HANDLE handle = nullptr;
  ArchiveData->OpenResult = GuardExport([&]() -> int {
    if (ArchiveData->ArcName == nullptr) return E_UNKNOWN_FORMAT;
    const platform::WString path = platform::AnsiToWide(ArchiveData->ArcName);
    switch (Recognise(path)) {
      case Recognition::kNotAFile: return E_EOPEN;
      case Recognition::kOther: return E_UNKNOWN_FORMAT;
      case Recognition::kArchive: break;
    }
    auto entry = std::make_shared<HandleRegistry<ArchiveState>::Entry>();
    entry->object.curfn = path;
    // Progress set before the archive was opened still reaches the host.
    entry->object.pdp = PackCallback();
    handle = OpenArchives().Add(std::move(entry));
    return E_SUCCESS;
  });
  return handle;
}

WCX_EXPORT int WCX_API ReadHeader(HANDLE hArcData, tHeaderData* HeaderData) {
  return GuardExport([&]() -> int {
    const auto entry = OpenArchives().Find(hArcData);
    if (entry == nullptr) return E_EOPEN;
    const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
    ArchiveState& s = entry->object;
    const int result = NextEntry(s);
    if (result != E_SUCCESS || HeaderData == nullptr) return result;
    HeaderData->PackSize = s.csize;
    HeaderData->UnpSize = s.size;
    HeaderData->FileTime = s.date;
    HeaderData->FileAttr = kArchiveAttribute;
    HeaderData->FileCRC = 0;
    const std::size_t nameBytes = std::min<std::size_t>(s.inarcfn.size(), sizeof HeaderData->FileName - 1);
    std::memcpy(HeaderData->FileName, s.inarcfn.data(), nameBytes);
    HeaderData->FileName[nameBytes] = '\0';
    return E_SUCCESS;
  });
}

WCX_EXPORT int WCX_API CloseArchive(HANDLE hArcData) {
  return GuardExport([&]() -> int { return OpenArchives().Remove(hArcData) != nullptr ? E_SUCCESS : E_ECLOSE; });
}

WCX_EXPORT void WCX_API SetProcessDataProc(HANDLE hArcData, tProcessDataProc pProcessDataProc) {
  GuardExport([&]() -> int {
    if (const auto entry = OpenArchives().Find(hArcData)) {
      const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
      entry->object.pdp = pProcessDataProc;
    } else {
      SetPackCallback(pProcessDataProc);
    }
    return 0;
  });
}

WCX_EXPORT void WCX_API SetChangeVolProc(HANDLE /*hArcData*/, tChangeVolProc /*pChangeVolProc*/) {}

WCX_EXPORT void WCX_API ConfigurePacker(HWND Parent, HINSTANCE /*DllInstance*/) {
  GuardExport([&]() -> int {
    const std::string text = std::string("JOVPACK-TC Non-standart Packer\r") +
                             "Simply plugin for working with JOV archives\r" + std::string(kMakerLine);
    platform::ShowMessage(Parent, platform::AnsiToWide(text), platform::Widen("Information"));
    return 0;
  });
}

}  // extern "C"
