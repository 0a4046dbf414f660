// u, t, l and r: the commands that read an archive. u unpacks its one entry
// into JOV's own folder, t checks it without writing, l lists it as gzip -l
// does, and r recovers what is undamaged.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/failure_text.h"
#include "console/watched_call.h"
#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"

namespace jov::console {

namespace {

using platform::WString;

constexpr int kOpenForExtraction = PK_OM_EXTRACT;

// Whether target is one of JOV's own files: the program, or the plug-in it
// runs with, by identity whatever the name (a hard link too); or a place JOV
// looks for its plug-in, even an empty one, since a file unpacked there would
// be the plug-in of every later JOV (u writes into the program's folder, the
// first place JOV looks).
bool IsOwnFile(const WString& target) {
  const auto targetId = platform::IdentityOf(target);
  std::vector<WString> own = PluginPlaces();
  own.push_back(platform::ModulePath());
  for (const WString& path : own) {
    if (path == target) return true;
    const auto identity = platform::IdentityOf(path);
    if (targetId && identity && *identity == *targetId) return true;
  }
  return false;
}

// Opens archive and reads its header record with the full sizes. Returns the
// handle, or null with code and the plug-in's reason set (the archive is then
// closed).
HANDLE OpenWithHeader(const std::string& archive, tHeaderDataEx& header, int& code, int& reason) {
  tOpenArchiveData open{};
  std::string archiveName = archive;
  open.ArcName = archiveName.data();
  open.OpenMode = kOpenForExtraction;
  HANDLE handle = OpenArchive(&open);
  if (handle == nullptr) {
    code = open.OpenResult != 0 ? open.OpenResult : E_UNKNOWN_FORMAT;
    reason = GetLastFailureReason();
    return nullptr;
  }
  header = tHeaderDataEx{};
  code = ReadHeaderEx(handle, &header);
  if (code != E_SUCCESS) {
    reason = GetLastFailureReason();
    CloseArchive(handle);
    return nullptr;
  }
  header.FileName[sizeof header.FileName - 1] = '\0';
  return handle;
}

// What UnpackFirstEntry did: the interface code, the entry's name and the
// file it was meant for, or a refusal made before anything was done.
struct Unpacked {
  int result = E_SUCCESS;
  int reason = 0;  // the plug-in's, for a failed result
  std::string entryName;
  std::string target;
  std::string refusal;
};

// Extracts the archive's one entry into targetDirectory. A stop during the
// extraction cancels it (E_EABORTED) and leaves Stopped() true.
Unpacked UnpackFirstEntry(const std::string& archive, std::string targetDirectory) {
  Unpacked out;
  // The 64-bit size, which the progress of the extraction counts towards:
  // the plug-in reports the bytes it has unpacked.
  tHeaderDataEx header;
  HANDLE handle = OpenWithHeader(archive, header, out.result, out.reason);
  if (handle == nullptr) return out;
  SetProcessDataProc(handle, &ReportProgress);
  // One plain name that stays in any folder: the plug-in lists no other.
  const std::string name = header.FileName;
  if (targetDirectory.empty() || Wide(targetDirectory).back() != platform::kPathSeparator) {
    targetDirectory += Ansi(WString(1, platform::kPathSeparator));
  }
  // The plug-in replaces an existing file only once the new one has passed
  // its check, so nothing is deleted here.
  out.target = targetDirectory + name;
  if (IsOwnFile(Wide(out.target))) {
    out.refusal = "cannot unpack " + Quoted(archive) + ": its file " + Quoted(name) + " would replace JOV's own " +
                  Quoted(out.target);
  } else {
    WatchedCall call(FullSize(header.UnpSize, header.UnpSizeHigh));
    out.result = ProcessFile(handle, PK_EXTRACT, nullptr, out.target.data());
    out.reason = GetLastFailureReason();
    call.Finish(out.result == E_SUCCESS);
    if (out.result == E_SUCCESS) out.entryName = name;
  }
  CloseArchive(handle);
  return out;
}

}  // namespace

int UnpackCommand(const std::string& fileName) {
  Line("Unpacking...");
  const Unpacked unpacked = UnpackFirstEntry(fileName, ProgramDirectory());
  if (!unpacked.refusal.empty()) return Fail(unpacked.refusal);
  // Stopped() tells of the extraction only: a watched call starts clear.
  if (Stopped()) {
    if (unpacked.result == E_SUCCESS) return Interrupted(Quoted(unpacked.entryName) + " was extracted all the same");
    return Interrupted("unpacking " + Quoted(fileName) + " stopped, nothing was changed");
  }
  if (unpacked.result != E_SUCCESS) {
    return Fail(UnpackFailure(unpacked.result, unpacked.reason, fileName, unpacked.target));
  }
  return 0;
}

// t: decodes the entry and checks its CRC-32 and length; writes nothing.
int TestCommand(const std::string& fileName) {
  Line("Testing...");
  tHeaderDataEx header{};
  int result = E_SUCCESS;
  int reason = 0;
  if (HANDLE handle = OpenWithHeader(fileName, header, result, reason)) {
    SetProcessDataProc(handle, &ReportProgress);
    {
      WatchedCall call(FullSize(header.UnpSize, header.UnpSizeHigh));
      result = ProcessFile(handle, PK_TEST, nullptr, nullptr);
      reason = GetLastFailureReason();
      call.Finish(result == E_SUCCESS);
    }
    CloseArchive(handle);
    if (Stopped()) return Interrupted("testing " + Quoted(fileName) + " stopped");
  }
  if (result == E_SUCCESS) {
    Line(Quoted(fileName) + ": OK");
    return 0;
  }
  Line(Quoted(fileName) + ": FAILED");
  return Fail(ReadFailure("test", result, reason, fileName));
}

namespace {

// The entry's date as the header record gives it: a Unix time on POSIX, the
// MS-DOS date-time on Windows; "-" when it is none.
std::string DateText(int fileTime) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
#if defined(_WIN32)
  const std::optional<platform::DosFields> dos = platform::DecodeDosTime(fileTime);
  if (!dos) return "-";
  year = dos->year;
  month = dos->month;
  day = dos->day;
  hour = dos->hour;
  minute = dos->minute;
#else
  if (fileTime == 0) return "-";
  const std::time_t when = static_cast<std::time_t>(static_cast<std::uint32_t>(fileTime));
  std::tm fields{};
  if (localtime_r(&when, &fields) == nullptr) return "-";
  year = fields.tm_year + 1900;
  month = fields.tm_mon + 1;
  day = fields.tm_mday;
  hour = fields.tm_hour;
  minute = fields.tm_min;
#endif
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
  return text;
}

}  // namespace

