// Block codec throughput over the standard corpus cut into 64 KiB blocks, with
// zlib level 9 on the same blocks in the same run as the peer.
//
//   build/linux64/bench/codec_bench --benchmark_counters_tabular=true
//   build/linux64/bench/codec_bench --write-corpus=FILE
//   build/linux64/bench/codec_bench --once=pack|unpack
//
// The second form runs nothing: it writes the standard files (or their
// stand-ins) joined in name order into FILE, the input of bench/compare-gzip
// on a machine without the corpus folder. The third packs (or unpacks) every
// block once on one thread, as `JOV p` does, inside one function that
// bench/count-instructions tells callgrind to count alone.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "blockstream/block_stream.h"
#include "checksum/crc32.h"
#include "codec/compress_block.h"
#include "codec/decompress_block.h"
#include "tests/standard_corpus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kBlockSize = 65536;

struct CorpusFile {
  std::string name;
  std::vector<Bytes> blocks;
  std::size_t bytes = 0;
};

// The standard files where the corpus folder is there, otherwise generated
// stand-ins of the same kinds and sizes (tests/standard_corpus.h).
std::vector<CorpusFile> LoadCorpus() {
  std::vector<CorpusFile> files;
  for (const std::string& name : jov::test::CorpusNames()) {
    const Bytes data = jov::test::CorpusFile(name);
    CorpusFile file;
    file.name = name.substr(name.find('/') + 1);
    file.bytes = data.size();
    for (std::size_t at = 0; at < data.size(); at += kBlockSize) {
      file.blocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                               data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + kBlockSize)));
    }
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

const std::vector<CorpusFile>& Corpus() {
  static const std::vector<CorpusFile> corpus = LoadCorpus();
  return corpus;
}

std::vector<Bytes> CompressAll(const CorpusFile& file, int level, std::size_t& total, std::int32_t wordBits = 8) {
  std::vector<Bytes> out;
  total = 0;
  jov::CompressConfig config;
  config.wordBits = wordBits;
  for (const Bytes& block : file.blocks) {
    Bytes packed(jov::OutputBound(static_cast<std::uint32_t>(block.size())));
    std::uint32_t length = 0;
    jov::CompressBlock(block.data(), static_cast<std::uint32_t>(block.size()), packed.data(), &length,
                       nullptr, level, &config, nullptr);
    packed.resize(length);
    total += length;
    out.push_back(std::move(packed));
  }
  return out;
}

void BM_CompressBlock(benchmark::State& state, const CorpusFile* file, int level) {
  std::size_t total = 0;
  for (auto _ : state) benchmark::DoNotOptimize(CompressAll(*file, level, total));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->bytes));
  state.counters["ratio%"] = 100.0 * static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(file->bytes, 1));
  state.counters["packed"] = static_cast<double>(total);
}

// The three decoders on blocks written with their flag word size at level 10.
template <std::int32_t kWordBits>
void BM_DecompressBlock(benchmark::State& state, const CorpusFile* file) {
  constexpr auto decode = kWordBits == 8 ? &jov::DecompressBlock8
                          : kWordBits == 16 ? &jov::DecompressBlockLe16 : &jov::DecompressBlockLe32;
  std::size_t total = 0;
  const std::vector<Bytes> packed = CompressAll(*file, 10, total, kWordBits);
  Bytes out(jov::OutputBound(kBlockSize));
  for (auto _ : state) {
    for (const Bytes& block : packed) {
      std::uint32_t length = static_cast<std::uint32_t>(out.size());
      decode(block.data(), static_cast<std::uint32_t>(block.size()), out.data(), length);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->bytes));
}

std::vector<Bytes> DeflateAll(const CorpusFile& file, std::size_t& total) {
  std::vector<Bytes> out;
  total = 0;
  for (const Bytes& block : file.blocks) {
    uLongf length = compressBound(static_cast<uLong>(block.size()));
    Bytes packed(length);
    compress2(packed.data(), &length, block.data(), static_cast<uLong>(block.size()), 9);
    packed.resize(length);
    total += length;
    out.push_back(std::move(packed));
  }
  return out;
}

