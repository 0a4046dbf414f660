// Writes the seed corpus of every fuzz target from tiny real inputs: blocks
// and block streams made by the compressor, header texts as the packer writes
// them and as other writers might, and whole small archives, some damaged.
// Deterministic, so rerunning it after a format change rewrites the same
// names. Usage: fuzz_make_corpus OUTDIR (writes OUTDIR/<seed folder>/<seed>,
// the folders tests/fuzz/CMakeLists.txt names).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "blockstream/block_stream.h"
#include "codec/compress_block.h"
#include "tests/memory_stream.h"
#include "plugin/header_text.h"
#include "plugin/settings.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/reference_crc.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Set by main before any seed function runs; Save resolves each seed's path against it.
fs::path gOut;

// Creates the seed folder on demand and truncates an existing seed of the same name. The stream is
// tested once, after the write: a failed open leaves the stream in a failed state too, so one
// check covers both, and either ends the program with status 1.
void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = gOut / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
    std::exit(1);
  }
}

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The first part is taken by value and grown, so a caller's named vector stays as it was.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Word salad with the letter and repeat statistics of prose, made here so the
// seeds carry no third-party text.
Bytes Prose(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"the", "archive", "of", "a", "block", "and", "stream", "is", "to",
                                       "in",  "window", "match", "literal", "header", "with", "file", "each",
                                       "bytes", "offset", "length", "which", "decoder", "that", "one"};
  // The standard fixes the sequence mt19937 yields for a seed, but not the results of the
  // library's distributions. Plain remainders of gen() therefore keep the text the same on every
  // platform; adding or reordering a draw changes all the text after it.
  std::mt19937 gen(seed);
  std::string text;
  bool capital = true;
  while (text.size() < n) {
    std::string word = kWords[gen() % std::size(kWords)];
    // Works because every word in the table starts with a lower-case ASCII letter.
    if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    text += word;
    capital = gen() % 9 == 0;
    text += capital ? (gen() % 4 == 0 ? ".\n" : ". ") : (gen() % 7 == 0 ? ", " : " ");
  }
  // The loop stops after the word that reaches n, so the text is usually too long here; the cut
  // may fall inside a word, but the length is exactly n.
  text.resize(n);
  return Of(text);
}

