// CRC-32 of memory: the portable table paths, and the choice of path.
//
// Three ways to the same register, chosen by length and processor:
// - byte by byte through Crc32Table: the definition, used for short pieces
//   and the last bytes;
// - slice-by-8: eight tables, where table k maps a byte to its contribution
//   after 8k further zero bits, so eight bytes cost eight independent lookups
//   instead of a chain of eight dependent ones;
// - on x86, folding with carry-less products (crc32_x86.cpp) for long pieces
//   when the processor has the instruction.
#include "checksum/crc32.h"

#include <array>

#include "checksum/crc32_x86.h"
#include "codec/mem_access.h"

namespace jov {

namespace {

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  t[0] = Crc32Table;
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ Crc32Table[t[k - 1][i] & 0xFFu];
  }
  return t;
}

constexpr SliceTables kSlices = MakeSliceTables();

std::uint32_t ExtendBytewise(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) reg = (reg >> 8) ^ Crc32Table[(reg ^ data[i]) & 0xFFu];
  return reg;
}

std::uint32_t ExtendSliced(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
  for (; count >= 8; data += 8, count -= 8) {
    const std::uint32_t lo = mem::ReadLe<4>(data) ^ reg;
    const std::uint32_t hi = mem::ReadLe<4>(data + 4);
    reg = kSlices[7][lo & 0xFFu] ^ kSlices[6][(lo >> 8) & 0xFFu] ^ kSlices[5][(lo >> 16) & 0xFFu] ^
          kSlices[4][lo >> 24] ^ kSlices[3][hi & 0xFFu] ^ kSlices[2][(hi >> 8) & 0xFFu] ^
          kSlices[1][(hi >> 16) & 0xFFu] ^ kSlices[0][hi >> 24];
  }
  return ExtendBytewise(reg, data, count);
}

}  // namespace

std::uint32_t Crc32Extend(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
#ifdef JOV_CRC32_X86
  if (count >= detail::kClmulMinBytes && detail::HaveClmul()) return detail::Crc32ExtendClmul(reg, data, count);
#endif
  return ExtendSliced(reg, data, count);
}

namespace detail {
std::uint32_t Crc32ExtendPortable(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
  return ExtendSliced(reg, data, count);
}
}  // namespace detail

std::uint32_t Crc32Update(std::uint32_t reg, const std::uint8_t* data, std::uint16_t count) {
  return Crc32Extend(reg, data, count);
}

}  // namespace jov
