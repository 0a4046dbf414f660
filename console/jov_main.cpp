// JOV: packs one file into a JOV archive or unpacks one, from the command
// line, through the exports of the plug-in library it is linked against; it
// also tests and lists an archive and recovers what is left of a damaged one.
//
// Standard output carries the banner, one progress word and the usage screen,
// nothing else. Failures are named on standard error, one line each with the
// file and the system's reason, and end the program with exit code 1 (2 for a
// command it does not know). On a terminal, standard error also shows a
// progress line while a file is packed or unpacked; Ctrl-C, SIGTERM and SIGHUP
// (on Windows the console's close, log-off and shut-down too) then cancel the
// work cleanly instead of killing the program.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "console/progress_line.h"
#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"

namespace {

using jov::platform::WString;
namespace platform = jov::platform;
namespace console = jov::console;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
#if defined(_WIN32)
// STATUS_CONTROL_C_EXIT, the code a console program ends with when Ctrl-C
// kills it, so a batch file sees a cancelled JOV as it sees any program
// stopped by Ctrl-C.
int ExitStopped(int /*signal*/) { return static_cast<int>(0xC000013Au); }
#else
// 128 + the signal, what shells report for a program that signal ended, so
// scripts see the same code whether JOV stopped cleanly or was killed.
int ExitStopped(int signal) { return 128 + signal; }
#endif
constexpr int kOpenForExtraction = PK_OM_EXTRACT;

// The signal that stopped the call in flight, 0 while none did. Set by the
// interrupt handler, which runs in a signal handler or on the console's
// control thread, so it may touch nothing else.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
void OnInterrupt(int signal) {
  int none = 0;
  gStopSignal.compare_exchange_strong(none, signal);
}
bool Stopped() { return gStopSignal.load() != 0; }

// The progress line of the call in flight, when standard error is a terminal.
// The plug-in calls back on the calling thread only, so no lock guards it.
console::ProgressLine* gProgressLine = nullptr;

// Counts the plug-in's progress and answers 0, which cancels the call, once
// Ctrl-C was pressed.
int WCX_API ReportProgress(char* /*fileName*/, int size) {
  if (gProgressLine != nullptr && size > 0) gProgressLine->Add(static_cast<std::uint64_t>(size));
  return Stopped() ? 0 : 1;
}

// Registers the progress callback before anything can pack.
const bool gProgressSet = [] {
  SetProcessDataProc(nullptr, &ReportProgress);
  return true;
}();

// Spans one pack or unpack call: a stop (Ctrl-C, SIGTERM, SIGHUP) sets a flag
// instead of killing the program, so the plug-in gets to remove what it made,
// and a terminal sees the progress. Outside such calls a stop acts as usual:
// there is nothing to undo.
class WatchedCall {
 public:
  explicit WatchedCall(std::uint64_t totalBytes) {
    gStopSignal.store(0);
    if (platform::StandardErrorIsTerminal()) {
      line_ = std::make_unique<console::ProgressLine>(totalBytes, &platform::WriteStandardError);
      gProgressLine = line_.get();
    }
    platform::InstallInterruptHandler(&OnInterrupt);
  }
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;
  ~WatchedCall() { Finish(false); }

  // Restores the stops' usual effect and wipes the progress line, so a
  // message can follow. True when a stop came during the call.
  bool Finish(bool completed) {
    if (finished_) return Stopped();
    finished_ = true;
    platform::InstallInterruptHandler(nullptr);
    if (line_ != nullptr) {
      gProgressLine = nullptr;
      line_->Finish(completed);
    }
    return Stopped();
  }

