// The unique temporary file that becomes the finished file only when it is
// complete: shared by extraction and packing.
#pragma once

#include <cstdint>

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
  // Closes and removes the temporary file, if there is one.
  void Discard();

 private:
  platform::Folder folder_;
  platform::File file_;
  // The temporary file's name and the final one, both in folder_.
  platform::WString name_;
  platform::WString finalName_;
};

}  // namespace jov
