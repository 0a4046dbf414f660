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

// Joining CRCs. A CRC is the remainder of the message polynomial (with the
// register's start and end inversions) modulo the generator P; appending n
// bytes multiplies the first piece's contribution by x^(8n) mod P, and the
// inversions cancel so that, on final values,
//   crc(A B) = crc(A) * x^(8 |B|) mod P  xor  crc(B).
// Polynomials are reflected like the register: bit 31 is x^0.
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;
constexpr std::uint32_t kOne = 0x80000000u;  // x^0

// a * b mod P.
constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = kOne; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1u) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(2^k) mod P for k = 0..63, each the square of the one before.
constexpr std::array<std::uint32_t, 64> MakeSquarePowers() {
  std::array<std::uint32_t, 64> powers{};
  powers[0] = kOne >> 1;  // x^1
  for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = MultiplyModP(powers[k - 1], powers[k - 1]);
  return powers;
}

constexpr std::array<std::uint32_t, 64> kSquarePowers = MakeSquarePowers();
// Squaring comes back to x after 32 steps (P is irreducible of degree 32), so
// x^(2^k) for k past the table is the entry at k mod 64.
static_assert(kSquarePowers[32] == kSquarePowers[0]);

// x^(8 * bytes) mod P, from the binary digits of bytes: digit i stands for
// x^(2^(i + 3)), so 8 * bytes is never formed and cannot overflow.
std::uint32_t ByteShiftModP(std::uint64_t bytes) {
  std::uint32_t power = kOne;
  for (std::size_t k = 3; bytes != 0; bytes >>= 1, ++k) {
    if ((bytes & 1u) != 0) power = MultiplyModP(kSquarePowers[k % kSquarePowers.size()], power);
  }
  return power;
}

}  // namespace

std::uint32_t Crc32Combine(std::uint32_t firstCrc, std::uint32_t secondCrc, std::uint64_t secondBytes) {
  return MultiplyModP(ByteShiftModP(secondBytes), firstCrc) ^ secondCrc;
}

}  // namespace jov