void BM_ZlibDeflate9(benchmark::State& state, const CorpusFile* file) {
  std::size_t total = 0;
  for (auto _ : state) benchmark::DoNotOptimize(DeflateAll(*file, total));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->bytes));
  state.counters["ratio%"] = 100.0 * static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(file->bytes, 1));
  state.counters["packed"] = static_cast<double>(total);
}

void BM_ZlibInflate(benchmark::State& state, const CorpusFile* file) {
  std::size_t total = 0;
  const std::vector<Bytes> packed = DeflateAll(*file, total);
  Bytes out(kBlockSize);
  for (auto _ : state) {
    for (const Bytes& block : packed) {
      uLongf length = static_cast<uLongf>(out.size());
      uncompress(out.data(), &length, block.data(), static_cast<uLong>(block.size()));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->bytes));
}

// CRC-32 over one 1 MiB buffer: the dispatched path, the portable table path,
// the byte-wise loop it replaces, and zlib's crc32 as the peer.
const Bytes& CrcData() {
  static const Bytes data = [] {
    Bytes d(1 << 20);
    std::uint32_t x = 1;
    for (auto& b : d) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    return d;
  }();
  return data;
}

std::uint32_t Crc32Bytewise(std::uint32_t reg, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) reg = (reg >> 8) ^ jov::Crc32Table[(reg ^ data[i]) & 0xFFu];
  return reg;
}

template <std::uint32_t (*kExtend)(std::uint32_t, const std::uint8_t*, std::size_t)>
void BM_Crc32(benchmark::State& state) {
  const Bytes& data = CrcData();
  for (auto _ : state) benchmark::DoNotOptimize(kExtend(0xFFFFFFFFu, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const Bytes& data = CrcData();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_Crc32<jov::Crc32Extend>)->Name("Crc32/Extend");
BENCHMARK(BM_Crc32<jov::detail::Crc32ExtendPortable>)->Name("Crc32/Portable");
BENCHMARK(BM_Crc32<Crc32Bytewise>)->Name("Crc32/Bytewise");
BENCHMARK(BM_ZlibCrc32)->Name("Crc32/Zlib");

// The block stream over the whole corpus as one input, in memory, by thread
// count: wall time, so that the gain from the workers shows.
class VectorStream : public jov::ByteStream {
 public:
  explicit VectorStream(const Bytes* source = nullptr) : source_(source) {}
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, source_->size() - readPos_));
    std::copy_n(source_->data() + readPos_, n, buffer);
    readPos_ += n;
    return n;
  }
  std::uint32_t Write(const std::uint8_t* buffer, std::uint32_t count) override {
    written_.insert(written_.end(), buffer, buffer + count);
    return count;
  }
  Bytes& written() { return written_; }

 private:
  const Bytes* source_;
  std::size_t readPos_ = 0;
  Bytes written_;
};

const Bytes& WholeCorpus() {
  static const Bytes all = [] {
    Bytes bytes;
    for (const CorpusFile& file : Corpus()) {
      for (const Bytes& block : file.blocks) bytes.insert(bytes.end(), block.begin(), block.end());
    }
    return bytes;
  }();
  return all;
}

void BM_CompressStream(benchmark::State& state) {
  const auto threads = static_cast<std::uint32_t>(state.range(0));
  std::size_t packed = 0;
  for (auto _ : state) {
    VectorStream in(&WholeCorpus()), out;
    jov::CompressStream(in, out, 10, kBlockSize, nullptr, nullptr, threads);
    packed = out.written().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * WholeCorpus().size()));
  state.counters["packed"] = static_cast<double>(packed);
}

void BM_DecompressStream(benchmark::State& state) {
  const auto threads = static_cast<std::uint32_t>(state.range(0));
  VectorStream in(&WholeCorpus()), packed;
  jov::CompressStream(in, packed, 10, kBlockSize, nullptr, nullptr, 1);
  for (auto _ : state) {
    VectorStream source(&packed.written()), out;
    out.written().reserve(WholeCorpus().size());
    jov::DecompressStream(source, out, kBlockSize, nullptr, nullptr, threads);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * WholeCorpus().size()));
}