// l: the entry as gzip -l lists one: sizes in full, the ratio of the bytes
// saved, date, stored CRC-32 and name.
int ListCommand(const std::string& fileName) {
  tHeaderDataEx header{};
  int result = E_SUCCESS;
  int reason = 0;
  HANDLE handle = OpenWithHeader(fileName, header, result, reason);
  if (handle == nullptr) return Fail(ReadFailure("list", result, reason, fileName));
  CloseArchive(handle);
  const std::uint64_t packed = FullSize(header.PackSize, header.PackSizeHigh);
  const std::uint64_t unpacked = FullSize(header.UnpSize, header.UnpSizeHigh);
  const double ratio = unpacked == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(unpacked));
  char entry[160];
  std::snprintf(entry, sizeof entry, "%19llu %19llu %5.1f%%  %-16s  %08x  ", static_cast<unsigned long long>(packed),
                static_cast<unsigned long long>(unpacked), ratio, DateText(header.FileTime).c_str(),
                static_cast<unsigned>(header.FileCRC));
  Line("         compressed        uncompressed  ratio  date              crc32     name");
  Line(entry + std::string(header.FileName));
  return 0;
}

namespace {

// Each lost run is reported as it is found, above the progress line, so a
// long recovery shows its damage as it goes and keeps no list of it.
void WCX_API ReportLost(std::uint64_t offset, std::uint64_t length, int flags, void* /*userData*/) {
  std::string text = "lost bytes " + std::to_string(offset);
  if ((flags & RECOVER_END_UNKNOWN) != 0) {
    text += " to the end (its length is unknown)";
  } else {
    text += " to " + std::to_string(offset + length - 1) + " (" + std::to_string(length) + " bytes)";
  }
  if ((flags & RECOVER_UNCERTAIN) != 0) text += ", an estimate";
  ClearProgressLine();
  Report(text);
}

}  // namespace

