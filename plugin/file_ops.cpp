// File steps shared by extraction and packing.
#include "plugin/file_ops.h"

#include <algorithm>
#include <vector>

#include "plugin/wcxhead.h"

namespace jov {

namespace {
constexpr std::uint32_t kCopyPiece = 65536;
}  // namespace

void ForceDelete(const platform::WString& path) {
  platform::SetReadOnly(path, false);
  platform::RemoveFile(path);
}

// A count of 100000 goes as 65536 and then 34464 bytes; 0 copies nothing, and any negative count
// means up to the end.
int CopyBytes(platform::File& from, platform::File& to, std::int64_t count) {
  std::vector<std::uint8_t> piece(kCopyPiece);
  const bool toEnd = count < 0;
  while (toEnd || count > 0) {
    const auto want = static_cast<std::uint32_t>(toEnd ? kCopyPiece : std::min<std::int64_t>(count, kCopyPiece));
    const std::int64_t got = from.Read(piece.data(), want);
    // Must come before the next test: end of file is success only when no count was asked for,
    // otherwise it means missing bytes.
    if (got == 0 && toEnd) break;
    if (got <= 0) return E_EREAD;
    if (to.Write(piece.data(), static_cast<std::uint32_t>(got)) != got) return E_EWRITE;
    if (!toEnd) count -= got;
  }
  return E_SUCCESS;
}

std::int64_t FileLength(const platform::WString& path) {
  platform::File file = platform::File::Open(path, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  // A negative result of Length() is passed on as it is.
  return file.IsOpen() ? file.Length() : -1;
}

}  // namespace jov
