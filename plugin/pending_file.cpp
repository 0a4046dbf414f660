// File steps shared by extraction, packing and recovery.
#include "plugin/pending_file.h"

#include <limits>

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

int PendingFile::Flush() {
  // Each reason is taken before Discard, whose calls would replace it.
  if (!file_.Sync()) {
    const int error = file_.Error();
    Discard();
    return Failed(E_EWRITE, error);
  }
  file_.Close();
  return E_SUCCESS;
}

int PendingFile::SyncFolder() {
  const bool synced = folder_.Sync();
  const int error = platform::LastError();
  folder_.Close();
  return synced ? E_SUCCESS : Failed(E_ECLOSE, error, FailureSubject::kFolderSync);
}

int PendingFile::Commit() {
  if (const int flushed = Flush(); flushed != E_SUCCESS) return flushed;
  if (!folder_.RenameOver(name_, finalName_)) {
    const int error = platform::LastError();
    Discard();
    return Failed(E_ECREATE, error);
  }
  name_.clear();
  return SyncFolder();
}

int PendingFile::CommitBeside(const std::function<std::optional<platform::WString>(int n)>& nameFor,
                              platform::WString& taken) {
  taken.clear();
  if (const int flushed = Flush(); flushed != E_SUCCESS) return flushed;
  // A name that is taken sends the file on to the next; any other refusal
  // ends the tries, and the file goes.
  int error = 0;
  for (int n = 0;; ++n) {
    const std::optional<platform::WString> name = nameFor(n);
    if (!name) break;
    const platform::RenameResult renamed = folder_.RenameNoReplace(name_, *name);
    if (renamed == platform::RenameResult::kDone) {
      name_.clear();
      taken = *name;
      return SyncFolder();
    }
    error = platform::LastError();
    if (renamed == platform::RenameResult::kFailed || n == std::numeric_limits<int>::max()) break;
  }
  Discard();
  return Failed(E_ECREATE, error);
}

void PendingFile::Discard() {
  file_.Close();
  if (!name_.empty()) folder_.Remove(name_);
  name_.clear();
  folder_.Close();
}

}  // namespace jov
