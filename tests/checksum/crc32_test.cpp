// Crc32Extend against the byte-wise definition: every length class of the
// fast paths, every misalignment, any starting register, and pieces joined.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "checksum/crc32.h"
#include "tests/reference_crc.h"
#include "tests/test_util.h"

namespace jov {
namespace {

using test::BitwiseCrcExtend;

TEST(Crc32ExtendTest, CheckValue) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());
  EXPECT_EQ(~Crc32Extend(0xFFFFFFFFu, bytes, check.size()), 0xCBF43926u);
  EXPECT_EQ(~detail::Crc32ExtendPortable(0xFFFFFFFFu, bytes, check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32Extend(0x12345678u, nullptr, 0), 0x12345678u) << "no bytes leave the register alone";
}

TEST(Crc32ExtendTest, MatchesTheDefinitionAtEveryLengthAndAlignment) {
  // Lengths around every edge of the fast paths: the 8-byte slices, the
  // 16-byte and 64-byte folding steps and the length where folding starts,
  // then long runs with every tail length.
  const std::size_t lengths[] = {0,   1,   2,   3,   7,   8,   9,    15,   16,   17,   31,   63,    64,
                                 65,  100, 127, 128, 129, 143, 144,  191,  192,  193,  255,  256,   257,
                                 511, 512, 513, 1000, 4095, 4096, 4097, 32768, 32769, 65535, 100003};
  const std::uint32_t registers[] = {0xFFFFFFFFu, 0u, 0x9E3779B9u};
  const test::Bytes pool = test::RandomBytes(100003 + 16, 7);
  for (const std::size_t n : lengths) {
    for (std::size_t misalign = 0; misalign < 16; misalign += (n > 4096 ? 5 : 1)) {
      // A copy at exactly the misalignment, in a block of its own, so that a
      // read past either end is caught by AddressSanitizer.
      std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[misalign + n + 1]);
      std::uint8_t* data = area.get() + misalign;
      std::memcpy(data, pool.data() + misalign, n);
      for (const std::uint32_t reg : registers) {
        const std::uint32_t want = BitwiseCrcExtend(reg, data, n);
        EXPECT_EQ(Crc32Extend(reg, data, n), want) << n << " bytes at +" << misalign;
        EXPECT_EQ(detail::Crc32ExtendPortable(reg, data, n), want) << n << " bytes at +" << misalign;
      }
    }
  }
}

TEST(Crc32ExtendTest, PiecesJoinToTheWhole) {
  const test::Bytes data = test::RandomBytes(70000, 8);
  const std::uint32_t whole = Crc32Extend(0xFFFFFFFFu, data.data(), data.size());
  const std::size_t cuts[] = {1, 13, 64, 127, 128, 4096, 32768, 65535, 69999};
  for (const std::size_t cut : cuts) {
    const std::uint32_t head = Crc32Extend(0xFFFFFFFFu, data.data(), cut);
    EXPECT_EQ(Crc32Extend(head, data.data() + cut, data.size() - cut), whole) << "cut at " << cut;
  }
  std::uint32_t reg = 0xFFFFFFFFu;
  for (std::size_t at = 0; at < data.size(); at += 32768) {
    const auto piece = static_cast<std::uint16_t>(std::min<std::size_t>(32768, data.size() - at));
    reg = Crc32Update(reg, data.data() + at, piece);
  }
  EXPECT_EQ(reg, whole) << "Crc32Update gives the same register";
}

// Crc32Combine against the plain CRC of the joined bytes, with the reference
// CRC, for every split of short data (either piece empty included) and for
// long second pieces whose lengths reach many bits of the length.
TEST(Crc32CombineTest, EqualsThePlainCrcOfTheJoinedPieces) {
  const test::Bytes data = test::RandomBytes(200000, 9);
  const auto crcOf = [&](std::size_t from, std::size_t count) {
    return ~BitwiseCrcExtend(0xFFFFFFFFu, data.data() + from, count);
  };
  for (std::size_t total = 0; total <= 40; ++total) {
    for (std::size_t cut = 0; cut <= total; ++cut) {
      EXPECT_EQ(Crc32Combine(crcOf(0, cut), crcOf(cut, total - cut), total - cut), crcOf(0, total))
          << cut << " + " << total - cut << " bytes";
    }
  }
  const std::size_t seconds[] = {63, 64, 65, 255, 256, 1000, 4095, 4096, 65535, 65536, 65537, 131071, 199999};
  for (const std::size_t second : seconds) {
    const std::size_t first = data.size() - second;
    EXPECT_EQ(Crc32Combine(crcOf(0, first), crcOf(first, second), second), crcOf(0, data.size()))
        << first << " + " << second << " bytes";
  }
  EXPECT_EQ(Crc32Combine(0x12345678u, 0, 0), 0x12345678u) << "an empty second piece changes nothing";
}

// Joining blocks one by one, as the block stream does, gives the whole; and
// joining is associative at lengths far past any test data, where the powers
// of x wrap round their table.
TEST(Crc32CombineTest, JoinsInOrderAndAtAnyLength) {
  const test::Bytes data = test::RandomBytes(5 * 65536 + 777, 10);
  std::uint32_t joined = 0;  // the CRC of no bytes
  for (std::size_t at = 0; at < data.size(); at += 65536) {
    const std::size_t count = std::min<std::size_t>(65536, data.size() - at);
    joined = Crc32Combine(joined, ~Crc32Extend(0xFFFFFFFFu, data.data() + at, count), count);
  }
  EXPECT_EQ(joined, test::BitwiseCrc(data));

  const std::uint32_t a = 0x9E3779B9u, b = 0x7F4A7C15u, c = 0x2545F491u;
  const std::uint64_t lengths[][2] = {{1, 2}, {1u << 20, 3}, {std::uint64_t{1} << 40, 12345},
                                      {(std::uint64_t{1} << 61) - 1, std::uint64_t{1} << 62},
                                      {~std::uint64_t{0} >> 1, ~std::uint64_t{0} >> 2}};
  for (const auto& n : lengths) {
    EXPECT_EQ(Crc32Combine(Crc32Combine(a, b, n[0]), c, n[1]), Crc32Combine(a, Crc32Combine(b, c, n[1]), n[0] + n[1]))
        << n[0] << " and " << n[1] << " bytes";
  }
}

}  // namespace
}  // namespace jov
