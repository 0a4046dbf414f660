// Result codes, the worst-case block size and the allocation hooks that every
// part of the codec shares.
#pragma once

#include <cstdint>

namespace jov {

// Zero is success; every failure is negative. There is deliberately no -204.
using CodecResult = std::int32_t;

inline constexpr CodecResult CODEC_OK = 0;
inline constexpr CodecResult CODEC_ERROR = -1;
inline constexpr CodecResult CODEC_INVALID_ARGUMENT = -2;
inline constexpr CodecResult CODEC_OUT_OF_MEMORY = -3;
inline constexpr CodecResult CODEC_INPUT_OVERRUN = -201;
inline constexpr CodecResult CODEC_OUTPUT_OVERRUN = -202;
inline constexpr CodecResult CODEC_LOOKBEHIND_OVERRUN = -203;
inline constexpr CodecResult CODEC_INPUT_NOT_CONSUMED = -205;

// Size of a buffer that always holds the compressed form of an n-byte block,
// for every window of at most kBoundedWindow bytes. Unsigned 32-bit arithmetic,
// so it wraps for n close to 2^32; callers that take n from outside check for
// OutputBound(n) < n.
constexpr std::uint32_t OutputBound(std::uint32_t n) { return n + n / 8 + 256; }

// Largest window for which no coded match costs more bits than its bytes as
// literals, and so for which OutputBound holds.
inline constexpr std::uint32_t kBoundedWindow = 349312;

using AllocateProc = void* (*)(std::uint32_t byteCount);
using ReleaseProc = void (*)(void* block);

// The process-wide procedures through which the match finder and the block
// compressor take and return their working memory. Statically initialised
// with the defaults, so valid before any codec call. No lock: install hooks
// before the codec is used.
struct AllocHooks {
  AllocateProc allocate;
  ReleaseProc release;
};

// Installs both procedures; a null argument installs that procedure's default.
void SetAllocHooks(AllocateProc allocate, ReleaseProc release);
// Stores the current procedures into the out-arguments that are non-null.
void GetAllocHooks(AllocateProc* allocate, ReleaseProc* release);

// Null for count 0, otherwise what the allocate hook returns for count.
void* CodecAllocBytes(std::uint32_t count);
// Null when count or size is 0, or when count * size overflows 32 bits (or is
// 0 after wrapping); otherwise what the allocate hook returns for the product.
void* CodecAlloc(std::uint32_t count, std::uint32_t size);
// Nothing for null; otherwise hands the pointer to the release hook.
void CodecFree(void* block);

// The default procedures, exposed so tests can tell them from custom ones.
// The default allocate raises std::bad_alloc when the heap is exhausted; the
// 32-bit build refuses counts of 2^31 and more with null.
void* DefaultAllocate(std::uint32_t byteCount);
void DefaultRelease(void* block);

}  // namespace jov
