// In-memory packing: the host's stream is collected in a temporary file,
// packed into a second temporary file once the input ends, and handed back
// piece by piece. Memory use does not grow with the data.
#include "plugin/archive_state.h"
#include "plugin/export_guard.h"
#include "plugin/file_ops.h"
#include "plugin/pack.h"

namespace jov {

enum class MemPackPhase : std::uint8_t { reading = 0, writting = 1, done = 2 };

struct MemPackState {
  platform::WString fn;      // the host's file name
  platform::WString fntmp;   // collects the host's input
  platform::WString fnpack;  // the archive made from fntmp
  platform::File han;        // fntmp while reading, fnpack while writing
  std::uint32_t han2 = 0;    // unused slot
  MemPackPhase state = MemPackPhase::reading;
};

namespace {

MemPackState gMemPack;
std::uint32_t gSeed = 0;
HANDLE const kMemPackHandle = reinterpret_cast<HANDLE>(777);

// The fixed sequence of temporary names: never seeded from the clock, so the
// n-th job after loading always uses the same name.
std::uint32_t DrawNumber() {
  gSeed = gSeed * 134775813u + 1u;
  return static_cast<std::uint32_t>((std::uint64_t{2147483647u} * gSeed) >> 32);
}

std::size_t ExtensionDot(const platform::WString& name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == platform::WString::npos) return dot;
  for (std::size_t i = dot + 1; i < name.size(); ++i) {
    if (platform::IsPathDelimiter(name[i])) return platform::WString::npos;
  }
  return dot;
}

// fn without its extension, then with the extension of that replaced by
// ".tar": backup.jov and backup.tar.jov give backup.tar, a.b.c gives a.tar.
platform::WString TarName(platform::WString name) {
  if (const std::size_t dot = ExtensionDot(name); dot != platform::WString::npos) name.resize(dot);
  if (const std::size_t dot = ExtensionDot(name); dot != platform::WString::npos) name.resize(dot);
  return name + u".tar";
}

// Ends a job that cannot go on: its temporary files hold only a copy of
// what the host handed over.
void AbandonJob() {
  gMemPack.han.Close();
  platform::RemoveFile(gMemPack.fntmp);
  if (!gMemPack.fnpack.empty()) platform::RemoveFile(gMemPack.fnpack);
  gMemPack.state = MemPackPhase::done;
}

}  // namespace

}  // namespace jov

using namespace jov;

extern "C" {

WCX_EXPORT HANDLE WCX_API StartMemPack(int /*Options*/, char* FileName) {
  const int result = GuardExport([&]() -> int {
    gMemPack.fn = FileName == nullptr ? platform::WString() : platform::AnsiToWide(FileName);
    gMemPack.fntmp = TempDir() + u"jov$" + platform::Widen(std::to_string(DrawNumber())) + u".$$$";
    gMemPack.state = MemPackPhase::reading;
    gMemPack.han = platform::File::Open(gMemPack.fntmp, platform::Mode::kCreate, platform::Share::kExclusive, true);
    return gMemPack.han.IsOpen() ? E_SUCCESS : E_ECREATE;
  });
  return result == E_SUCCESS ? kMemPackHandle : nullptr;
}

WCX_EXPORT int WCX_API PackToMem(HANDLE /*hMemPack*/, char* BufIn, int InLen, int* Taken, char* BufOut, int OutLen,
                                 int* Written, int* /*SeekBy*/) {
  return GuardExport([&]() -> int {
    if (gMemPack.state == MemPackPhase::done) return MEMPACK_DONE;
    if (InLen > 0) {
      // Input after the end of input has nowhere to go: report it.
      if (gMemPack.state != MemPackPhase::reading || BufIn == nullptr) return E_EWRITE;
      if (gMemPack.han.Write(BufIn, static_cast<std::uint32_t>(InLen)) != InLen) {
        AbandonJob();
        return E_EWRITE;
      }
      if (Taken != nullptr) *Taken = InLen;
      if (Written != nullptr) *Written = 0;
      return MEMPACK_OK;
    }
    if (gMemPack.state == MemPackPhase::reading) {
      gMemPack.state = MemPackPhase::writting;
      gMemPack.han.Close();
      gMemPack.fnpack = TempDir() + platform::FileNamePart(gMemPack.fn);
      const int packed = WriteArchive(gMemPack.fntmp, gMemPack.fnpack, TarName(gMemPack.fn));
      platform::RemoveFile(gMemPack.fntmp);
      if (packed != E_SUCCESS) {
        AbandonJob();
        return packed;
      }
      gMemPack.han = platform::File::Open(gMemPack.fnpack, platform::Mode::kOpenRead, platform::Share::kExclusive, true);
      if (!gMemPack.han.IsOpen()) {
        AbandonJob();
        return E_EOPEN;
      }
    }
    // No room would read as the end of the archive and drop the rest.
    if (OutLen <= 0 || BufOut == nullptr) return E_SMALL_BUF;
    const std::int64_t got = gMemPack.han.Read(BufOut, static_cast<std::uint32_t>(OutLen));
    if (got < 0) {
      AbandonJob();
      return E_EREAD;
    }
    if (Written != nullptr) *Written = static_cast<int>(got);
    if (got == 0) {
      gMemPack.state = MemPackPhase::done;
      gMemPack.han.Close();
      platform::RemoveFile(gMemPack.fnpack);
    }
    return MEMPACK_OK;
  });
}

WCX_EXPORT int WCX_API DoneMemPack(HANDLE /*hMemPack*/) { return 0; }

}  // extern "C"