BENCHMARK(BM_CompressStream)->Name("CompressStream/corpus")->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressStream)->Name("DecompressStream/corpus")->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

const int kRegistered = [] {
  for (const CorpusFile& file : Corpus()) {
    for (int level : {1, 6, 10}) {
      benchmark::RegisterBenchmark(("CompressBlock/L" + std::to_string(level) + "/" + file.name).c_str(),
                                   BM_CompressBlock, &file, level);
    }
    benchmark::RegisterBenchmark(("ZlibDeflate9/" + file.name).c_str(), BM_ZlibDeflate9, &file);
    benchmark::RegisterBenchmark(("DecompressBlock8/" + file.name).c_str(), BM_DecompressBlock<8>, &file);
    benchmark::RegisterBenchmark(("DecompressBlockLe16/" + file.name).c_str(), BM_DecompressBlock<16>, &file);
    benchmark::RegisterBenchmark(("DecompressBlockLe32/" + file.name).c_str(), BM_DecompressBlock<32>, &file);
    benchmark::RegisterBenchmark(("ZlibInflate/" + file.name).c_str(), BM_ZlibInflate, &file);
  }
  return 0;
}();

// Writes every standard file, joined in name order, to path.
bool WriteJoinedCorpus(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& name : jov::test::CorpusNames()) {
    const Bytes data = jov::test::CorpusFile(name);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  out.close();
  return static_cast<bool>(out);
}

// Packs every block of the corpus at `JOV p`'s level, with one workspace as
// its block stream keeps per thread; returns the packed bytes. Kept out of
// line: its name is what callgrind counts.
[[gnu::noinline]] std::size_t PackEveryBlock(const std::vector<Bytes>& blocks, std::vector<Bytes>& packed) {
  jov::CompressWorkspace workspace;
  std::size_t total = 0;
  for (const Bytes& block : blocks) {
    Bytes area(jov::OutputBound(static_cast<std::uint32_t>(block.size())));
    std::uint32_t length = 0;
    jov::CompressBlock(workspace, block.data(), static_cast<std::uint32_t>(block.size()), area.data(), &length,
                       nullptr, 10, nullptr, nullptr);
    area.resize(length);
    total += length;
    packed.push_back(std::move(area));
  }
  return total;
}

// Decodes every packed block into one output area; returns the bytes decoded.
[[gnu::noinline]] std::size_t UnpackEveryBlock(const std::vector<Bytes>& packed, Bytes& out) {
  std::size_t total = 0;
  for (const Bytes& block : packed) {
    std::uint32_t length = static_cast<std::uint32_t>(out.size());
    jov::DecompressBlock8(block.data(), static_cast<std::uint32_t>(block.size()), out.data(), length);
    total += length;
  }
  return total;
}

// --once=pack or --once=unpack: one pass over every 64 KiB block of the
// corpus; prints the input bytes and what the pass made of them, so that a
// count of instructions can be divided by the input.
int RunOnce(std::string_view what) {
  if (what != "pack" && what != "unpack") return 2;
  std::vector<Bytes> blocks;
  std::size_t inputBytes = 0;
  for (const CorpusFile& file : Corpus()) {
    blocks.insert(blocks.end(), file.blocks.begin(), file.blocks.end());
    inputBytes += file.bytes;
  }
  std::vector<Bytes> packed;
  const std::size_t packedBytes = PackEveryBlock(blocks, packed);
  std::size_t decodedBytes = 0;
  if (what == "unpack") {
    Bytes out(jov::OutputBound(kBlockSize));
    decodedBytes = UnpackEveryBlock(packed, out);
    if (decodedBytes != inputBytes) return 1;
  }
  std::printf("input %zu packed %zu blocks %zu\n", inputBytes, packedBytes, blocks.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kOnce = "--once=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kOnce)) {
    return RunOnce(std::string_view(argv[1]).substr(kOnce.size()));
  }
  constexpr std::string_view kWriteCorpus = "--write-corpus=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kWriteCorpus)) {
    return WriteJoinedCorpus(std::string(std::string_view(argv[1]).substr(kWriteCorpus.size()))) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
