// The allocation hooks and the two checked allocation entry points.
#include "codec/codec.h"

#include <new>

namespace jov {

namespace {
AllocHooks gHooks = {&DefaultAllocate, &DefaultRelease};
}  // namespace

void* DefaultAllocate(std::uint32_t byteCount) {
  if constexpr (sizeof(void*) == 4) {
    // A 32-bit address space cannot hold such a block; say so with null
    // rather than let the heap try.
    if (byteCount >= 0x80000000u) return nullptr;
  }
  return ::operator new(byteCount);
}

void DefaultRelease(void* block) {
  if (block != nullptr) ::operator delete(block);
}

void SetAllocHooks(AllocateProc allocate, ReleaseProc release) {
  gHooks.allocate = allocate != nullptr ? allocate : &DefaultAllocate;
  gHooks.release = release != nullptr ? release : &DefaultRelease;
}

void GetAllocHooks(AllocateProc* allocate, ReleaseProc* release) {
  if (allocate != nullptr) *allocate = gHooks.allocate;
  if (release != nullptr) *release = gHooks.release;
}

void* CodecAllocBytes(std::uint32_t count) {
  if (count == 0) return nullptr;
  return gHooks.allocate(count);
}

void* CodecAlloc(std::uint32_t count, std::uint32_t size) {
  if (count == 0) return nullptr;
  const std::uint32_t product = count * size;
  if (product / count != size || product == 0) return nullptr;
  return gHooks.allocate(product);
}

void CodecFree(void* block) {
  if (block == nullptr) return;
  gHooks.release(block);
}

}  // namespace jov
