// The live handles the library has given to the host, each tied to the state
// of one open archive or one in-memory job, and the progress callback set for
// packing. Every call works on its own state, so hosts may call from several
// threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "plugin/wcx/wcxhead.h"

namespace jov {

// A handle value no registry has given before: never null, never -1 (hosts
// pass -1 to mean "no archive"), and not given again (on 32-bit builds not
// before 2^28 more handles), so a stale handle does not reach another
// archive's state.
HANDLE NewHandleValue();

// The objects behind the live handles of one kind. Each object carries its own
// mutex, so two calls on one handle take turns while calls on different
// handles run side by side (recursive: a host may call back in from its
// progress callback); a handle closed while a call on it still runs
// keeps its object alive until that call ends.
template <typename T>
class HandleRegistry {
 public:
  struct Entry {
    std::recursive_mutex mutex;
    T object;
  };

  HANDLE Add(std::shared_ptr<Entry> entry) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const HANDLE handle = NewHandleValue();
    live_.emplace(handle, std::move(entry));
    return handle;
  }
  // The entry behind handle, or null when the handle is not live.
  std::shared_ptr<Entry> Find(HANDLE handle) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = live_.find(handle);
    return it == live_.end() ? nullptr : it->second;
  }
  // Ends the handle; its entry, or null when it was not live.
  std::shared_ptr<Entry> Remove(HANDLE handle) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = live_.find(handle);
    if (it == live_.end()) return nullptr;
    std::shared_ptr<Entry> entry = std::move(it->second);
    live_.erase(it);
    return entry;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<HANDLE, std::shared_ptr<Entry>> live_;
};

struct ArchiveSession;
struct MemPackState;
struct HostCallback;
// The open archives and the in-memory jobs of the process.
HandleRegistry<ArchiveSession>& OpenArchives();
HandleRegistry<MemPackState>& MemPackJobs();

// The progress callback for PackFiles, which has no handle: the one set last
// with a handle that is neither a live archive nor a live in-memory job, on
// this thread, or else the one set last by any thread.
void SetPackCallback(const HostCallback& proc);
HostCallback PackCallback();

}  // namespace jov
