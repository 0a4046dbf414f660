// The exports that describe the plug-in and open, list and close an archive,
// in both widths. Each open archive has its own state behind its handle.
#include "plugin/archive_reader.h"
#include "plugin/archive_session.h"
#include "plugin/failure_reason.h"
#include "plugin/header_text.h"
#include "plugin/mempack.h"
#include "plugin/messages.h"
#include "plugin/wcx/export_guard.h"
#include "plugin/wcx/handles.h"
#include "plugin/wcx/host_text.h"

using namespace jov;

namespace {

constexpr int kCaps = PK_CAPS_NEW | PK_CAPS_OPTIONS | PK_CAPS_MEMPACK | PK_CAPS_BY_CONTENT | PK_CAPS_SEARCHTEXT;
static_assert(kCaps == 241);

template <typename Char>
BOOL CanHandle(const Char* fileName) {
  return GuardExport([&]() -> int {
    if (fileName == nullptr || HasLoneSurrogate(fileName)) return 0;
    return Recognise(FromHost(fileName)) == Recognition::kArchive ? -1 : 0;
  });
}

template <typename Record>
HANDLE Open(Record* data) {
  if (data == nullptr) return nullptr;
  HANDLE handle = nullptr;
  data->OpenResult = GuardExport([&]() -> int {
    if (data->ArcName == nullptr) return E_UNKNOWN_FORMAT;
    if (HasLoneSurrogate(data->ArcName)) return E_EOPEN;
    const platform::WString path = FromHost(data->ArcName);
    platform::File file;
    switch (Recognise(path, file)) {
      case Recognition::kNotAFile:
      case Recognition::kUnreadable: return Failed(E_EOPEN, file.Error());
      // With a reason when the path names no file at all (missing, a folder).
      case Recognition::kAbsent: return Failed(E_UNKNOWN_FORMAT, file.Error());
      case Recognition::kOther: return Failed(E_UNKNOWN_FORMAT, 0);
      case Recognition::kArchive: break;
    }
    // A head cut short, or a header text that is negative or longer than the
    // file, can be neither tested nor extracted: it is damaged, and a host
    // that opened it would list an entry of zeros as if it were sound.
    const std::int64_t archiveBytes = file.Length();
    if (archiveBytes < 0 || !file.Seek(0)) return Failed(E_EREAD, file.Error());
    if (!HeadFits(ReadHead(file).textLength, archiveBytes)) return E_BAD_ARCHIVE;
    file.Close();
    auto entry = std::make_shared<HandleRegistry<ArchiveSession>::Entry>();
    entry->object.curfn = path;
    // Progress set before the archive was opened still reaches the host.
    entry->object.pdp = PackCallback();
    handle = OpenArchives().Add(std::move(entry));
    return E_SUCCESS;
  });
  return handle;
}

void SetName(const platform::WString& name, char* field, std::size_t capacity) { ToHostName(name, field, capacity); }
void SetName(const platform::WString& name, WCHAR* field, std::size_t capacity) { ToHostName(name, field, capacity); }

void SetSizes(const ArchiveEntry& s, platform::File&, tHeaderData& h) {
  h.PackSize = s.csize;
  h.UnpSize = s.size;
}
template <typename Record>
void SetSizes(const ArchiveEntry& s, platform::File& archive, Record& h) {
  const EntrySizes sizes = ReadEntrySizes(s, archive);
  h.PackSize = static_cast<unsigned int>(sizes.packed);
  h.PackSizeHigh = static_cast<unsigned int>(sizes.packed >> 32);
  h.UnpSize = static_cast<unsigned int>(sizes.unpacked);
  h.UnpSizeHigh = static_cast<unsigned int>(sizes.unpacked >> 32);
}

// The 8-bit record keeps the CRC field 0; the Ex records, which no old host
// reads, carry the stored CRC-32 so that a lister can show it.
int ListedCrc(const ArchiveEntry&, const tHeaderData&) { return 0; }
template <typename Record>
int ListedCrc(const ArchiveEntry& s, const Record&) { return static_cast<int>(s.crc32); }

template <typename Record>
int ReadHeaderInto(HANDLE handle, Record* header) {
  return GuardExport([&]() -> int {
    const auto entry = OpenArchives().Find(handle);
    if (entry == nullptr) return E_EOPEN;
    const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
    ArchiveSession& s = entry->object;
    platform::File archive;
    const int result = NextEntry(s, archive);
    if (result != E_SUCCESS || header == nullptr) return result;
    SetSizes(s.entry, archive, *header);
    header->FileTime = EntryTime(s.entry);
    header->FileAttr = EntryAttributes(s);
    header->FileCRC = ListedCrc(s.entry, *header);
    SetName(ListedName(s), header->FileName, sizeof header->FileName / sizeof header->FileName[0]);
    return E_SUCCESS;
  });
}

void SetProgress(HANDLE handle, const HostCallback& callback) {
  GuardExport([&]() -> int {
    if (const auto entry = OpenArchives().Find(handle)) {
      const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
      entry->object.pdp = callback;
    } else if (const auto job = MemPackJobs().Find(handle)) {
      const std::lock_guard<std::recursive_mutex> lock(job->mutex);
      job->object.pdp = callback;
    } else {
      SetPackCallback(callback);
    }
    return 0;
  });
}

}  // namespace

