// Crc32Extend on x86: folding with 64x64-bit carry-less products
// (PCLMULQDQ). Four 128-bit accumulators are moved forward over the data by
// multiplication with x^T mod P, so the work per 64 bytes is a few multiplies
// and XORs. The folded remainder is congruent to the data read so far, and
// its 16 bytes go through the table path at the end for the exact register.
#include "checksum/crc32_x86.h"

#ifdef JOV_CRC32_X86

#include <immintrin.h>

#include "checksum/crc32.h"

namespace jov::detail {

namespace {

// x^e mod P in the register's reflected form (bit i holds the coefficient of
// x^(31-i)); multiplying by x is one step of the bit-wise CRC.
constexpr std::uint32_t XPowModP(std::uint32_t e) {
  std::uint32_t v = 0x80000000u;  // x^0
  for (std::uint32_t i = 0; i < e; ++i) v = (v & 1u) != 0 ? (v >> 1) ^ 0xEDB88320u : v >> 1;
  return v;
}

// Fold constants for moving a 128-bit accumulator T bits forward. With
// 64-bit halves read so that bit i holds x^(63-i), the 128-bit carry-less
// product of two such halves reads as their product times x; the lower half
// (bytes 0-7, the earlier bits) stands for L * x^64. So L * x^(64+T) needs the
// constant x^(63+T) and the upper half's H * x^T needs x^(T-1). A 32-bit
// remainder sits in the upper 32 bits of its 64-bit half.
constexpr std::uint64_t FoldConstant(std::uint32_t e) { return std::uint64_t{XPowModP(e)} << 32; }

constexpr std::uint64_t kFold512Lo = FoldConstant(63 + 512);
constexpr std::uint64_t kFold512Hi = FoldConstant(512 - 1);
constexpr std::uint64_t kFold128Lo = FoldConstant(63 + 128);
constexpr std::uint64_t kFold128Hi = FoldConstant(128 - 1);

__attribute__((target("pclmul,sse2"))) inline __m128i Load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i acc, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

}  // namespace

__attribute__((target("pclmul,sse2"))) std::uint32_t Crc32ExtendClmul(std::uint32_t reg, const std::uint8_t* data,
                                                                       std::size_t count) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));

  // The register is the running remainder of the bytes before: XORed into the
  // first four bytes it continues the same division from zero.
  __m128i a0 = _mm_xor_si128(Load16(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i a1 = Load16(data + 16);
  __m128i a2 = Load16(data + 32);
  __m128i a3 = Load16(data + 48);
  data += 64;
  count -= 64;
  for (; count >= 64; data += 64, count -= 64) {
    a0 = _mm_xor_si128(Fold(a0, k512), Load16(data));
    a1 = _mm_xor_si128(Fold(a1, k512), Load16(data + 16));
    a2 = _mm_xor_si128(Fold(a2, k512), Load16(data + 32));
    a3 = _mm_xor_si128(Fold(a3, k512), Load16(data + 48));
  }
  __m128i acc = _mm_xor_si128(Fold(a0, k128), a1);
  acc = _mm_xor_si128(Fold(acc, k128), a2);
  acc = _mm_xor_si128(Fold(acc, k128), a3);
  for (; count >= 16; data += 16, count -= 16) acc = _mm_xor_si128(Fold(acc, k128), Load16(data));

  alignas(16) std::uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), acc);
  return Crc32ExtendPortable(Crc32ExtendPortable(0, rest, 16), data, count);
}

bool HaveClmul() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse2") != 0;
  }();
  return have;
}

}  // namespace jov::detail

#endif  // JOV_CRC32_X86
