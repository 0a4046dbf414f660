// File steps shared by extraction and packing.
#include "plugin/pending_file.h"

#include "plugin/failure_reason.h"
#include "plugin/result_codes.h"

namespace jov {

// The temporary name starts with the final name, so a file left by a crash
// shows what it was meant to become. The folder is opened once, here: every
// later step names the file in that folder, never by its path again.
int PendingFile::Create(const platform::WString& finalPath) {
  Discard();
  folder_ = platform::Folder::Open(platform::DirectoryPart(finalPath));
  if (!folder_.IsOpen()) return Failed(E_ECREATE, folder_.Error());
  finalName_ = platform::FileNamePart(finalPath);
  file_ = folder_.CreateUnique(finalName_ + u".", u".tmp", name_);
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
  if (!folder_.RenameOver(name_, finalName_)) {
    const int error = platform::LastError();
    Discard();
    return Failed(E_ECREATE, error);
  }
  name_.clear();
  const bool synced = folder_.Sync();
  const int error = platform::LastError();
  folder_.Close();
  return synced ? E_SUCCESS : Failed(E_ECLOSE, error, FailureSubject::kFolderSync);
}

void PendingFile::Discard() {
  file_.Close();
  if (!name_.empty()) folder_.Remove(name_);
  name_.clear();
  folder_.Close();
}

}  // namespace jov
