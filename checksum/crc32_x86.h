// The x86 path of Crc32Extend: folding with carry-less multiplication
// (PCLMULQDQ), compiled where the compiler can target it and taken only when
// the processor reports the instruction. Internal to checksum/.
#pragma once

#include <cstddef>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define JOV_CRC32_X86 1
#endif

#ifdef JOV_CRC32_X86

namespace jov::detail {

// Below this the set-up costs more than the table path.
inline constexpr std::size_t kClmulMinBytes = 128;

// Whether the processor has PCLMULQDQ and SSE2; asked once, then remembered.
bool HaveClmul();

// Crc32Extend for count >= 64 (kClmulMinBytes in practice), on a processor
// for which HaveClmul() holds.
std::uint32_t Crc32ExtendClmul(std::uint32_t reg, const std::uint8_t* data, std::size_t count);

}  // namespace jov::detail

#endif  // JOV_CRC32_X86
