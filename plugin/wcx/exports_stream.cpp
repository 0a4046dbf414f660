// ProcessFileToProc: the open archive's entry decoded into the caller's hands
// instead of a file, for a program that passes it on (JOV c writes it to its
// standard output, where no file can be made and renamed into place).
#include <algorithm>
#include <cstdint>

#include "plugin/archive_session.h"
#include "plugin/extract.h"
#include "plugin/wcx/export_guard.h"
#include "plugin/wcx/handles.h"

using namespace jov;

namespace {

// Hands each run of decoded bytes to the caller's procedure, in pieces that
// fit its int size; a piece it refuses is a failed write.
class ProcStream : public ByteStream {
 public:
  ProcStream(tWriteDataProc write, void* userData) : write_(write), userData_(userData) {}

  std::uint32_t Read(std::uint8_t*, std::uint32_t) override { return 0; }

  std::uint32_t Write(const std::uint8_t* buffer, std::uint32_t count) override {
    constexpr std::uint32_t kMostPerCall = std::uint32_t{1} << 30;
    std::uint32_t done = 0;
    while (done < count) {
      const std::uint32_t piece = std::min(count - done, kMostPerCall);
      if (write_(buffer + done, static_cast<int>(piece), userData_) == 0) return done;
      done += piece;
    }
    return done;
  }

 private:
  tWriteDataProc write_;
  void* userData_;
};

}  // namespace

extern "C" {

WCX_EXPORT int WCX_API ProcessFileToProc(HANDLE hArcData, tWriteDataProc WriteProc, void* UserData) {
  return GuardExport([&]() -> int {
    const auto entry = OpenArchives().Find(hArcData);
    if (entry == nullptr) return E_EOPEN;
    if (WriteProc == nullptr) return E_ECREATE;
    const std::lock_guard<std::recursive_mutex> lock(entry->mutex);
    const ArchiveSession& s = entry->object;
    HostProgress progress{s.pdp};
    ProcStream out(WriteProc, UserData);
    return StreamEntry(s.curfn, s.entry, out, progress);
  });
}

}  // extern "C"