Bytes Random(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Values wrap after 255, so 256 bytes hold each byte value once and offer no repeat to match.
Bytes Counting(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// The buffer starts at the worst-case size for this input and is then cut to the length the
// compressor reports, so a seed carries no unused tail.
Bytes Block(const Bytes& data, std::int32_t level, std::int32_t wordBits) {
  Bytes out(jov::OutputBound(static_cast<std::uint32_t>(data.size())));
  jov::CompressConfig config;
  config.wordBits = wordBits;
  std::uint32_t length = 0;
  if (jov::CompressBlock(data.data(), static_cast<std::uint32_t>(data.size()), out.data(), &length, nullptr, level,
                         &config, nullptr) != jov::CODEC_OK) {
    std::fprintf(stderr, "CompressBlock failed\n");
    std::exit(1);
  }
  out.resize(length);
  return out;
}

Bytes Stream(const Bytes& data, std::uint32_t blockSize, std::int32_t level = 10) {
  const auto stream = jov::test::EncodeStream(data, blockSize, level);
  if (!stream) {
    std::fprintf(stderr, "CompressStream failed\n");
    std::exit(1);
  }
  return *stream;
}

// The prefix under which a decoder target reads at least this capacity.
Bytes CapacityPrefix(std::uint32_t capacity) {
  // Inverts DecoderCapacity. From 0x8000 up the capacity is rounded up to a multiple of 4: 40000
  // gives 0x8000 + 10000, which reads back as 40000, while 40001 would read back as 40004.
  const std::uint32_t v = capacity < 0x8000 ? capacity : 0x8000 + (capacity + 3) / 4;
  const Bytes prefix = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  // Reads the prefix back through the target's own function. This also catches a capacity too
  // large for two bytes: 131072 would need 0x10000, whose low 16 bits are 0, and so would read
  // back as 0.
  if (jov::fuzz::DecoderCapacity(prefix.data()) < capacity) std::exit(1);
  return prefix;
}

// Inverts StreamBlockSize by trying each byte, so it follows any change to that mapping. The
// lowest match wins: 16 gives 16, and 256 gives 71, since 71 % 21 is 8. A size that no byte stands
// for, such as 100, ends the program.
std::uint8_t BlockSizeByte(std::uint32_t blockSize) {
  for (unsigned b = 0; b < 256; ++b) {
    if (jov::fuzz::StreamBlockSize(static_cast<std::uint8_t>(b)) == blockSize) return static_cast<std::uint8_t>(b);
  }
  std::fprintf(stderr, "no byte gives block size %u\n", blockSize);
  std::exit(1);
}

// The header text the packer writes for data packed from /home/user/<name>.
std::string PackerHeader(const std::string& name, const Bytes& data, std::uint32_t payloadBytes) {
  jov::ArchiveEntry s;
  s.cmt = jov::platform::WideToAnsi(jov::platform::Cp1251ToWide(jov::kDefaultComment));
  s.url = std::string(jov::kDefaultUrl);
  s.origname = "/home/user/" + name;
  s.inarcfn = name;
  s.crc32 = jov::test::BitwiseCrc(data);
  // A constant instead of the clock, so that a rerun writes the same bytes.
  s.date = 0x5A8F6B2C;
  s.size = static_cast<std::int32_t>(data.size());
  // Comes from the caller and is not checked against a payload, which lets a seed carry a header
  // that disagrees with its data.
  s.csize = static_cast<std::int32_t>(payloadBytes);
  jov::BuildHeaderText(s, jov::platform::WString());
  return s.recdata;
}

// Joins head, header text and payload. The head takes the text's length as 16 bits, so a text of
// 65536 bytes or more would be recorded with a wrapped length.
Bytes Archive(const std::string& headerText, const Bytes& payload) {
  const auto head = jov::BuildHead(static_cast<std::uint16_t>(headerText.size()));
  return Cat(Cat(Bytes(head.begin(), head.end()), Of(headerText)), payload);
}

Bytes PackedArchive(const std::string& name, const Bytes& data) {
  // The payload is packed before the header is built, because the header records the packed size.
  const Bytes payload = Stream(data, 65536);
  return Archive(PackerHeader(name, data, static_cast<std::uint32_t>(payload.size())), payload);
}

void DecoderSeeds() {
  const Bytes text = Prose(1024, 1);
  const struct {
    const char* target;
    std::int32_t wordBits;
  } decoders[] = {{"decompress_block8", 8}, {"decompress_block_le16", 16}, {"decompress_block_le32", 32}};
  for (const auto& d : decoders) {
    auto seed = [&](const char* name, const Bytes& data, std::int32_t level) {
      // The capacity is the length of the original data, so the block should just fit, with no
      // room to spare.
      Save(d.target, name, Cat(CapacityPrefix(static_cast<std::uint32_t>(data.size())), Block(data, level, d.wordBits)));
    };
    seed("empty", {}, 10);
    seed("one-byte", Of("a"), 10);
    seed("abc-run", Of("abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabc"), 10);
    seed("counting-256", Counting(256), 10);
    seed("zeros-3000", Bytes(3000, 0), 10);
    seed("random-200", Random(200, 2), 10);
    seed("prose-1k-level1", text, 1);
    seed("prose-1k-level10", text, 10);
    seed("prose-8k-level5", Prose(8192, 3), 5);
    const Bytes block = Block(text, 10, d.wordBits);
    // One byte short of the decoded length: the output check fires mid-block.
    Save(d.target, "prose-1k-capacity-short", Cat(CapacityPrefix(1023), block));
    // Half the block: the input runs out mid-item.
    Save(d.target, "prose-1k-truncated", Cat(CapacityPrefix(1024), Bytes(block.begin(), block.begin() + block.size() / 2)));
    // A capacity above 32 KiB, read through the coarse steps.
    const Bytes big = Prose(40000, 4);
    Save(d.target, "prose-40000", Cat(CapacityPrefix(40000), Block(big, 10, d.wordBits)));
  }
}

// An input of the differential decoder targets (tests/fuzz/fuzz_input.h):
// the capacity, the damage, then the items, written the way the targets read
// them back.
class ItemList {
 public:
  // The selector is written as two bytes with the mode in its low two bits, so k must stay below
  // 16384. The target keeps two bits of the damage count: a fourth entry would make it read 0, and
  // the damage bytes would then be taken as items.
  ItemList(std::uint32_t capacityMode, std::uint32_t k, std::initializer_list<std::pair<std::uint16_t, std::uint8_t>> damage = {}) {
    const std::uint32_t selector = (k << 2) | capacityMode;
    Put(selector, 2);
    Put(static_cast<std::uint32_t>(damage.size()), 1);
    for (const auto& [position, mask] : damage) {
      Put(position, 2);
      Put(mask, 1);
    }
  }
  ItemList& Literals(std::uint32_t count) {
    // An opcode holds the run length less one in its upper seven bits, with bit 0 clear, so longer
    // runs are split at 128. 1400 literals become ten runs of 128 and one of 120.
    for (; count > 0; count -= std::min(count, 128u)) Put((std::min(count, 128u) - 1) << 1, 1);
    return *this;
  }
  // Sets bit 1 and writes no offset. The target starts with a last offset of 1, so before any new
  // offset this repeats the latest byte.
  ItemList& Repeat(std::uint32_t length) { return Match(length, 2, 0, 0); }
  // A new offset, no larger than the output so far.
  ItemList& At(std::uint32_t length, std::uint32_t offset) { return Match(length, 0, 2 << 4, offset - 1); }
  // A new offset reaching back to the first byte.
  ItemList& AtStart(std::uint32_t length) { return Match(length, 0, 3 << 4, 0); }
  const Bytes& bytes() const { return bytes_; }

 private:
  // Writes opcode, length operand, then offset operand, the order in which the target takes them.
  // The length must be at least 2, or the subtraction wraps. At(5, 3) gives v = 3, which fits in
  // bits 6-7: the opcode is 1 + 32 + 192 = 225, followed by 2 in three bytes.
  ItemList& Match(std::uint32_t length, std::uint32_t repeat, std::uint32_t offsetBits, std::uint32_t offsetOperand) {
    const std::uint32_t v = length - 2;
    if (v <= 3) {
      Put(1 | repeat | offsetBits | (v << 6), 1);
    } else {
      // The operand size doubles as the length class in bits 2-3: one byte for 4 to 255, two below
      // 4096, three from there on. Length 40 gives v = 38, so one byte and class 1.
      const std::uint32_t operandBytes = v <= 0xFF ? 1 : v < (1u << jov::fuzz::kDifferentialMidLengthBits) ? 2 : 3;
      Put(1 | repeat | (operandBytes << 2) | offsetBits, 1);
      Put(v, operandBytes);
    }
    // Offset class 2 makes the target read three bytes. It computes 1 + operand % output so far,
    // which returns the wanted offset as long as that is no larger than the output. Class 3 and
    // repeats have no operand.
    if (repeat == 0 && offsetBits != (3 << 4)) Put(offsetOperand, 3);
    return *this;
  }
  // Little-endian, as OperandReader::Take reads; bits above the given count of bytes are dropped.
  void Put(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  Bytes bytes_;
};

void DifferentialSeeds() {
  // The list is taken by value, so each call extends its own copy, and the bytes are copied out
  // before that copy goes.
  const auto nearMatches = [](ItemList list) {
    return list.Literals(30).At(5, 3).Repeat(12).Literals(7).At(40, 17).Repeat(3).Literals(1).At(2, 30).Repeat(9).bytes();
  };
  // Length codes of 16 and 15 pairs at the last offset (37 and 35 flag
  // bits), each match's flag bit among the last four of a 32-bit flag word:
  // the literals before each one (one flag bit apiece) move it there. Then
  // enough input that the decoder's fast loop takes the last match too.
  ItemList longLengths(0, 0);
  // Flag bits used so far, counted as the block will hold them, not as the item list does.
  std::uint32_t bitsBefore = 0;
  const auto placeAt = [&](std::uint32_t bitInWord, std::uint32_t pairs) {
    // Picks 32 to 63 literals so that the match's flag bit lands on bitInWord. For bit 28 at the
    // start, pad is 60. That match then ends at 60 + 5 + 32 = 97 bits, so for bit 29 pad is 60
    // again: 157 % 32 is 29.
    const std::uint32_t pad = 32 + (bitInWord + 32 - bitsBefore % 32) % 32;
    longLengths.Literals(pad).Repeat(pairs == 16 ? 65540 : 32772);
    bitsBefore += pad + 5 + 2 * pairs;
  };
  // The six matches make 327704 bytes, and the literals add a few hundred. The total must stay
  // below kDifferentialMaxOutput (524288), or the target would cut the later items.
  for (const std::uint32_t bit : {28u, 29u, 30u, 31u}) placeAt(bit, 16);
  for (const std::uint32_t bit : {30u, 31u}) placeAt(bit, 15);
  longLengths.Literals(100);
  ItemList farOffsets(0, 0);
  // AtStart copies from offset 1400, the whole output at that point. The later matches sit on both
  // sides of offset 1280, with length 3 just above it and length 2 at it.
  farOffsets.Literals(1400).AtStart(300).At(3, 1281).Repeat(3).At(2, 1280).Repeat(200000);
  ItemList longest(0, 0);
  // The operand is 2^18 - 1, the largest that the target's mask leaves whole; one more would read
  // as 0 and give a match of length 2.
  longest.Literals(4).Repeat(2 + (1u << 18) - 1);
  // One folder for the three word sizes: the items make a block of any size.
  const char* const target = "differential_block";
  Save(target, "empty", ItemList(0, 0).bytes());
  Save(target, "near-matches", nearMatches(ItemList(0, 0)));
  // Selector 5: the decoded size less 1, so the output area ends one byte early.
  Save(target, "near-matches-capacity-short", nearMatches(ItemList(1, 1)));
  Save(target, "near-matches-capacity-large", nearMatches(ItemList(2, 100)));
  // Both masks are nonzero, so the target counts the block as damaged and checks only that decoder
  // and reference agree.
  Save(target, "near-matches-damaged", nearMatches(ItemList(0, 0, {{9, 0x10}, {20, 0xFF}})));
  Save(target, "long-lengths-at-word-ends", longLengths.bytes());
  Save(target, "far-offsets", farOffsets.bytes());
  Save(target, "longest-length", longest.bytes());
}

void StreamSeeds() {
  const Bytes text = Prose(3000, 5);
  const char* const target = "decompress_stream";
  for (const std::uint32_t blockSize : {16u, 63u, 256u, 4096u}) {
    Save(target, "prose-3000-blocks-" + std::to_string(blockSize), Cat({BlockSizeByte(blockSize)}, Stream(text, blockSize)));
  }
  // 70000 bytes fill one block and leave 4464 for a second.
  Save(target, "zeros-70000-blocks-65536", Cat({BlockSizeByte(65536)}, Stream(Bytes(70000, 0), 65536)));
  // The size byte alone: the stream behind it is empty.
  Save(target, "empty-blocks-65536", {BlockSizeByte(65536)});
  const Bytes stream = Stream(text, 256);
  Save(target, "prose-3000-truncated", Cat({BlockSizeByte(256)}, Bytes(stream.begin(), stream.end() - 3)));
  // Frames for 4096-byte blocks read with 256-byte ones: every frame is too long.
  Save(target, "prose-3000-block-size-too-small", Cat({BlockSizeByte(256)}, Stream(text, 4096)));
  // The braces make a vector of one byte with value 255, not of 255 bytes. The target expects this
  // size to be refused before any input is read, so the stream behind it stays untouched.
  Save(target, "bound-wraps", Cat({255}, Stream(Of("abc"), 16)));
}

void HeaderTextSeeds() {
  const char* const target = "header_text";
  const Bytes data = Of("123456789");
  // The target takes the whole input as text, so these seeds have no parameter prefix.
  auto save = [&](const char* name, const std::string& text) { Save(target, name, Of(text)); };
  save("packer", PackerHeader("my file.txt", data, 16));
  save("example",
       "\"CMT=x\",URL=u,ORIG=/a/b,NAME=b,CRC=$0000CBF43926,DATE=$00005A8F6B2C,SIZE=$000000000009,CSIZE=$000000000010");
  save("lower-case-keys-other-numbers", "name=x.txt,size=10,csize=0x1F,date=-1,crc=X0,cmt=  +42");
  save("quotes-doubled", "\"NAME=a \"\"b\"\",c\",CRC=$0000FFFFFFFF");
  save("unclosed-quote", "NAME=n,\"CMT=open");
  save("blanks-trailing-comma", "  NAME=a ,\tSIZE=$1 ,");
  save("duplicates", "NAME=first,NAME=second,SIZE=5,SIZE=6");
  // A hex escape swallows every hex digit after it, so each one here is followed by a backslash or
  // a character that is not a hex digit.
  save("not-utf8", "NAME=\xff\xfe\x80.txt,ORIG=/\xc3(");
  save("cyrillic", "NAME=\xd0\x96\xd1\x83\xd0\xba.txt,CMT=\"\xd0\xb0 \xd0\xb1\"");
  // One past the largest 64-bit value in hex, a decimal number beyond that range, and a hex sign
  // with no digits.
  save("number-overflow", "SIZE=$10000000000000000,CSIZE=99999999999999999999,DATE=$");
  save("empty", "");
}

void RoundTripSeeds() {
  const char* const target = "round_trip";
  auto seed = [&](std::int32_t level, std::int32_t wordBits, const std::string& what, const Bytes& data) {
    const auto b0 = static_cast<std::uint8_t>(level - 1);
    const auto b1 = static_cast<std::uint8_t>(wordBits == 8 ? 0 : wordBits == 16 ? 1 : 2);
    // Reads both bytes back through the target's own functions, so a seed cannot carry a level or
    // word size other than the one in its name.
    if (jov::fuzz::RoundTripLevel(b0) != level || jov::fuzz::RoundTripWordBits(b1) != wordBits) std::exit(1);
    Save(target, what + "-level" + std::to_string(level) + "-w" + std::to_string(wordBits), Cat({b0, b1}, data));
  };
  const Bytes text = Prose(1024, 6);
  seed(1, 8, "prose-1k", text);
  seed(5, 16, "prose-1k", text);
  seed(10, 32, "prose-1k", text);
  seed(10, 8, "zeros-2000", Bytes(2000, 0));
  seed(3, 16, "abc-run", Of("abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabc"));
  seed(7, 32, "random-300", Random(300, 7));
  seed(10, 16, "empty", {});
  seed(1, 32, "one-byte", Of("a"));
  Bytes counting;
  // Each 256-byte round has no repeat within itself, so matches must reach back 256 bytes.
  for (int k = 0; k < 4; ++k) counting = Cat(counting, Counting(256));
  seed(9, 8, "counting-4x256", counting);
  seed(10, 8, "prose-8k", Prose(8192, 8));
}

void ArchiveSeeds() {
  const char* const target = "archive";
  const Bytes text = Prose(1024, 9);
  Save(target, "hello", PackedArchive("hello.txt", Of("hello, world\n")));
  Save(target, "empty-data", PackedArchive("empty", {}));
  Save(target, "prose-1k", PackedArchive("prose.txt", text));
  Save(target, "random-3000", PackedArchive("random.bin", Random(3000, 10)));
  Save(target, "zeros-70000-two-blocks", PackedArchive("zeros.bin", Bytes(70000, 0)));

  const Bytes payload = Stream(text, 65536);
  const std::string header = PackerHeader("prose.txt", text, static_cast<std::uint32_t>(payload.size()));
  Bytes damaged = Archive(header, payload);
  // Counted from the end, so the changed bit falls in the middle of the payload and the header
  // stays intact.
  damaged[damaged.size() - payload.size() / 2] ^= 0x10;
  Save(target, "prose-1k-damaged-payload", damaged);
  // The header describes five other bytes and claims a packed size of 0, so its sizes disagree
  // with the payload as well as its CRC.
  Save(target, "prose-1k-wrong-crc", Archive(PackerHeader("prose.txt", Of("other"), 0), payload));
  // The header still states the full packed size, so the payload ends 100 bytes before the header
  // says.
  Save(target, "prose-1k-truncated-payload", Archive(header, Bytes(payload.begin(), payload.end() - 100)));
  Save(target, "header-only-huge-claims",
       Archive("NAME=big,SIZE=$0000FFFFFFFF,CSIZE=$00007FFFFFFF,CRC=$000012345678", {}));
  Bytes negative = Archive("NAME=x", payload);
  negative[9] = 0x80;  // the length reads as negative
  Save(target, "negative-header-length", negative);
  Save(target, "example-header",
       Archive("\"CMT=x\",URL=u,ORIG=/a/b,NAME=b,CRC=$0000CBF43926,DATE=$00005A8F6B2C,SIZE=$000000000009,"
               "CSIZE=$000000000010",
               Stream(Of("123456789"), 65536)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    // A usage error returns 2; failures while making seeds exit with 1.
    return 2;
  }
  // Must come before the seed functions, which write below this folder. Their own order is free,
  // since each makes its inputs afresh.
  gOut = argv[1];
  DecoderSeeds();
  DifferentialSeeds();
  StreamSeeds();
  HeaderTextSeeds();
  RoundTripSeeds();
  ArchiveSeeds();
  return 0;
}
