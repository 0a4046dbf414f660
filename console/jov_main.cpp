// JOV: packs one file into a JOV archive or unpacks one, from the command
// line, through six exports of the plug-in library it is linked against.
//
// Standard output carries the banner, one progress word and the usage screen,
// nothing else. Failures are named on standard error, one line each, and end
// the program with a non-zero exit code. On a terminal, standard error also
// shows a progress line while a file is packed or unpacked; Ctrl-C then
// cancels the work cleanly instead of killing the program.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#if defined(_WIN32)
// STATUS_CONTROL_C_EXIT, the code a console program ends with when Ctrl-C
// kills it, so a batch file sees a cancelled JOV as it sees any program
// stopped by Ctrl-C.
constexpr int kExitInterrupted = static_cast<int>(0xC000013Au);
#else
// 128 + SIGINT, what shells report for a program that Ctrl-C ended, so
// scripts see the same code whether JOV stopped cleanly or was killed.
constexpr int kExitInterrupted = 130;
#endif
constexpr int kOpenForExtraction = PK_OM_EXTRACT;

// Set by the interrupt handler, which runs in a signal handler or on the
// console's control thread, so it may touch nothing else.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
void OnInterrupt() { gInterrupted.store(true); }

// The progress line of the call in flight, when standard error is a terminal.
// The plug-in calls back on the calling thread only, so no lock guards it.
console::ProgressLine* gProgressLine = nullptr;

// Counts the plug-in's progress and answers 0, which cancels the call, once
// Ctrl-C was pressed.
int WCX_API ReportProgress(char* /*fileName*/, int size) {
  if (gProgressLine != nullptr && size > 0) gProgressLine->Add(static_cast<std::uint64_t>(size));
  return gInterrupted.load() ? 0 : 1;
}

// Registers the progress callback before anything can pack.
const bool gProgressSet = [] {
  SetProcessDataProc(nullptr, &ReportProgress);
  return true;
}();

// Spans one pack or unpack call: Ctrl-C sets a flag instead of killing the
// program, so the plug-in gets to remove what it made, and a terminal sees the
// progress. Outside such calls Ctrl-C acts as usual: there is nothing to undo.
class WatchedCall {
 public:
  explicit WatchedCall(std::uint64_t totalBytes) {
    gInterrupted.store(false);
    if (platform::StandardErrorIsTerminal()) {
      line_ = std::make_unique<console::ProgressLine>(totalBytes, &platform::WriteStandardError);
      gProgressLine = line_.get();
    }
    platform::InstallInterruptHandler(&OnInterrupt);
  }
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;
  ~WatchedCall() { Finish(false); }

