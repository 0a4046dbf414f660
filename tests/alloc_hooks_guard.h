// The codec's allocation hooks, installed for as long as the object lives and
// put back as they were when it goes, however the test ends: hooks left
// behind by a failed assertion would refuse or count the memory of every
// later test in the same binary.
#pragma once

#include "codec/codec.h"

namespace jov::test {

class AllocHooksGuard {
 public:
  // Installs allocate and release as SetAllocHooks does (null: the default).
  AllocHooksGuard(AllocateProc allocate, ReleaseProc release) {
    GetAllocHooks(&oldAllocate_, &oldRelease_);
    SetAllocHooks(allocate, release);
  }
  ~AllocHooksGuard() { SetAllocHooks(oldAllocate_, oldRelease_); }
  AllocHooksGuard(const AllocHooksGuard&) = delete;
  AllocHooksGuard& operator=(const AllocHooksGuard&) = delete;

 private:
  AllocateProc oldAllocate_ = nullptr;
  ReleaseProc oldRelease_ = nullptr;
};

}  // namespace jov::test
