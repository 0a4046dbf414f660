// Reading an archive's head and header text. An open archive is only a path
// and two counters: the file is opened once for the length of each call, and
// every read of that call goes through the one open file.
#include "plugin/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "codec/mem_access.h"
#include "plugin/archive_format.h"
#include "plugin/archive_frames.h"
#include "plugin/failure_reason.h"
#include "plugin/header_text.h"
#include "plugin/result_codes.h"

namespace jov {

Recognition Recognise(const platform::WString& path, platform::File& file) {
  file = platform::File::Open(path, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!file.IsOpen()) {
    if (file.Error() == platform::kErrorNotRegularFile) return Recognition::kNotAFile;
    // The open's "no such file" is the answer: a second look at the name
    // could find the archive another process has renamed there since, and
    // call a name that held nothing unreadable.
    if (platform::IsNoSuchFile(file.Error())) return Recognition::kAbsent;
    // Any other refusal: whether it is an archive cannot be told; saying it
    // is none would send the user looking in the wrong place.
    return platform::IsExistingFile(path) ? Recognition::kUnreadable : Recognition::kAbsent;
  }
  return ReadHead(file).magic ? Recognition::kArchive : Recognition::kOther;
}

Recognition Recognise(const platform::WString& path, int* openError) {
  platform::File file;
  const Recognition recognised = Recognise(path, file);
  if (!file.IsOpen() && openError != nullptr) *openError = file.Error();
  return recognised;
}

Head ReadHead(platform::File& file) {
  std::uint8_t bytes[kHeadBytes] = {};
  Head head;
  const std::int64_t got = file.Read(bytes, kHeadBytes);
  head.failed = got < 0;
  head.bytes = got < 0 ? 0 : static_cast<std::uint32_t>(got);
  head.magic = head.bytes >= sizeof kMagic && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
  head.textLength = static_cast<std::int16_t>(mem::ReadLe<2>(bytes + 8));
  return head;
}

bool HeadFits(std::int32_t headerlen, std::int64_t archiveBytes) {
  // A file shorter than the head fails here too: headerlen >= 0 puts the
  // payload at kHeadBytes or later.
  return headerlen >= 0 && archiveBytes >= std::int64_t{headerlen} + kHeadBytes;
}

bool ReadHeaderText(platform::File& file, std::uint32_t textBytes, std::string& recdata) {
  recdata.assign(std::size_t{textBytes} + 1, ' ');
  return file.Seek(kHeadBytes) && file.Read(recdata.data(), textBytes) >= 0;
}

bool ReadEntry(platform::File& file, ArchiveEntry& entry) {
  if (!file.Seek(0)) return false;
  const Head head = ReadHead(file);
  if (head.failed) return false;
  entry.headerlen = head.textLength;
  // A negative length (a damaged head) reads as an empty text.
  const std::uint32_t textBytes = entry.headerlen > 0 ? static_cast<std::uint32_t>(entry.headerlen) : 0;
  if (!ReadHeaderText(file, textBytes, entry.recdata)) return false;
  ParseHeaderText(entry);
  return true;
}

int NextEntry(ArchiveSession& s, platform::File& file) {
  if (s.nextpos > 0) {
    s.pos = 0;
    s.nextpos = 0;
    return E_END_ARCHIVE;
  }
  s.pos = s.nextpos;
  file = platform::File::Open(s.curfn, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!file.IsOpen()) return Failed(E_EOPEN, file.Error());
  if (!ReadEntry(file, s.entry)) return Failed(E_EREAD, file.Error());
  const std::int64_t archiveBytes = file.Length();
  if (archiveBytes < 0) return Failed(E_EREAD, file.Error());
  if (!HeadFits(s.entry.headerlen, archiveBytes)) return E_BAD_ARCHIVE;
  s.nextpos = s.pos + 1;
  return E_SUCCESS;
}

namespace {

constexpr std::int32_t kArchiveAttribute = 32;
constexpr std::int32_t kRegularFileMode = 0100000;

}  // namespace

EntrySizes ReadEntrySizes(const ArchiveEntry& entry, platform::File& file) {
  EntrySizes sizes;
  sizes.unpacked = static_cast<std::uint32_t>(entry.size);
  const std::int64_t archiveBytes = file.Length();
  if (!HeadFits(entry.headerlen, archiveBytes)) return sizes;
  const std::int64_t payloadStart = std::int64_t{entry.headerlen} + kHeadBytes;
  sizes.packed = static_cast<std::uint64_t>(archiveBytes - payloadStart);
  // Each frame costs at least its length word and covers at most one block.
  if (sizes.packed / kFrameLengthBytes * std::uint64_t{kBlockSize} < (std::uint64_t{1} << 32)) return sizes;

  ArchiveWindow window(file, archiveBytes);
  const FrameChain chain = WalkFrames(window, payloadStart, archiveBytes);
  if (chain.stop != ChainEnd::kAtLimit) return sizes;
  const std::uint64_t frames = chain.frames;
  if (frames == 0) return sizes;
  const std::uint64_t lowest = (frames - 1) * std::uint64_t{kBlockSize} + 1;
  const std::uint64_t candidate = lowest + static_cast<std::uint32_t>(static_cast<std::uint32_t>(entry.size) -
                                                                     static_cast<std::uint32_t>(lowest));
  if (candidate <= frames * std::uint64_t{kBlockSize}) sizes.unpacked = candidate;
  return sizes;
}

std::int32_t EntryAttributes(const ArchiveSession& s) {
  const std::int32_t bits = platform::PermissionBits(s.curfn);
  return bits < 0 ? kArchiveAttribute : kRegularFileMode | bits;
}

std::int32_t EntryTime(const ArchiveEntry& entry) {
#if defined(_WIN32)
  return entry.date;
#else
  // The field holds 32 bits: a date past 2038-01-19 03:14:07 UTC (an MS-DOS
  // date reaches 2107) shows as that last second, never wrapped round to a
  // date early in the last century. MS-DOS dates begin in 1980, so nothing
  // falls below the field's range.
  const std::int64_t unixTime = platform::UnixTimeOfLocalDosTime(entry.date).value_or(0);
  return static_cast<std::int32_t>(std::min<std::int64_t>(unixTime, std::numeric_limits<std::int32_t>::max()));
#endif
}

platform::WString ListedName(const ArchiveSession& session) {
  return platform::EntryFileName(EntryName(session.entry),
                                 platform::WithoutExtension(platform::FileNamePart(session.curfn)));
}

}  // namespace jov
