// In-memory packing: the host's stream is collected in a temporary file,
// packed into a second temporary file once the input ends, and handed back
// piece by piece. Memory use does not grow with the data. Both files have
// names no other file has, so jobs of other processes never meet them.
#include "plugin/archive_state.h"
#include "plugin/export_guard.h"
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
HANDLE const kMemPackHandle = reinterpret_cast<HANDLE>(777);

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

void RemoveIfNamed(platform::WString& path) {
  if (!path.empty()) platform::RemoveFile(path);
  path.clear();
}

// Ends a job that cannot go on: its temporary files hold only a copy of
// what the host handed over.
void AbandonJob(MemPackState& job) {
  job.han.Close();
  RemoveIfNamed(job.fntmp);
  RemoveIfNamed(job.fnpack);
  job.state = MemPackPhase::done;
}

// Packs the collected input, still open in han, into a new temporary archive,
// which becomes han.
int PackCollectedInput(MemPackState& job) {
  platform::File input = std::move(job.han);
  if (TempDir().empty()) return E_ECREATE;
  platform::File archive = platform::File::CreateUnique(TempDir(), platform::FileNamePart(job.fn) + u".", u".tmp",
                                                        job.fnpack);
  if (!archive.IsOpen()) return E_ECREATE;
  if (!input.Seek(0)) return E_EREAD;
  HostProgress progress{State().pdp};
  const int packed = WriteArchiveInto(input, job.fntmp, archive, TarName(job.fn), progress);
  input.Close();
  RemoveIfNamed(job.fntmp);
  if (packed != E_SUCCESS) return packed;
  if (!archive.Seek(0)) return E_EREAD;
  job.han = std::move(archive);
  return E_SUCCESS;
}

}  // namespace

}  // namespace jov

using namespace jov;

extern "C" {

WCX_EXPORT HANDLE WCX_API StartMemPack(int /*Options*/, char* FileName) {
  const int result = GuardExport([&]() -> int {
    // A job the host never finished is ended here, with its files.
    AbandonJob(gMemPack);
    gMemPack.fn = FileName == nullptr ? platform::WString() : platform::AnsiToWide(FileName);
    gMemPack.state = MemPackPhase::reading;
    if (TempDir().empty()) return E_ECREATE;
    gMemPack.han = platform::File::CreateUnique(TempDir(), u"jov$", u".$$$", gMemPack.fntmp);
    return gMemPack.han.IsOpen() ? E_SUCCESS : E_ECREATE;
  });
  return result == E_SUCCESS ? kMemPackHandle : nullptr;
}

WCX_EXPORT int WCX_API PackToMem(HANDLE /*hMemPack*/, char* BufIn, int InLen, int* Taken, char* BufOut, int OutLen,
                                 int* Written, int* /*SeekBy*/) {
  return GuardExport([&]() -> int {
    MemPackState& job = gMemPack;
    if (job.state == MemPackPhase::done) return MEMPACK_DONE;
    if (InLen > 0) {
      // Input after the end of input has nowhere to go: report it.
      if (job.state != MemPackPhase::reading || BufIn == nullptr) return E_EWRITE;
      if (job.han.Write(BufIn, static_cast<std::uint32_t>(InLen)) != InLen) {
        AbandonJob(job);
        return E_EWRITE;
      }
      if (Taken != nullptr) *Taken = InLen;
      if (Written != nullptr) *Written = 0;
      return MEMPACK_OK;
    }
    if (job.state == MemPackPhase::reading) {
      job.state = MemPackPhase::writting;
      if (const int packed = PackCollectedInput(job); packed != E_SUCCESS) {
        AbandonJob(job);
        return packed;
      }
    }
    // No room would read as the end of the archive and drop the rest.
    if (OutLen <= 0 || BufOut == nullptr) return E_SMALL_BUF;
    const std::int64_t got = job.han.Read(BufOut, static_cast<std::uint32_t>(OutLen));
    if (got < 0) {
      AbandonJob(job);
      return E_EREAD;
    }
    if (Written != nullptr) *Written = static_cast<int>(got);
    if (got == 0) AbandonJob(job);  // every byte handed back: the files go
    return MEMPACK_OK;
  });
}

WCX_EXPORT int WCX_API DoneMemPack(HANDLE /*hMemPack*/) {
  return GuardExport([&]() -> int {
    AbandonJob(gMemPack);
    return 0;
  });
}

}  // extern "C"
