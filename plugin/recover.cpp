// RecoverArchive: the damaged archive's head and header text read as far as
// they hold, the payload handed to PayloadRecovery (payload_recovery.h), and
// the recovered file made, named and put on disk.
#include "plugin/recover.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "plugin/archive_entry.h"
#include "plugin/archive_format.h"
#include "plugin/archive_reader.h"
#include "plugin/failure_reason.h"
#include "plugin/header_text.h"
#include "plugin/payload_recovery.h"
#include "plugin/pending_file.h"
#include "plugin/result_codes.h"

namespace jov {

namespace {

// What the recovered file's name gets for its n-th try: ".recovered", then
// ".N.recovered".
platform::WString RecoveredSuffix(int n) {
  platform::WString suffix;
  if (n != 0) suffix.append(u".").append(platform::Widen(std::to_string(n)));
  return suffix.append(u".recovered");
}

// The room the entry's name leaves for its suffix, so that whichever one
// RecoveredName gives, the file system accepts the name. It is that of the
// longest number an int holds, more than kRecoveredNameTries needs, so that
// names shorten as they always have.
const std::size_t kRecoveredSuffixRoom = RecoveredSuffix(std::numeric_limits<int>::max()).size();

// The name the recovered file tries n-th (PendingFile::CommitBeside): name +
// ".recovered", then name + ".N.recovered"; nothing past kRecoveredNameTries,
// so a folder where every name is taken ends the tries instead of keeping
// them busy for hours.
std::optional<platform::WString> RecoveredName(const platform::WString& name, int n) {
  if (n >= kRecoveredNameTries) return std::nullopt;
  return name + RecoveredSuffix(n);
}

}  // namespace

int RecoverArchive(const platform::WString& archivePath, const platform::WString& targetDirectory,
                   RecoverySink& sink, RecoveryReport& report) {
  report = RecoveryReport{};
  platform::File archive = platform::File::Open(archivePath, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!archive.IsOpen()) return Failed(E_EOPEN, archive.Error());
  const std::int64_t length = archive.Length();
  if (length < 0) return Failed(E_EREAD, archive.Error());

  // A read that fails tells nothing of the archive: taken for damage, it
  // would name the recovered file after the archive and leave its size and
  // CRC-32 unknown, for a head and text that may be whole.
  const Head head = ReadHead(archive);
  if (head.failed) return Failed(E_EREAD, archive.Error());
  const bool magic = head.magic;
  const std::int16_t headerlen = head.textLength;
  std::int64_t payloadStart = std::int64_t{kHeadBytes} + headerlen;
  const bool lengthPlausible = head.bytes == kHeadBytes && headerlen >= 0 && payloadStart <= length;
  ArchiveEntry entry;
  bool textUnread = false;
  auto readHeaderText = [&](std::int64_t textBytes) {
    entry = ArchiveEntry{};
    if (!ReadHeaderText(archive, static_cast<std::uint32_t>(textBytes), entry.recdata)) {
      textUnread = true;
      return false;
    }
    // No item of a sound text holds a zero byte (names are C strings); a text
    // that does was damaged, the commonest way (zeros), and a number in it
    // may have been cut short where it still parses.
    const auto textEnd = entry.recdata.begin() + textBytes;
    if (std::find(entry.recdata.begin(), textEnd, '\0') != textEnd) return false;
    ParseHeaderText(entry);
    return entry.checkable;
  };
  bool headerSound = magic && lengthPlausible && readHeaderText(headerlen);
  if (textUnread) return Failed(E_EREAD, archive.Error());

  PayloadRecovery recovery(archive, length, sink, report);
  if (headerSound) recovery.KnowSize(static_cast<std::uint32_t>(entry.size), static_cast<std::uint32_t>(entry.crc32));
  const std::int64_t first = recovery.Locate(payloadStart, headerSound);
  if (recovery.cancelled()) return E_EABORTED;
  // A damaged head whose header text is whole: the text is all that lies
  // between the head and the first frame, and tells name, size and CRC-32.
  // Two faults would be needed for a sound text to sit right before a frame
  // and yet not be the archive's own.
  if (!headerSound && first > std::int64_t{kHeadBytes} && first - kHeadBytes <= std::int64_t{kMaxHeaderText} &&
      readHeaderText(first - kHeadBytes)) {
    headerSound = true;
    payloadStart = first;
    recovery.KnowSize(static_cast<std::uint32_t>(entry.size), static_cast<std::uint32_t>(entry.crc32));
  }
  if (textUnread) return Failed(E_EREAD, archive.Error());
  report.headerDamaged = !headerSound;
  // Only what follows the header text's end, when the head still tells it,
  // can be lost payload. A damaged head that puts the payload after the
  // first frame tells nothing (bytes deleted before it, say): all past the
  // head may have been payload.
  const bool startTold = headerSound || (lengthPlausible && first >= payloadStart);
  const std::int64_t statedStart = startTold ? payloadStart : -1;

  const platform::WString fallback = platform::WithoutExtension(platform::FileNamePart(archivePath));
  const platform::WString name = platform::EntryFileName(headerSound ? EntryName(entry) : u"", fallback,
                                                           platform::kWindowsNameRules, kRecoveredSuffixRoom);
  platform::WString directory = targetDirectory;
  if (directory.empty() || directory.back() != platform::kPathSeparator) directory += platform::kPathSeparator;

  // Made, named and, on any failure, removed in the folder opened here, even
  // if its path leads elsewhere by then; every return before the commit
  // removes it.
  PendingFile pending;
  if (const int created = pending.Create(directory + name); created != E_SUCCESS) return created;
  platform::File& out = pending.file();

  const bool written = first < 0 || recovery.Run(out, first, statedStart);
  if (recovery.cancelled()) return E_EABORTED;
  if (recovery.readFailed() && report.blocksFound == 0) return Failed(E_EREAD, archive.Error());
  if (!written) return Failed(E_EWRITE, out.Error());
  // A sound archive of an empty file has no frame at all: its empty file,
  // whose CRC-32 is zero, is all there is to recover.
  const bool empty = headerSound && entry.size == 0 && entry.crc32 == 0 && report.blocksFound == 0 &&
                     recovery.placed() == 0;
  if (report.blocksFound == 0 && !empty) return magic ? E_BAD_ARCHIVE : E_UNKNOWN_FORMAT;
  report.blocksTotal = recovery.placed();
  bool matches = false;
  if (headerSound) {
    // The CRC-32 judges the whole, not the stored size: a short last block
    // that ends the archive is kept whatever the size says.
    matches = report.bytesLost == 0 && recovery.crc() == static_cast<std::uint32_t>(entry.crc32);
    report.crc = matches ? CrcVerdict::kMatches : CrcVerdict::kDiffers;
  }
  // An estimate of no blocks leaves no lost run behind, yet the offsets after
  // it are only as sure as the estimate, unless the CRC-32 confirms them.
  report.uncertain = report.uncertain || (recovery.estimated() && !matches);
  // The file is the caller's, like an extracted one: only the permission
  // bits of the archive travel, never its owner or group.
  if (const auto access = archive.Access()) out.SetPermissions(access->mode);
  if (headerSound) out.SetLastWriteDosTime(entry.date);
  // On disk before it is reported, as the damaged archive may be thrown
  // away on the strength of the report; and under the first free name, as
  // nothing existing is ever replaced.
  platform::WString taken;
  const int committed = pending.CommitBeside([&](int n) { return RecoveredName(name, n); }, taken);
  if (!taken.empty()) report.target = directory + taken;
  return committed;
}

}  // namespace jov
