// u, t, l, r and c: the commands that read an archive. u unpacks its one
// entry into a folder (unless one is named, the current one on Linux and
// JOV's own on Windows), t checks archives
// without writing, l lists them as gzip -l does, r recovers what is
// undamaged, and c writes the entry to standard output.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
  // A folder named by another path (a link, "..") is still the same folder.
  const auto targetFolderId = platform::IdentityOf(platform::DirectoryPart(target));
  std::vector<WString> own = PluginPlaces();
  own.push_back(platform::ModulePath());
  for (const WString& path : own) {
    if (path == target) return true;
    const auto identity = platform::IdentityOf(path);
    if (targetId && identity && *identity == *targetId) return true;
    const auto folderId = platform::IdentityOf(platform::DirectoryPart(path));
    if (targetFolderId && folderId && *folderId == *targetFolderId &&
        platform::FileNamePart(path) == platform::FileNamePart(target)) {
      return true;
    }
  }
  return false;
}

// Where u and r write: the folder named; when none is, the current one on
// Linux (as unzip and tar write), JOV's own on Windows.
struct Destination {
  std::string folder;  // a full path, ending with a separator
  bool own = false;    // JOV's own folder: none was named
  std::string refusal;
};

// A named folder must be there: a missing one is never made, so a mistyped
// name cannot scatter files into a new folder. verb: "unpack", "recover".
Destination DestinationOf(const std::string& verb, const std::string& named) {
  Destination out;
#if defined(_WIN32)
  if (named.empty()) {
    out.folder = ProgramDirectory();
    out.own = true;
    return out;
  }
  const WString wide = Wide(named);
#else
  const WString wide = Wide(named.empty() ? std::string(".") : named);
#endif
  if (!platform::IsDirectory(wide)) {
    out.refusal = "cannot " + verb + " into " + Quoted(named) + ": " +
                  (platform::IdentityOf(wide) ? "not a folder" : "no such folder");
    return out;
  }
  WString full = platform::FullPath(wide);
  if (full.empty()) full = wide;
  if (full.back() != platform::kPathSeparator) full += platform::kPathSeparator;
  out.folder = Ansi(full);
  return out;
}

// The line for a folder that would not take a new file: JOV's own says so,
// and shows the form that names another.
std::string FolderRefusal(const std::string& verb, const Destination& to, int reason, const std::string& archive) {
  if (!to.own) return WithReason("cannot " + verb + " into " + Quoted(to.folder), ReasonText(reason));
  return WithReason("cannot " + verb + " into JOV's own folder " + Quoted(to.folder), ReasonText(reason)) +
         "; name a folder that can be written: JOV " + verb.substr(0, 1) + " " + Quoted(archive) + " Folder";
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
  int subject = FAILURE_SUBJECT_STEP;
  std::string entryName;
  std::string target;
  std::string refusal;
  std::uint64_t bytes = 0;  // the entry's size, as its header tells
  bool replaced = false;    // a file was there at target before
};

// Extracts the archive's one entry into targetDirectory. A stop during the
// extraction cancels it (E_EABORTED) and leaves Stopped() true.
// Whether the file at target may be replaced: with force, or when the user at
// a terminal answers y to the question, as gzip asks it. Anything else is no.
bool MayReplace(const std::string& shown, bool force) {
  if (force) return true;
  if (!platform::StandardInputIsTerminal() || !platform::StandardErrorIsTerminal()) return false;
  platform::WriteStandardError(Quoted(shown) + " exists; replace it? (y/N) ");
  const int first = std::getchar();
  for (int c = first; c != EOF && c != '\n'; c = std::getchar()) {
  }
  return first == 'y' || first == 'Y';
}

