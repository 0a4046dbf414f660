// RecoverArchiveW: the recovery of a damaged archive, behind the interface's
// own conventions (UTF-16 names, a callback per lost run and one for progress,
// no exception out).
#include "plugin/recover.h"
#include "plugin/wcx/export_guard.h"
#include "plugin/wcx/host_text.h"

using namespace jov;

namespace {

// Adapts the caller's plain function pointers to the sink that RecoverArchive reports to. It lives
// on the export's stack for one call and hands userData_ back untouched; either pointer may be
// null.
class CallerSink : public RecoverySink {
 public:
  CallerSink(tRecoverLostProc lostProc, tRecoverProgressProc progressProc, void* userData)
      : lostProc_(lostProc), progressProc_(progressProc), userData_(userData) {}
  void Lost(const LostRange& range) override {
    if (lostProc_ == nullptr) return;
    // The flags are separate bits, so a run that is both uncertain and open-ended is passed as 1 |
    // 2 = 3.
    const int flags = (range.uncertain ? RECOVER_UNCERTAIN : 0) | (range.endUnknown ? RECOVER_END_UNKNOWN : 0);
    lostProc_(range.offset, range.length, flags, userData_);
  }
  bool Progress(std::uint64_t archiveBytesDone, std::uint64_t archiveBytes) override {
    // Without a callback the recovery goes on; with one, only an answer of 0 becomes false.
    return progressProc_ == nullptr || progressProc_(archiveBytesDone, archiveBytes, userData_) != 0;
  }

 private:
  tRecoverLostProc lostProc_;
  tRecoverProgressProc progressProc_;
  void* userData_;
};

int CrcState(CrcVerdict verdict) {
  switch (verdict) {
    case CrcVerdict::kMatches: return RECOVER_CRC_MATCHES;
    case CrcVerdict::kDiffers: return RECOVER_CRC_DIFFERS;
    case CrcVerdict::kUnknown: break;
  }
  return RECOVER_CRC_UNKNOWN;
}

}  // namespace

extern "C" {

WCX_EXPORT int WCX_API RecoverArchiveW(WCHAR* ArchiveName, WCHAR* TargetDir, tRecoverLostProc LostProc,
                                       tRecoverProgressProc ProgressProc, void* UserData, tRecoverInfo* Info) {
  return GuardExport([&]() -> int {
    // Cleared before the names are checked, so a refused call leaves nothing from an earlier one
    // in the record.
    if (Info != nullptr) *Info = tRecoverInfo{};
    // Null needs its own test: HasLoneSurrogate returns false for it, and FromHost would
    // dereference it.
    if (ArchiveName == nullptr || HasLoneSurrogate(ArchiveName)) return E_EOPEN;
    if (TargetDir == nullptr || HasLoneSurrogate(TargetDir)) return E_ECREATE;
    CallerSink sink(LostProc, ProgressProc, UserData);
    RecoveryReport report;
    const int result = RecoverArchive(FromHost(ArchiveName), FromHost(TargetDir), sink, report);
    // Filled whatever the result is, so a failed recovery also passes on what the report holds.
    if (Info != nullptr) {
      Info->BlocksFound = report.blocksFound;
      Info->BlocksTotal = report.blocksTotal;
      Info->BytesWritten = report.bytesWritten;
      Info->BytesLost = report.bytesLost;
      Info->CrcState = CrcState(report.crc);
      Info->HeaderDamaged = report.headerDamaged ? 1 : 0;
      Info->Uncertain = report.uncertain ? 1 : 0;
      // The capacity counts units, not bytes: 2048 / 2 = 1024, so at most 1023 units and the
      // ending zero.
      ToHostName(report.target, Info->FileName, sizeof Info->FileName / sizeof Info->FileName[0]);
    }
    return result;
  });
}

}  // extern "C"