  // Restores Ctrl-C and wipes the progress line, so a message can follow.
  // True when Ctrl-C was pressed during the call.
  bool Finish(bool completed) {
    if (finished_) return gInterrupted.load();
    finished_ = true;
    platform::InstallInterruptHandler(nullptr);
    if (line_ != nullptr) {
      gProgressLine = nullptr;
      line_->Finish(completed);
    }
    return gInterrupted.load();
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

// The extension begins at the last '.' after the last path delimiter; it is
// replaced by ".jov", or ".jov" is appended when there is none.
std::string WithJovExtension(const std::string& path) {
  WString wide = Wide(path);
  const std::size_t nameStart = wide.size() - platform::FileNamePart(wide).size();
  const std::size_t dot = wide.rfind(u'.');
  if (dot != WString::npos && dot >= nameStart) wide.resize(dot);
  return Ansi(wide + u".jov");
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
  return kExitInterrupted;
}

std::string ErrorName(int code) {
  switch (code) {
    case E_BAD_ARCHIVE: return "the archive is damaged (CRC-32 mismatch)";
    case E_UNKNOWN_FORMAT: return "not a JOV archive";
    case E_EOPEN: return "a file could not be opened";
    case E_ECREATE: return "a file could not be created";
    case E_EREAD: return "a file could not be read";
    case E_EWRITE: return "a file could not be written (disk full?)";
    case E_NO_FILES: return "no file to pack";
    case E_NO_MEMORY: return "out of memory";
    case E_EABORTED: return "cancelled";
    default: return "error " + std::to_string(code);
  }
}

int PackCommand(const std::string& fileName, bool deleteAfter) {
  Line("Packing...");
  const std::string directory = Ansi(platform::DirectoryPart(Wide(fileName)));
  std::string archive = WithJovExtension(fileName);
  std::string sourceDirectory;
  std::string addList;
  std::string packedFile;
  if (!directory.empty()) {
    if (!platform::IsExistingFile(Wide(fileName))) return Fail("cannot pack '" + fileName + "': no such file");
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
  addList.append(2, '\0');
  int result = E_SUCCESS;
  {
    WatchedCall call(FileLength(packedFile));
    // The plug-in deletes the source for d, and only the file it packed,
    // unchanged, once the archive is complete and in place.
    result = PackFiles(archive.data(), nullptr, sourceDirectory.data(), addList.data(),
                       deleteAfter ? PK_PACK_MOVE_FILES : 0);
    if (call.Finish(result == E_SUCCESS || result == E_ECLOSE)) {
      // A Ctrl-C that came after the last block finds the archive complete.
      if (result == E_SUCCESS || result == E_ECLOSE) {
        const bool kept = platform::IsExistingFile(Wide(packedFile));
        return Interrupted("'" + archive + "' is complete, '" + packedFile + (kept ? "' was kept" : "' was deleted"));
      }
      return Interrupted("packing '" + fileName + "' stopped, nothing was changed");
    }
  }
  if (result == E_ECLOSE) {
    return Fail("packed into '" + archive + "', but could not delete '" + packedFile +
                "' (it changed while it was packed, or it cannot be deleted)");
  }
  if (result != E_SUCCESS) {
    const auto sourceId = platform::IdentityOf(Wide(packedFile));
    if (result == E_ECREATE && sourceId && platform::IdentityOf(Wide(archive)) == sourceId) {
      return Fail("cannot pack '" + fileName + "': the archive '" + archive + "' would replace the file itself");
    }
    return Fail("packing '" + fileName + "' failed: " + ErrorName(result));
  }
  return 0;
}

// The entry's size, which the progress of an extraction counts towards: the
// plug-in reports the bytes it has unpacked. ReadHeader's field holds only the
// low 32 bits, so for an entry of 4 GiB or more the line reaches 100% early
// and stays there.
std::uint64_t EntryBytes(const tHeaderData& header) { return static_cast<std::uint32_t>(header.UnpSize); }

// Extracts the archive's one entry into targetDirectory. Returns 0 or an
// interface code; entryName receives the entry's name on success. Ctrl-C
// during the extraction cancels it (E_EABORTED) and leaves gInterrupted set.
int UnpackFirstEntry(const std::string& archive, std::string targetDirectory, std::string& entryName) {
  entryName.clear();
  tOpenArchiveData open{};
  std::string archiveName = archive;
  open.ArcName = archiveName.data();
  open.OpenMode = kOpenForExtraction;
  HANDLE handle = OpenArchive(&open);
  if (handle == nullptr) return open.OpenResult != 0 ? open.OpenResult : E_UNKNOWN_FORMAT;
  SetProcessDataProc(handle, &ReportProgress);
  tHeaderData header{};
  int result = ReadHeader(handle, &header);
  if (result == E_SUCCESS) {
    header.FileName[sizeof header.FileName - 1] = '\0';
    const std::string name = Ansi(platform::StoredNamePart(Wide(header.FileName)));
    if (targetDirectory.empty() || Wide(targetDirectory).back() != platform::kPathSeparator) {
      targetDirectory += Ansi(WString(1, platform::kPathSeparator));
    }
    // The plug-in replaces an existing file only once the new one has passed
    // its check, so nothing is deleted here.
    std::string target = targetDirectory + name;
    WatchedCall call(EntryBytes(header));
    result = ProcessFile(handle, PK_EXTRACT, nullptr, target.data());
    call.Finish(result == E_SUCCESS);
    if (result == E_SUCCESS) entryName = name;
  }
  CloseArchive(handle);
  return result;
}

int UnpackCommand(const std::string& fileName) {
  Line("Unpacking...");
  if (!platform::IsExistingFile(Wide(fileName))) return Fail("cannot unpack '" + fileName + "': no such file");
  std::string entryName;
  const int result = UnpackFirstEntry(fileName, ProgramDirectory(), entryName);
  // gInterrupted tells of the extraction only: it is cleared when one starts.
  if (gInterrupted.load()) {
    if (result == E_SUCCESS) return Interrupted("'" + entryName + "' was extracted all the same");
    return Interrupted("unpacking '" + fileName + "' stopped, nothing was changed");
  }
  if (result != E_SUCCESS) return Fail("unpacking '" + fileName + "' failed: " + ErrorName(result));
  return 0;
}

int Run(const std::vector<std::string>& args) {
  Line("JOV");
  Line("Zozede Zoz-Izazirod Avizuzuruv");
  if (args.empty() || args[0].empty()) {
    Line("________________________________");
    Line("");
    Line("Usage: JOV <p/u> FileName [d]");
    Line("________________________________");
    Line("");
    Line("JOV archiver, (c) 2026 The JOV archiver team");
    std::string discarded;
    std::getline(std::cin, discarded);
    return 0;
  }
  const std::string fileName = args.size() > 1 ? args[1] : std::string();
  switch (args[0][0]) {
    case 'p': return PackCommand(fileName, args.size() > 2 && args[2] == "d");
    case 'u': return UnpackCommand(fileName);
    default: return 0;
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
