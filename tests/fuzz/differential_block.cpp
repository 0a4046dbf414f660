// Fuzz target: a block decoder against the plain reference decoder. The
// input, read as a list of items (tests/fuzz/fuzz_input.h), becomes a valid
// block through the bit writer, with the bytes those items make. The block
// may then be damaged and given a capacity of its own. The decoder and the
// reference must agree on the result code, the output length and every byte
// of the output area, apart and in place; an undamaged block must also decode
// to the items' bytes. Built once per flag word size, with JOV_FUZZ_WORD_BITS
// set by tests/fuzz/CMakeLists.txt (differential_block8, _le16, _le32); the
// items are the same whatever the size, so the three share one seed folder.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/block_format.h"
#include "tests/codec/block_writer.h"
#include "tests/codec/decoder_compare.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

#if JOV_FUZZ_WORD_BITS != 8 && JOV_FUZZ_WORD_BITS != 16 && JOV_FUZZ_WORD_BITS != 32
#error "JOV_FUZZ_WORD_BITS must be 8, 16 or 32"
#endif

namespace jov::fuzz {
namespace {

namespace detail {

// Operands of the item list; past the end of the input every byte reads 0.
class OperandReader {
 public:
  OperandReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  std::uint32_t Take(unsigned bytes) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i, ++at_) {
      if (at_ < size_) value |= std::uint32_t{data_[at_]} << (8 * i);
    }
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Item {
  bool isMatch;
  std::uint32_t length;  // literals in the run, or the match length
  std::uint32_t offset;
};

}  // namespace detail

int DecodeItemsDifferentially(int wordBits, const std::uint8_t* data, std::size_t size) {
  detail::OperandReader reader(data, size);
  const std::uint32_t capacitySelector = reader.Take(2);
  struct Damage {
    std::uint32_t position;
    std::uint8_t mask;
  };
  std::vector<Damage> damage(reader.Take(1) & 3u);
  for (Damage& d : damage) {
    d.position = reader.Take(2);
    d.mask = static_cast<std::uint8_t>(reader.Take(1));
  }

  // The items, checked against the format's rules as they are read, and the
  // bytes they make.
  std::vector<detail::Item> items;
  std::vector<std::uint8_t> expected;
  std::uint32_t lastOffset = 1;
  std::size_t literalBytes = 0;
  while (!reader.AtEnd() && expected.size() < kDifferentialMaxOutput) {
    const std::uint32_t op = reader.Take(1);
    const auto room = static_cast<std::uint32_t>(kDifferentialMaxOutput - expected.size());
    if ((op & 1u) == 0) {
      const std::uint32_t count = std::min((op >> 1) + 1, room);
      for (std::uint32_t i = 0; i < count; ++i) {
        expected.push_back(static_cast<std::uint8_t>(expected.size() * 131 + op));
      }
      items.push_back({false, count, 0});
      literalBytes += count;
      continue;
    }
    std::uint32_t length;
    switch ((op >> 2) & 3u) {
      case 0: length = 2 + (op >> 6); break;
      case 1: length = 2 + reader.Take(1); break;
      case 2: length = 2 + (reader.Take(2) & ((1u << kDifferentialMidLengthBits) - 1)); break;
      default: length = 2 + (reader.Take(3) & ((1u << kDifferentialMaxLengthBits) - 1)); break;
    }
    const auto produced = static_cast<std::uint32_t>(expected.size());
    std::uint32_t offset = lastOffset;
    if ((op & 2u) == 0) {
      const std::uint32_t offsetClass = (op >> 4) & 3u;
      const std::uint32_t raw = offsetClass == 3 ? 0 : reader.Take(offsetClass + 1);
      offset = produced == 0 ? 0 : offsetClass == 3 ? produced : 1 + raw % produced;
    }
    if (offset == 0 || offset > produced) continue;
    if (!CanCodeMatch(length, offset)) length = 3;
    length = std::min(length, room);
    if (!CanCodeMatch(length, offset)) break;
    for (std::uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - offset]);
    items.push_back({true, length, offset});
    lastOffset = offset;
  }

  // Room for every item at its worst: a flag bit and a byte per literal; per
  // match a flag, an offset code of up to 2 * 12 bits and a byte, and a
  // length part of up to 2 * 18 bits; the end marker; and a flag word more
  // for each of those that opens one.
  const std::size_t bound = 2 * literalBytes + 16 * items.size() + 64;
  std::size_t literalAt = 0;
  std::vector<std::uint8_t> block = test::WriteBlock(
      [&](BitWriter& w) {
        for (const detail::Item& item : items) {
          if (item.isMatch) {
            EmitMatch(w, item.length, item.offset);
          } else {
            EmitLiteralRun(w, expected.data() + literalAt, item.length);
          }
          literalAt += item.length;
        }
        EmitEndMarker(w);
      },
      wordBits, bound);

  bool damaged = false;
  for (const Damage& d : damage) {
    block[d.position % block.size()] ^= d.mask;
    damaged = damaged || d.mask != 0;
  }
  const auto decodedSize = static_cast<std::uint32_t>(expected.size());
  const std::uint32_t capacity = DifferentialCapacity(capacitySelector, decodedSize);

  const test::DecoderPair& pair = test::DecoderPairFor(wordBits);
  const std::string differences = test::CompareWithReference(pair, block, capacity);
  if (!differences.empty()) std::fprintf(stderr, "decoder and reference differ: %s\n", differences.c_str());
  FUZZ_CHECK(differences.empty());

  if (!damaged) {
    const std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity]);
    std::uint32_t outputLength = capacity;
    const CodecResult result =
        pair.decoder(block.data(), static_cast<std::uint32_t>(block.size()), out.get(), outputLength);
    if (capacity >= decodedSize) {
      FUZZ_CHECK(result == CODEC_OK);
      FUZZ_CHECK(outputLength == decodedSize);
      FUZZ_CHECK(decodedSize == 0 || std::memcmp(out.get(), expected.data(), decodedSize) == 0);
    } else {
      FUZZ_CHECK(result == CODEC_OUTPUT_OVERRUN);
      FUZZ_CHECK(outputLength == 0 || std::memcmp(out.get(), expected.data(), outputLength) == 0);
    }
  }
  return 0;
}

}  // namespace
}  // namespace jov::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return jov::fuzz::DecodeItemsDifferentially(JOV_FUZZ_WORD_BITS, data, size);
}
