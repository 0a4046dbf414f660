// p: packs one file into a JOV archive beside it (on Windows a bare name is
// packed from JOV's own folder into the current one); with d the plug-in then deletes the
// source, once the archive is complete and in place. On a terminal it ends
// with the sizes and the archive's full path.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "console/console.h"
#include "console/failure_text.h"
#include "console/watched_call.h"
#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"

namespace jov::console {

namespace {

using platform::WString;

// The extension begins at the last '.' of the file-name part, unless that
// dot is its first character (".bashrc" has none); it is replaced by ".jov",
// or ".jov" is appended when there is none.
std::string WithJovExtension(const std::string& path) {
  const WString wide = Wide(path);
  return Ansi(platform::DirectoryPart(wide) + platform::WithoutExtension(platform::FileNamePart(wide)) + u".jov");
}

// The length of the file at path, or 0 when it cannot be had: the total of a
// progress line, which then shows its bytes without a true percent.
std::uint64_t FileLength(const std::string& path) {
  platform::File file = platform::File::Open(Wide(path), platform::Mode::kOpenRead, platform::Share::kReadWrite);
  const std::int64_t length = file.IsOpen() ? file.Length() : -1;
  return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

// Reads the name the archive at path lists its entry under (made safe for a
// folder, as every host sees it) into listed. The code of OpenArchive, or of
// ReadHeader when the archive opened; reason gets the plug-in's reason for it.
int ListedEntryName(const std::string& path, std::string& listed, int& reason) {
  std::string name = path;
  tOpenArchiveData open{};
  open.ArcName = name.data();
  open.OpenMode = PK_OM_LIST;
  const HANDLE handle = OpenArchive(&open);
  reason = GetLastFailureReason();
  if (handle == nullptr) return open.OpenResult;
  tHeaderData header{};
  const int read = ReadHeader(handle, &header);
  reason = GetLastFailureReason();
  CloseArchive(handle);
  header.FileName[sizeof header.FileName - 1] = '\0';
  listed = header.FileName;
  return read;
}

std::string AnotherFilesArchive(const std::string& archive, const std::string& source) {
  std::string listed;
  int reason = 0;
  const int read = ListedEntryName(archive, listed, reason);
  if (read == E_BAD_ARCHIVE) {
    return "cannot pack " + Quoted(source) + ": " + Quoted(archive) + " holds another file, and is damaged";
  }
  if (read != E_SUCCESS) return "cannot pack " + Quoted(source) + ": " + Quoted(archive) + " holds another file";
  return "cannot pack " + Quoted(source) + ": " + Quoted(archive) + " holds another file, " + Quoted(listed);
}

std::string NotAnArchive(const std::string& archive, const std::string& source) {
  return "cannot pack " + Quoted(source) + ": " + Quoted(archive) + " exists and is not a JOV archive";
}

// An existing file at the archive's name is replaced only when it is the
// archive of this very source (packed again after a change): never a file of
// another kind, never the archive of another file ("report.txt" and
// "report.md" both map to "report.jov"), so that 'd' can never delete the only
// copy of a file. Whether the archive holds this very file the plug-in
// decides, from the name as stored (a listed name has lost characters such as
// ':' and '?'); this only names beforehand what needs no name: a file that is
// no archive, or one that cannot be read. Returns the refusal, or empty when
// packing may go on.
std::string ReplaceRefusal(const std::string& archive, const std::string& source) {
  if (!platform::IdentityOf(Wide(archive))) return {};
  std::string listed;
  int reason = 0;
  const int read = ListedEntryName(archive, listed, reason);
  if (read == E_UNKNOWN_FORMAT) return NotAnArchive(archive, source);
  // A damaged archive that cannot be listed may still be this very file's:
  // the plug-in tells from the name as stored, and refuses any other.
  if (read == E_BAD_ARCHIVE) return {};
  if (read != E_SUCCESS) return WithReason("cannot open " + Quoted(archive), ReasonText(reason));
  return {};
}

// While it lives, the plug-in's message boxes come to JOV, which drops them:
// every box the plug-in shows while it packs comes with a refusal whose cause
// GetLastRefusal gives, and JOV names each failure in one line of its own,
// with the file and the reason.
// Without this the user would read the refusal twice (the platform writes a
// box to standard error) or, on Windows, get a window from a console program.
class PluginBoxesSilenced {
 public:
  PluginBoxesSilenced() {
    const auto info = std::make_unique<ExtensionStartupInfo>();
    info->StructSize = sizeof(ExtensionStartupInfo);
    info->MessageBox = &Drop;
    ExtensionInitialize(info.get());
  }
  ~PluginBoxesSilenced() { ExtensionFinalize(nullptr); }
  PluginBoxesSilenced(const PluginBoxesSilenced&) = delete;
  PluginBoxesSilenced& operator=(const PluginBoxesSilenced&) = delete;

 private:
  static int WCX_API Drop(char* /*text*/, char* /*caption*/, long /*flags*/) { return 1; }  // IDOK
};

#if !defined(_WIN32)
// What p - and p -c make in the private temporary folder: the file read from
// standard input, the archive and their folders. All of it goes on every path
// out of the command; a stop while it exists only sets a flag (it lives
// inside a WatchedCall), so it goes then too.
class ScratchFiles {
 public:
  ScratchFiles() = default;
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;
  ~ScratchFiles() { Remove(); }

  void AddFile(const WString& path) { files_.push_back(path); }
  void AddFolder(const WString& path) { folders_.push_back(path); }
  void Remove() {
    for (const WString& file : files_) platform::RemoveFile(file);
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) platform::RemoveEmptyDirectory(*folder);
    files_.clear();
    folders_.clear();
  }

 private:
  std::vector<WString> files_;
  std::vector<WString> folders_;
};

std::string SystemText(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }
#endif

}  // namespace

#if !defined(_WIN32)
int PackToStandardOutput(const std::string& fileName, const std::string& storedName, bool outputClosed) {
  const bool fromInput = fileName == "-";
  // As gzip does: archive bytes on a terminal are of use to nobody, and
  // they can upset it.
  if (platform::StandardOutputIsTerminal()) {
    return Fail("an archive is not written to a terminal; send standard output to a file or a pipe (JOV p - > File.jov)");
  }
  // A closed standard output leads to the null device now (jov_main.cpp).
  if (outputClosed) return Fail("cannot write to standard output: " + SystemText(EBADF));
  std::string sourceDirectory;
  std::string addList;
  if (!fromInput) {
    sourceDirectory = Ansi(platform::DirectoryPart(Wide(fileName)));
    if (sourceDirectory.empty()) sourceDirectory = "./";
    addList = Ansi(platform::FileNamePart(Wide(fileName)));
  }
  const std::string shownSource = fromInput ? "standard input" : Quoted(fileName);
  const std::uint64_t sourceBytes = fromInput ? 0 : FileLength(fileName);
  std::uint64_t readBytes = 0;
  // C stdio, not platform::File: a platform file holds a lock that keeps
  // the archive from being removed while it is open, and here it must go
  // while open.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> packed(nullptr, &std::fclose);
  {
    WatchedCall call(sourceBytes);
    // Declared after the call: it is gone before a stop kills again.
    ScratchFiles scratch;
    int error = 0;
    const WString archiveFolder = platform::CreateScratchFolder(error);
    if (archiveFolder.empty()) return Fail("cannot make a temporary folder for the archive: " + platform::ErrorText(error));
    scratch.AddFolder(archiveFolder);
    if (fromInput) {
      // The packer reads a named file: standard input is kept under the name
      // to store, in a folder of its own so the name can be any.
      const WString inputFolder = platform::CreateScratchFolder(error);
      if (inputFolder.empty()) return Fail("cannot make a temporary folder for standard input: " + platform::ErrorText(error));
      scratch.AddFolder(inputFolder);
      const WString kept = inputFolder + Wide(storedName);
      scratch.AddFile(kept);
      platform::File file = platform::File::Open(kept, platform::Mode::kCreate, platform::Share::kExclusive);
      if (!file.IsOpen()) {
        return Fail(WithReason("cannot keep standard input in the temporary folder", ReasonText(file.Error())));
      }
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (Stopped()) return Interrupted("packing standard input stopped, nothing was made");
        if (got == 0) break;
        if (file.Write(buffer.data(), static_cast<std::uint32_t>(got)) != static_cast<std::int64_t>(got)) {
          return Fail(WithReason("cannot keep standard input in the temporary folder", ReasonText(file.Error())));
        }
        readBytes += got;
      }
      if (std::ferror(stdin) != 0) return Fail("cannot read standard input: " + SystemText(errno));
      file.Close();
      sourceDirectory = Ansi(inputFolder);
      addList = storedName;
    }
    std::string archive = Ansi(archiveFolder) + "archive.jov";
    scratch.AddFile(Wide(archive));
    addList.append(2, '\0');
    int result = E_SUCCESS;
    int reason = 0;
    {
      const PluginBoxesSilenced silenced;
      result = PackFiles(archive.data(), nullptr, sourceDirectory.data(), addList.data(), 0);
      reason = GetLastFailureReason();
      if (result == E_EABORTED) {
        if (const int refused = GetLastRefusal(); refused != 0) result = refused;
      }
    }
    if (Stopped()) return Interrupted("packing " + shownSource + " stopped, nothing was made");
    if (result == E_NO_FILES && !fromInput) return Fail(WithReason("cannot pack " + Quoted(fileName), ReasonText(reason)));
    if (result != E_SUCCESS) return Fail(PackFailure(result, reason, fromInput ? storedName : fileName, archive));
    // Opened, then removed while a stop cannot kill: from here on the
    // archive has no name, and nothing is left whatever ends the program.
    packed.reset(std::fopen(archive.c_str(), "rb"));
    if (packed == nullptr) return Fail("cannot open " + Quoted(archive) + ": " + SystemText(errno));
    scratch.Remove();
    if (call.Finish(true)) return Interrupted("packing " + shownSource + " stopped, nothing was made");
  }
  std::uint64_t archiveBytes = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), packed.get());
    if (got == 0 && std::ferror(packed.get()) != 0) return Fail("cannot read the archive back: " + SystemText(errno));
    if (got == 0) break;
    if (std::fwrite(buffer.data(), 1, got, stdout) != got) {
      return Fail("cannot write to standard output: " + SystemText(errno));
    }
    archiveBytes += got;
  }
  if (std::fflush(stdout) != 0) return Fail("cannot write to standard output: " + SystemText(errno));
  const std::uint64_t wholeBytes = fromInput ? readBytes : sourceBytes;
  ResultLine((fromInput ? storedName : Ansi(platform::FileNamePart(Wide(fileName)))) + ": " +
             PercentOf(archiveBytes, wholeBytes) + " (" + Grouped(wholeBytes) + " => " + Grouped(archiveBytes) +
             " bytes) -> standard output");
  return 0;
}
#endif

