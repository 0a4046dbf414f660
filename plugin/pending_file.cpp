// File steps shared by extraction and packing.
#include "plugin/pending_file.h"

#include "plugin/failure_reason.h"
#include "plugin/result_codes.h"

namespace jov {

// The temporary name starts with the final name, so a file left by a crash
// shows what it was meant to become.
int PendingFile::Create(const platform::WString& finalPath) {
  Discard();
  finalPath_ = finalPath;
  file_ = platform::File::CreateUnique(platform::DirectoryPart(finalPath),
                                       platform::FileNamePart(finalPath) + u".", u".tmp", path_);
  return file_.IsOpen() ? E_SUCCESS : Failed(E_ECREATE, file_.Error());
}

int PendingFile::Commit() {
  // Each reason is taken before Discard, whose calls would replace it.
  if (!file_.Sync()) {
    const int error = file_.Error();
    Discard();
    return Failed(E_EWRITE, error);
  }
  file_.Close();
  if (!platform::RenameOver(path_, finalPath_)) {
    const int error = platform::LastError();
    Discard();
    return Failed(E_ECREATE, error);
  }
  path_.clear();
  return platform::SyncFolderOf(finalPath_) ? E_SUCCESS : Failed(E_EWRITE, platform::LastError());
}

void PendingFile::Discard() {
  file_.Close();
  if (!path_.empty()) platform::RemoveFile(path_);
  path_.clear();
}

}  // namespace jov