// r: recovers what is undamaged into the folder u unpacks into. Exit 0 when
// everything came back, the CRC-32 matches and no count is an estimate, 2
// when part did, 1 when nothing did.
int RecoverCommand(const std::string& fileName) {
  Line("Recovering...");
  WString archive = Wide(fileName);
  WString directory = Wide(ProgramDirectory());
  tRecoverInfo info{};
  int result = E_SUCCESS;
  int reason = 0;
  {
    // The total comes with the recovery's first report: the archive's length.
    WatchedCall call(0);
    result = RecoverArchiveW(reinterpret_cast<WCHAR*>(archive.data()), reinterpret_cast<WCHAR*>(directory.data()),
                             &ReportLost, &ReportRecoveryProgress, nullptr, &info);
    reason = GetLastFailureReason();
    call.Finish(result == E_SUCCESS);
  }
  const std::string target = Ansi(WString(reinterpret_cast<const char16_t*>(info.FileName)));
  // Stopped() tells of the recovery only: a watched call starts clear.
  if (Stopped()) {
    if (result == E_SUCCESS) return Interrupted(Quoted(target) + " was recovered all the same");
    return Interrupted("recovering " + Quoted(fileName) + " stopped, nothing was changed");
  }
  if (result == E_BAD_ARCHIVE) return Fail("nothing could be recovered from " + Quoted(fileName) + ": no block decodes");
  if (result == E_UNKNOWN_FORMAT) return Fail("nothing could be recovered from " + Quoted(fileName) + ": not a JOV archive");
  if (result == E_ECREATE) {
    return Fail(WithReason("cannot create a file in " + Quoted(ProgramDirectory()), ReasonText(reason)));
  }
  // The archive named is not there (or a folder): the plug-in could not open it.
  if (result == E_EOPEN && !platform::IsExistingFile(archive)) {
    return Fail(WithReason("cannot recover " + Quoted(fileName), ReasonText(reason)));
  }
  if (result != E_SUCCESS) return Fail(ReadFailure("recover", result, reason, fileName));
  if (info.HeaderDamaged != 0) Report("the header text is damaged: the name is taken from the archive's, size and CRC-32 are unknown");
  if (info.Uncertain != 0) {
    Report("how many blocks were lost is an estimate: blocks after a damaged place may not sit at their original offsets");
  }
  Report("recovered " + std::to_string(info.BlocksFound) + " of " + std::to_string(info.BlocksTotal) + " blocks (" +
         std::to_string(info.BytesWritten - info.BytesLost) + " of " + std::to_string(info.BytesWritten) +
         " bytes) into " + Quoted(target));
  switch (info.CrcState) {
    case RECOVER_CRC_MATCHES: Report("CRC-32 matches"); break;
    case RECOVER_CRC_DIFFERS: Report("CRC-32 does not match"); break;
    default: Report("CRC-32 cannot be checked"); break;
  }
  const bool whole = info.BlocksFound == info.BlocksTotal && info.CrcState == RECOVER_CRC_MATCHES && info.Uncertain == 0;
  return whole ? 0 : kExitPartial;
}

}  // namespace jov::console