// shownDirectory: the folder as the user named it, empty for the current one.
Unpacked UnpackFirstEntry(const std::string& archive, std::string targetDirectory, bool force,
                          const std::string& shownDirectory) {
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
  const WString shownFolder = Wide(shownDirectory);
  const bool separated = shownFolder.empty() || shownFolder.back() == platform::kPathSeparator;
  const std::string shown = shownDirectory + (separated ? "" : Ansi(WString(1, platform::kPathSeparator))) + name;
  if (IsOwnFile(Wide(out.target))) {
    out.refusal = "cannot unpack " + Quoted(archive) + ": its file " + Quoted(name) + " would replace JOV's own " +
                  Quoted(out.target);
  } else if (platform::IdentityOf(Wide(out.target)).has_value() && !platform::IsDirectory(Wide(out.target)) &&
             !MayReplace(shown, force)) {
    // An edited file of the same name is the user's newer copy: it is kept
    // unless replacing it was asked for. (A folder there is never replaced;
    // the plug-in names it.)
    out.refusal = Quoted(shown) + " exists; not replaced (use -f to replace it)";
  } else {
    out.bytes = FullSize(header.UnpSize, header.UnpSizeHigh);
    out.replaced = platform::IdentityOf(Wide(out.target)).has_value();
    WatchedCall call(out.bytes);
    out.result = ProcessFile(handle, PK_EXTRACT, nullptr, out.target.data());
    out.reason = GetLastFailureReason();
    out.subject = GetLastFailureSubject();
    call.Finish(out.result == E_SUCCESS);
    if (out.result == E_SUCCESS) out.entryName = name;
  }
  CloseArchive(handle);
  return out;
}

}  // namespace

int UnpackCommand(const std::string& fileName, const std::string& folder, bool force) {
  Chatter("Unpacking...");
  const Destination to = DestinationOf("unpack", folder);
  if (!to.refusal.empty()) return Fail(to.refusal);
#if defined(_WIN32)
  // Windows keeps its rule: u replaces the file of the same name.
  force = true;
#endif
  const Unpacked unpacked = UnpackFirstEntry(fileName, to.folder, force, folder);
  if (!unpacked.refusal.empty()) return Fail(unpacked.refusal);
  // Stopped() tells of the extraction only: a watched call starts clear.
  if (Stopped()) {
    if (unpacked.result == E_SUCCESS) return Interrupted(Quoted(unpacked.entryName) + " was extracted all the same");
    return Interrupted("unpacking " + Quoted(fileName) + " stopped, nothing was changed");
  }
  // The new file is made in the folder beside its target, so a refusal to
  // create it is the folder's, unless a folder stands at the target itself.
  if (unpacked.result == E_ECREATE && !platform::IsDirectory(Wide(unpacked.target))) {
    return Fail(FolderRefusal("unpack", to, unpacked.reason, fileName));
  }
  if (unpacked.result == E_ECLOSE && unpacked.subject == FAILURE_SUBJECT_FOLDER_SYNC) {
    return Fail(NotOnDisk(unpacked.target, unpacked.reason));
  }
  if (unpacked.result != E_SUCCESS) {
    return Fail(UnpackFailure(unpacked.result, unpacked.reason, fileName, unpacked.target));
  }
  ResultLine(Ansi(platform::FileNamePart(Wide(fileName))) + ": " + Grouped(unpacked.bytes) + " bytes -> " +
             unpacked.target + (unpacked.replaced ? " (replaced)" : ""));
  return 0;
}

namespace {

// Tests one archive: its verdict on standard output, the reason of a failure
// on standard error. The exit code of a program that tested it alone.
int TestOne(const std::string& fileName) {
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
    if (!Quiet()) Line(Quoted(Shown(fileName)) + ": OK");
    return 0;
  }
  Line(Quoted(Shown(fileName)) + ": FAILED");
  return Fail(ReadFailure("test", result, reason, fileName));
}

}  // namespace

