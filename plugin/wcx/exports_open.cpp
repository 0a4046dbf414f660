// The exports that describe the plug-in and open, list and close an archive.
// An "open archive" is only the archive's path and two counters: the file is
// opened for the length of each call.
#include <cstring>

#include "plugin/archive_state.h"
#include "plugin/export_guard.h"
#include "plugin/header_text.h"
#include "plugin/settings.h"

using namespace jov;

namespace {
constexpr int kCaps = PK_CAPS_NEW | PK_CAPS_OPTIONS | PK_CAPS_MEMPACK | PK_CAPS_BY_CONTENT | PK_CAPS_SEARCHTEXT;
static_assert(kCaps == 241);
// The archive handle; every export that takes one ignores it.
HANDLE const kArchiveHandle = reinterpret_cast<HANDLE>(100);
constexpr int kArchiveAttribute = 32;
}  // namespace

extern "C" {

WCX_EXPORT int WCX_API GetPackerCaps() { return kCaps; }

namespace {

enum class Recognition { kArchive, kOther, kNotAFile };

// Reads the magic without ever blocking: a FIFO or a device is refused before
// a single byte is read.
Recognition Recognise(const char* fileName) {
  if (fileName == nullptr) return Recognition::kOther;
  platform::File file =
      platform::File::Open(platform::AnsiToWide(fileName), platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!file.IsOpen()) {
    return file.Error() == platform::kErrorNotRegularFile ? Recognition::kNotAFile : Recognition::kOther;
  }
  char magic[sizeof kMagic] = {};
  std::int64_t got = 0;
  while (got < static_cast<std::int64_t>(sizeof magic)) {
    const std::int64_t n = file.Read(magic + got, static_cast<std::uint32_t>(sizeof magic - got));
    if (n <= 0) break;
    got += n;
  }
  return got == static_cast<std::int64_t>(sizeof magic) && std::memcmp(magic, kMagic, sizeof magic) == 0
             ? Recognition::kArchive
             : Recognition::kOther;
}

}  // namespace

WCX_EXPORT BOOL WCX_API CanYouHandleThisFile(char* FileName) {
  return GuardExport([&]() -> int { return Recognise(FileName) == Recognition::kArchive ? -1 : 0; });
}

WCX_EXPORT HANDLE WCX_API OpenArchive(tOpenArchiveData* ArchiveData) {
  if (ArchiveData == nullptr) return nullptr;
  const int result = GuardExport([&]() -> int {
    switch (Recognise(ArchiveData->ArcName)) {
      case Recognition::kNotAFile: return E_EOPEN;
      case Recognition::kOther: return E_UNKNOWN_FORMAT;
      case Recognition::kArchive: break;
    }
    ArchiveState& s = State();
    s.nextpos = 0;
    s.pos = 0;
    s.curfn = ArchiveData->ArcName;
    return E_SUCCESS;
  });
  ArchiveData->OpenResult = result;
  return result == E_SUCCESS ? kArchiveHandle : nullptr;
}

WCX_EXPORT int WCX_API ReadHeader(HANDLE /*hArcData*/, tHeaderData* HeaderData) {
  return GuardExport([&]() -> int {
    ArchiveState& s = State();
    if (s.nextpos > 0) {
      s.pos = 0;
      s.nextpos = 0;
      return E_END_ARCHIVE;
    }
    s.pos = s.nextpos;
    platform::File file =
        platform::File::Open(platform::AnsiToWide(s.curfn), platform::Mode::kOpenRead, platform::Share::kReadWrite);
    if (!file.IsOpen()) return E_EOPEN;

    auto readUpTo = [&](char* into, std::uint32_t count) {
      std::uint32_t got = 0;
      while (got < count) {
        const std::int64_t n = file.Read(into + got, count - got);
        if (n <= 0) break;
        got += static_cast<std::uint32_t>(n);
      }
    };
    char head[kHeadBytes] = {};
    readUpTo(head, kHeadBytes);
    s.headerlen = static_cast<std::int16_t>(static_cast<std::uint8_t>(head[8]) |
                                            (static_cast<std::uint8_t>(head[9]) << 8));
    // A negative length (a damaged head) reads as an empty text; what is
    // missing from a truncated text stays spaces.
    const std::uint32_t textBytes = s.headerlen > 0 ? static_cast<std::uint32_t>(s.headerlen) : 0;
    s.recdata.assign(textBytes + 1, ' ');
    readUpTo(s.recdata.data(), textBytes);
    file.Close();

    ParseHeaderText(s);
    if (HeaderData != nullptr) {
      HeaderData->PackSize = s.csize;
      HeaderData->UnpSize = s.size;
      HeaderData->FileTime = s.date;
      HeaderData->FileAttr = kArchiveAttribute;
      HeaderData->FileCRC = 0;
      const std::size_t nameBytes = std::min<std::size_t>(s.inarcfn.size(), sizeof HeaderData->FileName - 1);
      std::memcpy(HeaderData->FileName, s.inarcfn.data(), nameBytes);
      HeaderData->FileName[nameBytes] = '\0';
    }
    s.nextpos = s.pos + 1;
    return E_SUCCESS;
  });
}

WCX_EXPORT int WCX_API CloseArchive(HANDLE /*hArcData*/) {
  State().nextpos = 0;
  State().pos = 0;
  return E_SUCCESS;
}

WCX_EXPORT void WCX_API SetProcessDataProc(HANDLE /*hArcData*/, tProcessDataProc pProcessDataProc) {
  State().pdp = pProcessDataProc;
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
