// File steps shared by extraction and packing.
#include "plugin/pending_file.h"

#include "plugin/result_codes.h"

namespace jov {

// The temporary name starts with the final name, so a file left by a crash
// shows what it was meant to become.
int PendingFile::Create(const platform::WString& finalPath) {
  Discard();
  finalPath_ = finalPath;
  file_ = platform::File::CreateUnique(platform::DirectoryPart(finalPath),
                                       platform::FileNamePart(finalPath) + u".", u".tmp", path_);
  return file_.IsOpen() ? E_SUCCESS : E_ECREATE;
}

int PendingFile::Commit() {
  if (!file_.Sync()) {
    Discard();
    return E_EWRITE;
  }
  file_.Close();
  if (!platform::RenameOver(path_, finalPath_)) {
    Discard();
    return E_ECREATE;
  }
  path_.clear();
  return platform::SyncFolderOf(finalPath_) ? E_SUCCESS : E_EWRITE;
}

void PendingFile::Discard() {
  file_.Close();
  if (!path_.empty()) platform::RemoveFile(path_);
  path_.clear();
}

}  // namespace jov
