// The temporary folder: taken when the library is loaded, removed again at
// unload when this process made it and left it empty.
#include "plugin/temp_dir.h"

namespace jov {

namespace {

// The temporary directory is taken whole: a path cut to a fixed length would
// name a folder nobody checked. A folder made just for this process is removed
// again when the library is unloaded (only if empty: an in-memory job a host
// never finished may still hold its files).
class TempDirHolder {
 public:
  TempDirHolder() {
    try {
      bool fresh = false;
      dir_ = platform::TempDirectory(&fresh);
      if (const std::size_t zero = dir_.find(u'\0'); zero != platform::WString::npos) dir_.clear();
      if (!dir_.empty() && dir_.back() != platform::kPathSeparator) dir_ += platform::kPathSeparator;
      fresh_ = fresh && !dir_.empty();
    } catch (...) {
      dir_.clear();
    }
  }
  ~TempDirHolder() {
    if (fresh_) platform::RemoveEmptyDirectory(dir_);
  }
  TempDirHolder(const TempDirHolder&) = delete;
  TempDirHolder& operator=(const TempDirHolder&) = delete;
  const platform::WString& dir() const { return dir_; }

 private:
  platform::WString dir_;
  bool fresh_ = false;
};

const TempDirHolder& TempDirOnce() {
  static const TempDirHolder holder;
  return holder;
}

// Library load: fix the temporary directory before any export runs, from
// the TMPDIR the process had then, so a folder that later turns unusable
// fails what needs it instead of moving it elsewhere. Taking it at first use
// would spare a caller that never packs in memory (JOV) only a mkdir and an
// lstat, a few microseconds of a run's fixed cost.
const bool gTempDirReady = (TempDirOnce(), true);

}  // namespace

const platform::WString& TempDir() { return TempDirOnce().dir(); }

}  // namespace jov
