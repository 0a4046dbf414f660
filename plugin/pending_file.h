// The unique temporary file that becomes the finished file only when it is
// complete: shared by extraction, packing and recovery.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/platform.h"

namespace jov {

// A new file beside a final path, under a name no other file has. It replaces
// the final path only through Commit; until then, and on every failure, the
// final path is untouched, and the destructor removes the temporary file.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() { Discard(); }

  // Opens finalPath's folder and creates the temporary file in it; Commit and
  // Discard work in that folder, even if its path leads elsewhere by then
  // (the folder moved, a link put in its place). E_ECREATE when the folder
  // cannot be opened or the file cannot be created.
  int Create(const platform::WString& finalPath);
  platform::File& file() { return file_; }

  // Makes the temporary file the final one: flushes it to the disk, closes
  // it, renames it over the final path and puts the folder's new entry on
  // disk, so a file reported done survives a power cut. E_EWRITE when the
  // flush fails, E_ECREATE when the rename does; the temporary file is then
  // removed and the final path keeps what it held. E_ECLOSE, with the
  // subject FailureSubject::kFolderSync, when the folder cannot be synced:
  // the new file then stands complete at the final path, but its name may
  // not survive a power cut.
  int Commit();
  // Commit that never replaces anything: the file takes the first name
  // nameFor(0), nameFor(1), ... gives that is free at the moment of its
  // rename (RenameNoReplace), so a file or link made at a name meanwhile
  // stays as it is; nameFor gives nothing once no more names are to be
  // tried. taken receives the name. The codes are Commit's, E_ECREATE also
  // when every name tried was taken.
  int CommitBeside(const std::function<std::optional<platform::WString>(int n)>& nameFor, platform::WString& taken);
  // Closes and removes the temporary file, if there is one.
  void Discard();

 private:
  // The steps before and after the rename, shared by both commits: the file
  // flushed and closed (E_EWRITE, the file removed, when the flush fails),
  // and the folder's new entry put on disk.
  int Flush();
  int SyncFolder();

  platform::Folder folder_;
  platform::File file_;
  // The temporary file's name and the final one, both in folder_.
  platform::WString name_;
  platform::WString finalName_;
};

}  // namespace jov