// t: decodes each entry and checks its CRC-32 and length; writes nothing.
// Every archive is tested, whatever the one before it was: a script that
// tests a folder's archives learns of each damaged one, and of no fewer.
int TestCommand(const std::vector<std::string>& archives) {
  Chatter("Testing...");
  std::size_t failed = 0;
  for (const std::string& archive : archives) {
    const int code = TestOne(archive);
    if (Stopped()) return code;
    if (code != 0) ++failed;
  }
  if (archives.size() > 1 && !Quiet()) {
    Line(std::to_string(archives.size()) + " archives: " + std::to_string(archives.size() - failed) + " OK, " +
         std::to_string(failed) + " FAILED");
  }
  return failed == 0 ? 0 : kExitFailure;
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

// The sizes and the ratio of the bytes saved, in l's columns.
std::string SizeColumns(std::uint64_t packed, std::uint64_t unpacked) {
  const double ratio = unpacked == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(unpacked));
  char text[64];
  std::snprintf(text, sizeof text, "%19llu %19llu %5.1f%%", static_cast<unsigned long long>(packed),
                static_cast<unsigned long long>(unpacked), ratio);
  return text;
}

}  // namespace

// l: each entry as gzip -l lists one: sizes in full, the ratio of the bytes
// saved, date, stored CRC-32 and name; the heading once, before the first
// entry listed, and for several archives a line of totals, as gzip -l ends.
// Every archive is tried; one that cannot be listed is named on standard
// error and makes the exit code 1.
int ListCommand(const std::vector<std::string>& archives) {
  bool headed = false;
  bool failed = false;
  std::uint64_t packedTotal = 0;
  std::uint64_t unpackedTotal = 0;
  for (const std::string& fileName : archives) {
    tHeaderDataEx header{};
    int result = E_SUCCESS;
    int reason = 0;
    HANDLE handle = OpenWithHeader(fileName, header, result, reason);
    if (handle == nullptr) {
      Fail(ReadFailure("list", result, reason, fileName));
      failed = true;
      continue;
    }
    CloseArchive(handle);
    const std::uint64_t packed = FullSize(header.PackSize, header.PackSizeHigh);
    const std::uint64_t unpacked = FullSize(header.UnpSize, header.UnpSizeHigh);
    packedTotal += packed;
    unpackedTotal += unpacked;
    char entry[160];
    std::snprintf(entry, sizeof entry, "%s  %-16s  %08x  ", SizeColumns(packed, unpacked).c_str(),
                  DateText(header.FileTime).c_str(), static_cast<unsigned>(header.FileCRC));
    if (!headed) Line("         compressed        uncompressed  ratio  date              crc32     name");
    headed = true;
    Line(entry + std::string(header.FileName));
  }
  if (archives.size() > 1) Line(SizeColumns(packedTotal, unpackedTotal) + std::string(30, ' ') + "(totals)");
  return failed ? kExitFailure : 0;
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
int RecoverCommand(const std::string& fileName, const std::string& folder) {
  Chatter("Recovering...");
  const Destination to = DestinationOf("recover", folder);
  if (!to.refusal.empty()) return Fail(to.refusal);
  WString archive = Wide(fileName);
  WString directory = Wide(to.folder);
  tRecoverInfo info{};
  int result = E_SUCCESS;
  int reason = 0;
  int subject = FAILURE_SUBJECT_STEP;
  {
    // The total comes with the recovery's first report: the archive's length.
    WatchedCall call(0);
    result = RecoverArchiveW(reinterpret_cast<WCHAR*>(archive.data()), reinterpret_cast<WCHAR*>(directory.data()),
                             &ReportLost, &ReportRecoveryProgress, nullptr, &info);
    reason = GetLastFailureReason();
    subject = GetLastFailureSubject();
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
  if (result == E_ECREATE) return Fail(FolderRefusal("recover", to, reason, fileName));
  if (result == E_ECLOSE && subject == FAILURE_SUBJECT_FOLDER_SYNC) return Fail(NotOnDisk(target, reason));
  // The archive named is not there (or a folder): the plug-in could not open it.
  if (result == E_EOPEN && !platform::IsExistingFile(archive)) {
    return Fail(WithReason("cannot recover " + Quoted(fileName), ReasonText(reason)));
  }
  if (result != E_SUCCESS) return Fail(ReadFailure("recover", result, reason, fileName));
  if (info.HeaderDamaged != 0) Report("the header text is damaged: the name is taken from the archive's, size and CRC-32 are unknown");
  if (info.Uncertain != 0) {
    Report("how many blocks were lost or repeated is an estimate: blocks after a damaged place may not sit at their "
           "original offsets");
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
  // A recovery never replaces a file: its name is always a new one.
  ResultLine(Ansi(platform::FileNamePart(archive)) + ": " + Grouped(info.BytesWritten - info.BytesLost) + " of " +
             Grouped(info.BytesWritten) + " bytes -> " + target);
  return whole ? 0 : kExitPartial;
}

namespace {

// Where c's bytes go: standard output, and why the last write failed.
struct StandardOutput {
  int error = 0;
};

int WCX_API WriteToStandardOutput(const void* data, int size, void* userData) {
  const auto bytes = static_cast<std::size_t>(size);
  if (std::fwrite(data, 1, bytes, stdout) == bytes) return 1;
  static_cast<StandardOutput*>(userData)->error = errno;
  return 0;
}

std::string WriteFailure(int error) {
  return "cannot write to standard output" + std::string(error != 0 ? ": " : "") + (error != 0 ? std::strerror(error) : "");
}

}  // namespace

// c: each entry's bytes to standard output as they are decoded, nothing
// else there. The CRC-32 and length are checked once the last byte is out,
// so a damaged archive is told on standard error and by the exit code: what
// came before is not the file. Every archive is tried but when standard
// output itself fails, which no later archive can mend.
int CatCommand(const std::vector<std::string>& archives, bool outputClosed) {
  // A closed standard output leads to the null device now (jov_main.cpp):
  // the bytes would vanish while c reported them written.
  if (outputClosed) return Fail(WriteFailure(EBADF));
  // Standard output opened on an archive (1<>a.jov, a hard link, another
  // path) would overwrite it with its own file while it is read. Any archive
  // named counts, not only the one being written: the bytes of the first
  // would overwrite the second before it is read. So nothing is written
  // unless none of them is standard output.
  if (const std::optional<platform::FileIdentity> output = platform::StandardOutputIdentity()) {
    bool same = false;
    for (const std::string& fileName : archives) {
      if (platform::IdentityOf(Wide(fileName)) != output) continue;
      Fail("cannot unpack " + Quoted(fileName) + ": input file is output file");
      same = true;
    }
    if (same) return kExitFailure;
  }
  bool failed = false;
  for (const std::string& fileName : archives) {
    tHeaderDataEx header{};
    int result = E_SUCCESS;
    int reason = 0;
    StandardOutput out;
    if (HANDLE handle = OpenWithHeader(fileName, header, result, reason)) {
      SetProcessDataProc(handle, &ReportProgress);
      {
        // No progress line: standard output may be the same terminal.
        WatchedCall call(FullSize(header.UnpSize, header.UnpSizeHigh), false);
        result = ProcessFileToProc(handle, &WriteToStandardOutput, &out);
        reason = GetLastFailureReason();
        call.Finish(result == E_SUCCESS);
      }
      CloseArchive(handle);
      if (std::fflush(stdout) != 0 && result == E_SUCCESS) {
        out.error = errno;
        result = E_EWRITE;
      }
      if (Stopped()) return Interrupted("writing " + Quoted(fileName) + " to standard output stopped");
    }
#if defined(_WIN32)
    // A reader that went away (more, ended early) leaves a closed pipe, which
    // the C runtime reports as EINVAL: JOV ends as SIGPIPE ends it elsewhere,
    // without a word on a failure that is none.
    if (result == E_EWRITE && (out.error == EPIPE || out.error == EINVAL)) return kExitFailure;
#endif
    if (result == E_EWRITE) return Fail(WriteFailure(out.error));
    if (result == E_BAD_ARCHIVE) {
      Fail("cannot unpack " + Quoted(fileName) + ": the archive is damaged; what was written to standard output is not its file");
      failed = true;
    } else if (result != E_SUCCESS) {
      Fail(ReadFailure("unpack", result, reason, fileName));
      failed = true;
    }
  }
  return failed ? kExitFailure : 0;
}

}  // namespace jov::console
