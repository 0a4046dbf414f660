// Reading an archive's head and header text. An open archive is only a path
// and two counters: the file is opened for the length of each call.
#include "plugin/archive_reader.h"

#include <cstring>

#include "blockstream/block_stream.h"
#include "plugin/archive_format.h"
#include "plugin/archive_frames.h"
#include "plugin/failure_reason.h"
#include "plugin/header_text.h"
#include "plugin/result_codes.h"

namespace jov {

std::uint32_t ReadUpTo(platform::File& file, char* into, std::uint32_t count) {
  const std::int64_t got = file.Read(into, count);
  return got < 0 ? 0 : static_cast<std::uint32_t>(got);
}

Recognition Recognise(const platform::WString& path, int* openError) {
  platform::File file = platform::File::Open(path, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!file.IsOpen()) {
    if (openError != nullptr) *openError = file.Error();
    if (file.Error() == platform::kErrorNotRegularFile) return Recognition::kNotAFile;
    // Whether it is an archive cannot be told; saying it is none would send
    // the user looking in the wrong place.
    return platform::IsExistingFile(path) ? Recognition::kUnreadable : Recognition::kOther;
  }
  char magic[sizeof kMagic] = {};
  return ReadUpTo(file, magic, sizeof magic) == sizeof magic && std::memcmp(magic, kMagic, sizeof magic) == 0
             ? Recognition::kArchive
             : Recognition::kOther;
}

int NextEntry(ArchiveState& s) {
  if (s.nextpos > 0) {
    s.pos = 0;
    s.nextpos = 0;
    return E_END_ARCHIVE;
  }
  s.pos = s.nextpos;
  platform::File file = platform::File::Open(s.curfn, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!file.IsOpen()) return Failed(E_EOPEN, file.Error());
  char head[kHeadBytes] = {};
  ReadUpTo(file, head, kHeadBytes);
  s.headerlen = static_cast<std::int16_t>(static_cast<std::uint8_t>(head[8]) |
                                          (static_cast<std::uint8_t>(head[9]) << 8));
  // A negative length (a damaged head) reads as an empty text; what is
  // missing from a truncated text stays spaces.
  const std::uint32_t textBytes = s.headerlen > 0 ? static_cast<std::uint32_t>(s.headerlen) : 0;
  s.recdata.assign(textBytes + 1, ' ');
  ReadUpTo(file, s.recdata.data(), textBytes);
  file.Close();
  ParseHeaderText(s);
  s.nextpos = s.pos + 1;
  return E_SUCCESS;
}

namespace {

constexpr std::int32_t kArchiveAttribute = 32;
constexpr std::int32_t kRegularFileMode = 0100000;

}  // namespace

EntrySizes ReadEntrySizes(const ArchiveState& s) {
  EntrySizes sizes;
  sizes.unpacked = static_cast<std::uint32_t>(s.size);
  platform::File file = platform::File::Open(s.curfn, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  const std::int64_t archiveBytes = file.IsOpen() ? file.Length() : -1;
  const std::int64_t payloadStart = std::int64_t{s.headerlen} + kHeadBytes;
  if (s.headerlen < 0 || archiveBytes < payloadStart) return sizes;
  sizes.packed = static_cast<std::uint64_t>(archiveBytes - payloadStart);
  // Each frame costs at least its length word and covers at most one block.
  if (sizes.packed / kFrameLengthBytes * std::uint64_t{kBlockSize} < (std::uint64_t{1} << 32)) return sizes;

  ArchiveWindow window(file, archiveBytes);
  const FrameChain chain = WalkFrames(window, payloadStart, archiveBytes);
  if (chain.stop != ChainEnd::kAtLimit) return sizes;
  const std::uint64_t frames = chain.frames;
  if (frames == 0) return sizes;
  const std::uint64_t lowest = (frames - 1) * std::uint64_t{kBlockSize} + 1;
  const std::uint64_t candidate = lowest + static_cast<std::uint32_t>(static_cast<std::uint32_t>(s.size) -
                                                                     static_cast<std::uint32_t>(lowest));
  if (candidate <= frames * std::uint64_t{kBlockSize}) sizes.unpacked = candidate;
  return sizes;
}

std::int32_t EntryAttributes(const ArchiveState& s) {
  const std::int32_t bits = platform::PermissionBits(s.curfn);
  return bits < 0 ? kArchiveAttribute : kRegularFileMode | bits;
}

std::int32_t EntryTime(const ArchiveState& s) {
#if defined(_WIN32)
  return s.date;
#else
  // Hosts read a 32-bit field: dates past 2038 wrap, as they do for them.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(platform::UnixTimeOfLocalDosTime(s.date).value_or(0)));
#endif
}

}  // namespace jov
