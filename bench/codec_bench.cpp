// Block codec throughput over the standard corpus cut into 64 KiB blocks, with
// zlib level 9 on the same blocks in the same run as the peer.
//
//   build/linux64/bench/codec_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/compress_block.h"
#include "codec/decompress_block.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kBlockSize = 65536;

struct CorpusFile {
  std::string name;
  std::vector<Bytes> blocks;
  std::size_t bytes = 0;
};

std::vector<CorpusFile> LoadCorpus() {
  std::vector<CorpusFile> files;
  for (const char* dir : {"canterbury", "artificial"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(JOV_CORPUS_DIR) / dir)) {
      if (!entry.is_regular_file() || entry.path().filename() == "SHA1SUM") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      CorpusFile file;
      file.name = entry.path().filename().string();
      file.bytes = data.size();
      for (std::size_t at = 0; at < data.size(); at += kBlockSize) {
        file.blocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                                 data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + kBlockSize)));
      }
      files.push_back(std::move(file));
    }
  }
  std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

const std::vector<CorpusFile>& Corpus() {
  static const std::vector<CorpusFile> corpus = LoadCorpus();
  return corpus;
}

std::vector<Bytes> CompressAll(const CorpusFile& file, int level, std::size_t& total) {
  std::vector<Bytes> out;
  total = 0;
  for (const Bytes& block : file.blocks) {
    Bytes packed(jov::OutputBound(static_cast<std::uint32_t>(block.size())));
    std::uint32_t length = 0;
    jov::CompressBlock(block.data(), static_cast<std::uint32_t>(block.size()), packed.data(), &length,
                       nullptr, level, nullptr, nullptr);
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

void BM_DecompressBlock8(benchmark::State& state, const CorpusFile* file) {
  std::size_t total = 0;
  const std::vector<Bytes> packed = CompressAll(*file, 10, total);
  Bytes out(jov::OutputBound(kBlockSize));
  for (auto _ : state) {
    for (const Bytes& block : packed) {
      std::uint32_t length = static_cast<std::uint32_t>(out.size());
      jov::DecompressBlock8(block.data(), static_cast<std::uint32_t>(block.size()), out.data(), length);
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

const int kRegistered = [] {
  for (const CorpusFile& file : Corpus()) {
    for (int level : {1, 6, 10}) {
      benchmark::RegisterBenchmark(("CompressBlock/L" + std::to_string(level) + "/" + file.name).c_str(),
                                   BM_CompressBlock, &file, level);
    }
    benchmark::RegisterBenchmark(("ZlibDeflate9/" + file.name).c_str(), BM_ZlibDeflate9, &file);
    benchmark::RegisterBenchmark(("DecompressBlock8/" + file.name).c_str(), BM_DecompressBlock8, &file);
    benchmark::RegisterBenchmark(("ZlibInflate/" + file.name).c_str(), BM_ZlibInflate, &file);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
