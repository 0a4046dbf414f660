// p: packs one file into a JOV archive beside it, or for a bare name from
// JOV's own folder into the current one; with d the plug-in then deletes the
// source, once the archive is complete and in place.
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

}  // namespace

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

}  // namespace jov::console
