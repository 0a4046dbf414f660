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

  // Creates the temporary file in finalPath's folder. E_ECREATE when it
  // cannot be created.
  int Create(const platform::WString& finalPath);
  platform::File& file() { return file_; }
  const platform::WString& path() const { return path_; }

  // Makes the temporary file the final one: optionally flushes it to the
  // disk, closes it and renames it over the final path. E_EWRITE when the
  // flush fails, E_ECREATE when the rename does; the temporary file is then
  // removed and the final path keeps what it held.
  int Commit(bool sync);
  // Closes and removes the temporary file, if there is one.
  void Discard();

 private:
  platform::File file_;
  platform::WString path_;
  platform::WString finalPath_;
};

}  // namespace jov