extern "C" {

WCX_EXPORT int WCX_API GetPackerCaps() {
  ClearFailureReason();
  return kCaps;
}

WCX_EXPORT int WCX_API GetBackgroundFlags() {
  ClearFailureReason();
  return BACKGROUND_UNPACK | BACKGROUND_PACK | BACKGROUND_MEMPACK;
}

WCX_EXPORT int WCX_API GetLastFailureReason() { return FailureReason(); }
WCX_EXPORT int WCX_API GetLastFailureSubject() { return static_cast<int>(FailureReasonSubject()); }
WCX_EXPORT int WCX_API GetLastRefusal() { return LastRefusal(); }

WCX_EXPORT BOOL WCX_API CanYouHandleThisFile(char* FileName) { return CanHandle(FileName); }
WCX_EXPORT BOOL WCX_API CanYouHandleThisFileW(WCHAR* FileName) { return CanHandle(FileName); }

WCX_EXPORT HANDLE WCX_API OpenArchive(tOpenArchiveData* ArchiveData) { return Open(ArchiveData); }
WCX_EXPORT HANDLE WCX_API OpenArchiveW(tOpenArchiveDataW* ArchiveData) { return Open(ArchiveData); }

WCX_EXPORT int WCX_API ReadHeader(HANDLE hArcData, tHeaderData* HeaderData) {
  return ReadHeaderInto(hArcData, HeaderData);
}
WCX_EXPORT int WCX_API ReadHeaderEx(HANDLE hArcData, tHeaderDataEx* HeaderData) {
  return ReadHeaderInto(hArcData, HeaderData);
}
WCX_EXPORT int WCX_API ReadHeaderExW(HANDLE hArcData, tHeaderDataExW* HeaderData) {
  return ReadHeaderInto(hArcData, HeaderData);
}

WCX_EXPORT int WCX_API CloseArchive(HANDLE hArcData) {
  return GuardExport([&]() -> int { return OpenArchives().Remove(hArcData) != nullptr ? E_SUCCESS : E_ECLOSE; });
}

WCX_EXPORT void WCX_API SetProcessDataProc(HANDLE hArcData, tProcessDataProc pProcessDataProc) {
  SetProgress(hArcData, HostCallback{pProcessDataProc, nullptr});
}
WCX_EXPORT void WCX_API SetProcessDataProcW(HANDLE hArcData, tProcessDataProcW pProcessDataProc) {
  SetProgress(hArcData, HostCallback{nullptr, pProcessDataProc});
}

WCX_EXPORT void WCX_API SetChangeVolProc(HANDLE /*hArcData*/, tChangeVolProc /*pChangeVolProc*/) {
  ClearFailureReason();
}

WCX_EXPORT void WCX_API ConfigurePacker(HWND Parent, HINSTANCE /*DllInstance*/) {
  GuardExport([&]() -> int {
    ShowPackerOptions(Parent);
    return 0;
  });
}

}  // extern "C"