int PackCommand(const std::string& fileName, bool deleteAfter) {
  Chatter("Packing...");
  if (fileName.empty()) return Fail("no file to pack: no file name given");
#if defined(_WIN32)
  const std::string directory = Ansi(platform::DirectoryPart(Wide(fileName)));
#else
  // A bare name is the current folder's, as for every Linux command: JOV's
  // own folder is a system folder there, and "JOV p ls d" must never reach
  // into it.
  std::string directory = Ansi(platform::DirectoryPart(Wide(fileName)));
  if (directory.empty()) directory = "./";
#endif
  std::string archive = WithJovExtension(fileName);
  std::string sourceDirectory;
  std::string addList;
  std::string packedFile;
  if (!directory.empty()) {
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
  // A file named with its folder that is not there (or is a folder) is named
  // as such, before anything is said of the archive: the plug-in refuses it
  // first, with E_NO_FILES and the system's reason, and never looks at the
  // archive then.
  const bool namedSource = !directory.empty();
  if (!namedSource || platform::IsExistingFile(Wide(fileName))) {
    if (const std::string refusal = ReplaceRefusal(archive, packedFile); !refusal.empty()) return Fail(refusal);
  }
  // The plug-in's refusals to replace a file are its only codes that speak of
  // the file already there; with none there, they mean something else.
  const bool archiveExisted = platform::IdentityOf(Wide(archive)).has_value();
  addList.append(2, '\0');
  const std::uint64_t sourceBytes = FileLength(packedFile);
  int result = E_SUCCESS;
  int reason = 0;
  int subject = FAILURE_SUBJECT_STEP;
  {
    WatchedCall call(sourceBytes);
    const PluginBoxesSilenced silenced;
    // The plug-in deletes the source for d, and only the file it packed,
    // unchanged, once the archive is complete and in place.
    result = PackFiles(archive.data(), nullptr, sourceDirectory.data(), addList.data(),
                       deleteAfter ? PK_PACK_MOVE_FILES : 0);
    reason = GetLastFailureReason();
    subject = GetLastFailureSubject();
    // A refusal the plug-in explained in a box comes back as a cancel, which
    // keeps a host from adding a bare message of its own; JOV dropped the
    // box, so it names the refusal's cause here, never "cancelled".
    if (result == E_EABORTED) {
      if (const int refused = GetLastRefusal(); refused != 0) result = refused;
    }
    if (call.Finish(result == E_SUCCESS || result == E_ECLOSE)) {
      // A stop that came after the last block finds the archive complete.
      if (result == E_SUCCESS || result == E_ECLOSE) {
        const bool kept = platform::IsExistingFile(Wide(packedFile));
        return Interrupted(Quoted(archive) + " is complete, " + Quoted(packedFile) + (kept ? " was kept" : " was deleted"));
      }
      return Interrupted("packing " + Quoted(fileName) + " stopped, nothing was changed");
    }
  }
  if (result == E_ECLOSE && subject == FAILURE_SUBJECT_FOLDER_SYNC) {
    return Fail(NotOnDisk(archive, reason) + (deleteAfter ? ", and " + Quoted(packedFile) + " was kept" : ""));
  }
  if (result == E_ECLOSE) {
    return Fail("packed into " + Quoted(archive) + ", but could not delete " + Quoted(packedFile) +
                " (it changed while it was packed, or it cannot be deleted)");
  }
  if (archiveExisted && result == E_NOT_SUPPORTED) return Fail(AnotherFilesArchive(archive, packedFile));
  if (archiveExisted && result == E_UNKNOWN_FORMAT) return Fail(NotAnArchive(archive, packedFile));
  if (namedSource && result == E_NO_FILES) return Fail(WithReason("cannot pack " + Quoted(fileName), ReasonText(reason)));
  if (result != E_SUCCESS) return Fail(PackFailure(result, reason, packedFile, archive));
  const std::uint64_t archiveBytes = FileLength(archive);
  WString fullArchive = platform::FullPath(Wide(archive));
  if (fullArchive.empty()) fullArchive = Wide(archive);
  ResultLine(Ansi(platform::FileNamePart(Wide(packedFile))) + ": " + PercentOf(archiveBytes, sourceBytes) + " (" +
             Grouped(sourceBytes) + " => " + Grouped(archiveBytes) + " bytes) -> " + Ansi(fullArchive) +
             (archiveExisted ? " (replaced)" : ""));
  return 0;
}

}  // namespace jov::console