 private:
  std::unique_ptr<console::ProgressLine> line_;
  bool finished_ = false;
};

void Line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

int Fail(const std::string& text) {
  std::fputs(("JOV: " + text + "\r\n").c_str(), stderr);
  std::fflush(stderr);
  return kExitFailure;
}

std::string Ansi(const WString& text) { return platform::WideToAnsi(text); }
WString Wide(const std::string& text) { return platform::AnsiToWide(text); }

// The extension begins at the last '.' of the file-name part, unless that
// dot is its first character (".bashrc" has none); it is replaced by ".jov",
// or ".jov" is appended when there is none.
std::string WithJovExtension(const std::string& path) {
  const WString wide = Wide(path);
  return Ansi(platform::DirectoryPart(wide) + platform::WithoutExtension(platform::FileNamePart(wide)) + u".jov");
}

std::string ProgramDirectory() { return Ansi(platform::DirectoryPart(platform::ModulePath())); }

// The length of the file at path, or 0 when it cannot be had: the total of a
// progress line, which then shows its bytes without a true percent.
std::uint64_t FileLength(const std::string& path) {
  platform::File file = platform::File::Open(Wide(path), platform::Mode::kOpenRead, platform::Share::kReadWrite);
  const std::int64_t length = file.IsOpen() ? file.Length() : -1;
  return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

int Interrupted(const std::string& what) {
  Fail("interrupted: " + what);
  return ExitStopped(gStopSignal.load());
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }
std::string WithReason(const std::string& text, const std::string& reason) {
  return reason.empty() ? text : text + ": " + reason;
}

// The plug-in answers with interface codes only; the system's own reason is
// had by trying the same step again, without changing anything.

// Why path cannot be opened for reading, or empty when it now can.
std::string OpenReason(const std::string& path) {
  const platform::File file = platform::File::Open(Wide(path), platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (file.IsOpen()) return {};
  if (file.Error() == platform::kErrorNotRegularFile) return "not a regular file";
  return platform::ErrorText(file.Error());
}

// Why no file can be put at path: its folder takes no new file, or the file
// there cannot be replaced (held by another program, a folder).
std::string CreateReason(const std::string& path) {
  const WString full = platform::FullPath(Wide(path));
  WString probePath;
  platform::File probe = platform::File::CreateUnique(platform::DirectoryPart(full), u".jov-", u".tmp", probePath);
  if (!probe.IsOpen()) return platform::ErrorText(probe.Error());
  probe.Close();
  platform::RemoveFile(probePath);
  if (!platform::IdentityOf(full)) return {};
  const platform::File held = platform::File::Open(full, platform::Mode::kOpenRead, platform::Share::kExclusive);
  return held.IsOpen() ? std::string() : platform::ErrorText(held.Error());
}

std::string ErrorName(int code) {
  switch (code) {
    case E_BAD_ARCHIVE: return "the archive is damaged";
    case E_UNKNOWN_FORMAT: return "not a JOV archive";
    case E_EOPEN: return "a file could not be opened";
    case E_ECREATE: return "a file could not be created";
    case E_EREAD: return "a read failed, or the file changed while it was read";
    case E_EWRITE: return "a write failed (disk full?)";
    case E_NO_FILES: return "no file to pack";
    case E_NO_MEMORY: return "out of memory";
    case E_EABORTED: return "cancelled";
    default: return "error " + std::to_string(code);
  }
}

// The line for a packing of source into archive that failed with code.
std::string PackFailure(int code, const std::string& source, const std::string& archive) {
  switch (code) {
    case E_EOPEN:
    case E_NO_FILES: return WithReason("cannot open " + Quoted(source), OpenReason(source));
    case E_ECREATE: return WithReason("cannot create " + Quoted(archive), CreateReason(archive));
    case E_EREAD: return "cannot read " + Quoted(source) + ": " + ErrorName(code);
    case E_EWRITE: return "cannot write " + Quoted(archive) + ": " + ErrorName(code);
    default: return "packing " + Quoted(source) + " failed: " + ErrorName(code);
  }
}

// The line for an unpacking of archive into target that failed with code.
std::string UnpackFailure(int code, const std::string& archive, const std::string& target) {
  switch (code) {
    case E_EOPEN: return WithReason("cannot open " + Quoted(archive), OpenReason(archive));
    case E_ECREATE: return WithReason("cannot create " + Quoted(target), CreateReason(target));
    case E_EWRITE: return "cannot write " + Quoted(target) + ": " + ErrorName(code);
    case E_EREAD: return "cannot read " + Quoted(archive) + ": " + ErrorName(code);
    default: return "cannot unpack " + Quoted(archive) + ": " + ErrorName(code);
  }
}

// An existing file at the archive's name is replaced only when it is the
// archive of this very source (packed again after a change): never a file of
// another kind, never the archive of another file ("report.txt" and
// "report.md" both map to "report.jov"), so that 'd' can never delete the only
// copy of a file. Returns the refusal, or empty when packing may go on.
std::string ReplaceRefusal(const std::string& archive, const std::string& source) {
  if (!platform::IdentityOf(Wide(archive))) return {};
  std::string name = archive;
  tOpenArchiveData open{};
  open.ArcName = name.data();
  open.OpenMode = PK_OM_LIST;
  const HANDLE handle = OpenArchive(&open);
  if (handle == nullptr) {
    if (open.OpenResult == E_EOPEN) return WithReason("cannot open " + Quoted(archive), OpenReason(archive));
    return "cannot pack " + Quoted(source) + ": " + Quoted(archive) + " exists and is not a JOV archive";
  }
  tHeaderData header{};
  const int read = ReadHeader(handle, &header);
  CloseArchive(handle);
  if (read != E_SUCCESS) return WithReason("cannot open " + Quoted(archive), OpenReason(archive));
  header.FileName[sizeof header.FileName - 1] = '\0';
  const WString archiveName = platform::FileNamePart(Wide(archive));
  const std::string own = Ansi(platform::EntryFileName(platform::FileNamePart(Wide(source)),
                                                       platform::WithoutExtension(archiveName)));
  if (own == header.FileName) return {};
  return "cannot pack " + Quoted(source) + ": " + Quoted(archive) + " holds another file, " +
         Quoted(header.FileName);
}

int PackCommand(const std::string& fileName, bool deleteAfter) {
  Line("Packing...");
  if (fileName.empty()) return Fail("no file to pack: no file name given");
  const std::string directory = Ansi(platform::DirectoryPart(Wide(fileName)));
  std::string archive = WithJovExtension(fileName);
  std::string sourceDirectory;
  std::string addList;
  std::string packedFile;
  if (!directory.empty()) {
    if (!platform::IsExistingFile(Wide(fileName))) {
      return Fail(WithReason("cannot pack " + Quoted(fileName), OpenReason(fileName)));
    }
    sourceDirectory = directory;
    addList = Ansi(platform::FileNamePart(Wide(fileName)));
    packedFile = fileName;
  } else {
    // A bare name is packed from the program's own directory; the archive
    // lands in the current directory.
    sourceDirectory = ProgramDirectory();
    addList = fileName;
    packedFile = sourceDirectory + fileName;
  }
  const auto sourceId = platform::IdentityOf(Wide(packedFile));
  if (sourceId && platform::IdentityOf(Wide(archive)) == sourceId) {
    return Fail("cannot pack " + Quoted(fileName) + ": the archive " + Quoted(archive) + " would replace the file itself");
  }
  if (const std::string refusal = ReplaceRefusal(archive, packedFile); !refusal.empty()) return Fail(refusal);
  addList.append(2, '\0');
  int result = E_SUCCESS;
  {
    WatchedCall call(FileLength(packedFile));
    // The plug-in deletes the source for d, and only the file it packed,
    // unchanged, once the archive is complete and in place.
    result = PackFiles(archive.data(), nullptr, sourceDirectory.data(), addList.data(),
                       deleteAfter ? PK_PACK_MOVE_FILES : 0);
    if (call.Finish(result == E_SUCCESS || result == E_ECLOSE)) {
      // A stop that came after the last block finds the archive complete.
      if (result == E_SUCCESS || result == E_ECLOSE) {
        const bool kept = platform::IsExistingFile(Wide(packedFile));
        return Interrupted(Quoted(archive) + " is complete, " + Quoted(packedFile) + (kept ? " was kept" : " was deleted"));
      }
      return Interrupted("packing " + Quoted(fileName) + " stopped, nothing was changed");
    }
  }
  if (result == E_ECLOSE) {
    return Fail("packed into " + Quoted(archive) + ", but could not delete " + Quoted(packedFile) +
                " (it changed while it was packed, or it cannot be deleted)");
  }
  if (result != E_SUCCESS) return Fail(PackFailure(result, packedFile, archive));
  return 0;
}

// A 64-bit size from the two halves ReadHeaderEx reports.
std::uint64_t FullSize(unsigned int low, unsigned int high) { return std::uint64_t{high} << 32 | low; }

// JOV's own files: the program and the plug-in it runs with, which the loader
// found beside it. An entry of either's name must not replace them.
std::vector<platform::FileIdentity> OwnFiles() {
  std::vector<platform::FileIdentity> own;
  const WString program = platform::ModulePath();
  for (const WString& path : {program, platform::DirectoryPart(program) + platform::Widen(JOV_PLUGIN_FILE_NAME)}) {
    if (const auto identity = platform::IdentityOf(path)) own.push_back(*identity);
  }
  return own;
}

// Opens archive and reads its header record with the full sizes. Returns the
// handle, or null with code set (the archive is then closed).
HANDLE OpenWithHeader(const std::string& archive, tHeaderDataEx& header, int& code) {
  tOpenArchiveData open{};
  std::string archiveName = archive;
  open.ArcName = archiveName.data();
  open.OpenMode = kOpenForExtraction;
  HANDLE handle = OpenArchive(&open);
  if (handle == nullptr) {
    code = open.OpenResult != 0 ? open.OpenResult : E_UNKNOWN_FORMAT;
    return nullptr;
  }
  header = tHeaderDataEx{};
  code = ReadHeaderEx(handle, &header);
  if (code != E_SUCCESS) {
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
  std::string entryName;
  std::string target;
  std::string refusal;
};

// Extracts the archive's one entry into targetDirectory. A stop during the
// extraction cancels it (E_EABORTED) and leaves gStopSignal set.
Unpacked UnpackFirstEntry(const std::string& archive, std::string targetDirectory) {
  Unpacked out;
  // The 64-bit size, which the progress of the extraction counts towards:
  // the plug-in reports the bytes it has unpacked.
  tHeaderDataEx header;
  HANDLE handle = OpenWithHeader(archive, header, out.result);
  if (handle == nullptr) return out;
  SetProcessDataProc(handle, &ReportProgress);
  // The plug-in lists one safe component already; cutting again costs nothing.
  const std::string name = Ansi(platform::StoredNamePart(Wide(header.FileName)));
  if (targetDirectory.empty() || Wide(targetDirectory).back() != platform::kPathSeparator) {
    targetDirectory += Ansi(WString(1, platform::kPathSeparator));
  }
  // The plug-in replaces an existing file only once the new one has passed
  // its check, so nothing is deleted here.
  out.target = targetDirectory + name;
  const auto targetId = platform::IdentityOf(Wide(out.target));
  const std::vector<platform::FileIdentity> own = OwnFiles();
  if (targetId && std::find(own.begin(), own.end(), *targetId) != own.end()) {
    out.refusal = "cannot unpack " + Quoted(archive) + ": its file " + Quoted(name) + " would replace JOV's own " +
                  Quoted(out.target);
  } else {
    WatchedCall call(FullSize(header.UnpSize, header.UnpSizeHigh));
    out.result = ProcessFile(handle, PK_EXTRACT, nullptr, out.target.data());
    call.Finish(out.result == E_SUCCESS);
    if (out.result == E_SUCCESS) out.entryName = name;
  }
  CloseArchive(handle);
  return out;
}

int UnpackCommand(const std::string& fileName) {
  Line("Unpacking...");
  if (!platform::IsExistingFile(Wide(fileName))) {
    return Fail(WithReason("cannot unpack " + Quoted(fileName), OpenReason(fileName)));
  }
  const Unpacked unpacked = UnpackFirstEntry(fileName, ProgramDirectory());
  if (!unpacked.refusal.empty()) return Fail(unpacked.refusal);
  // gStopSignal tells of the extraction only: it is cleared when one starts.
  if (Stopped()) {
    if (unpacked.result == E_SUCCESS) return Interrupted(Quoted(unpacked.entryName) + " was extracted all the same");
    return Interrupted("unpacking " + Quoted(fileName) + " stopped, nothing was changed");
  }
  if (unpacked.result != E_SUCCESS) return Fail(UnpackFailure(unpacked.result, fileName, unpacked.target));
  return 0;
}

// The reason an archive could not be read at all, for t, l and r.
std::string ReadFailure(const std::string& verb, int code, const std::string& archive) {
  if (code == E_EOPEN) return WithReason("cannot open " + Quoted(archive), OpenReason(archive));
  return "cannot " + verb + " " + Quoted(archive) + ": " + ErrorName(code);
}

// t: decodes the entry and checks its CRC-32 and length; writes nothing.
int TestCommand(const std::string& fileName) {
  Line("Testing...");
  if (!platform::IsExistingFile(Wide(fileName))) {
    Line(Quoted(fileName) + ": FAILED");
    return Fail(WithReason("cannot test " + Quoted(fileName), OpenReason(fileName)));
  }
  tHeaderDataEx header{};
  int result = E_SUCCESS;
  if (HANDLE handle = OpenWithHeader(fileName, header, result)) {
    SetProcessDataProc(handle, &ReportProgress);
    {
      WatchedCall call(FullSize(header.UnpSize, header.UnpSizeHigh));
      result = ProcessFile(handle, PK_TEST, nullptr, nullptr);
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
  return Fail(ReadFailure("test", result, fileName));
}

// The entry's date as the header record gives it: a Unix time on POSIX, the
// MS-DOS date-time on Windows; "-" when it is none.
std::string DateText(int fileTime) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
#if defined(_WIN32)
  const auto dos = static_cast<std::uint32_t>(fileTime);
  year = 1980 + static_cast<int>(dos >> 25);
  month = static_cast<int>((dos >> 21) & 15);
  day = static_cast<int>((dos >> 16) & 31);
  hour = static_cast<int>((dos >> 11) & 31);
  minute = static_cast<int>((dos >> 5) & 63);
  if (month < 1 || month > 12 || day < 1) return "-";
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

// l: the entry as gzip -l lists one: sizes in full, the ratio of the bytes
// saved, date, stored CRC-32 and name.
int ListCommand(const std::string& fileName) {
  if (!platform::IsExistingFile(Wide(fileName))) {
    return Fail(WithReason("cannot list " + Quoted(fileName), OpenReason(fileName)));
  }
  tHeaderDataEx header{};
  int result = E_SUCCESS;
  HANDLE handle = OpenWithHeader(fileName, header, result);
  if (handle == nullptr) return Fail(ReadFailure("list", result, fileName));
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

// The recovery report, line by line on standard error as it comes.
void Report(const std::string& text) {
  std::fputs(("JOV: " + text + "\r\n").c_str(), stderr);
  std::fflush(stderr);
}

void WCX_API ReportLost(std::uint64_t offset, std::uint64_t length, int flags, void* /*userData*/) {
  std::string text = "lost bytes " + std::to_string(offset);
  if ((flags & RECOVER_END_UNKNOWN) != 0) {
    text += " to the end (its length is unknown)";
  } else {
    text += " to " + std::to_string(offset + length - 1) + " (" + std::to_string(length) + " bytes)";
  }
  if ((flags & RECOVER_UNCERTAIN) != 0) text += ", an estimate";
  Report(text);
}

constexpr int kExitPartial = 2;

// r: recovers what is undamaged into the folder u unpacks into. Exit 0 when
// everything came back and the CRC-32 matches, 2 when part did, 1 when
// nothing did.
int RecoverCommand(const std::string& fileName) {
  Line("Recovering...");
  if (!platform::IsExistingFile(Wide(fileName))) {
    return Fail(WithReason("cannot recover " + Quoted(fileName), OpenReason(fileName)));
  }
  WString archive = Wide(fileName);
  WString directory = Wide(ProgramDirectory());
  tRecoverInfo info{};
  const int result = RecoverArchiveW(reinterpret_cast<WCHAR*>(archive.data()), reinterpret_cast<WCHAR*>(directory.data()),
                                     &ReportLost, nullptr, &info);
  if (result == E_BAD_ARCHIVE) return Fail("nothing could be recovered from " + Quoted(fileName) + ": no block decodes");
  if (result == E_UNKNOWN_FORMAT) return Fail("nothing could be recovered from " + Quoted(fileName) + ": not a JOV archive");
  if (result == E_ECREATE) return Fail(WithReason("cannot create a file in " + Quoted(ProgramDirectory()), CreateReason(ProgramDirectory() + "x.recovered")));
  if (result != E_SUCCESS) return Fail(ReadFailure("recover", result, fileName));
  const std::string target = Ansi(WString(reinterpret_cast<const char16_t*>(info.FileName)));
  if (info.HeaderDamaged != 0) Report("the header text is damaged: the name is taken from the archive's, size and CRC-32 are unknown");
  if (info.Uncertain != 0) Report("how the lost blocks split between the damaged places is uncertain");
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

const char kUsageLine[] = "Usage: JOV <p/u> FileName [d]";
// t tests, l lists, r recovers what is undamaged into FileName.recovered.
const char kUsageMoreLine[] = "       JOV <t/l/r> Archive.jov";

void UsageScreen() {
  Line("________________________________");
  Line("");
  Line(kUsageLine);
  Line(kUsageMoreLine);
  Line("________________________________");
  Line("");
  Line("JOV archiver, (c) 2026 The JOV archiver team");
}

int Run(const std::vector<std::string>& args) {
  Line("JOV");
  Line("Zozede Zoz-Izazirod Avizuzuruv");
  if (args.empty() || args[0].empty()) {
    UsageScreen();
    // Someone who started JOV by a double click gets to read the screen; a
    // script or a pipe is not kept waiting.
    if (platform::StandardInputIsTerminal()) {
      std::string discarded;
      std::getline(std::cin, discarded);
    }
    return 0;
  }
  if (args[0] == "-h" || args[0] == "--help") {
    UsageScreen();
    return 0;
  }
  const std::string fileName = args.size() > 1 ? args[1] : std::string();
  switch (args[0][0]) {
    case 'p': return PackCommand(fileName, args.size() > 2 && args[2] == "d");
    case 'u': return UnpackCommand(fileName);
    case 't': return TestCommand(fileName);
    case 'l': return ListCommand(fileName);
    case 'r': return RecoverCommand(fileName);
    default:
      Fail("unknown command " + Quoted(args[0]) + ". " + kUsageLine);
      return kExitUsage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    platform::UseBinaryStandardStreams();
    return Run(platform::CommandLineArguments(argc, argv));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
