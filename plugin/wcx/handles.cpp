// Handle values and the packing progress callback.
#include "plugin/wcx/handles.h"

#include <atomic>
#include <cstdint>

#include "plugin/archive_session.h"
#include "plugin/mempack.h"

namespace jov {

namespace {

// Steps of 16 keep the values aligned like pointers, which some hosts assume
// of handles.
constexpr std::uintptr_t kFirstHandle = 0x10000;
constexpr std::uintptr_t kHandleStep = 16;
std::atomic<std::uintptr_t> gNextHandle{kFirstHandle};

struct ThreadPackCallback {
  bool set = false;
  HostCallback proc;
};
thread_local ThreadPackCallback tPackCallback;
// Two pointers are not atomic everywhere without help: a mutex is.
std::mutex gPackCallbackMutex;
HostCallback gPackCallback;

}  // namespace

HANDLE NewHandleValue() {
  std::uintptr_t value = gNextHandle.fetch_add(kHandleStep);
  // A 32-bit counter wraps after 2^28 handles; start again above the values
  // that mean "none".
  while (value < kFirstHandle || value == ~std::uintptr_t{0}) value = gNextHandle.fetch_add(kHandleStep);
  return reinterpret_cast<HANDLE>(value);
}

HandleRegistry<ArchiveSession>& OpenArchives() {
  static HandleRegistry<ArchiveSession> registry;
  return registry;
}

HandleRegistry<MemPackState>& MemPackJobs() {
  static HandleRegistry<MemPackState> registry;
  return registry;
}

void SetPackCallback(const HostCallback& proc) {
  tPackCallback = {true, proc};
  const std::lock_guard<std::mutex> lock(gPackCallbackMutex);
  gPackCallback = proc;
}

HostCallback PackCallback() {
  if (tPackCallback.set) return tPackCallback.proc;
  const std::lock_guard<std::mutex> lock(gPackCallbackMutex);
  return gPackCallback;
}

}  // namespace jov
