// Recovery throughput, in archive bytes per second: the byte-by-byte search
// over random bytes (a file with the magic and nothing that decodes), and a
// packed archive of the standard files (or their stand-ins, repeated) with 4 KiB
// zeroed every MiB, so that the walk, the search and the gap counting all run.
//
//   build/linux64/bench/recover_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/host_progress.h"
#include "plugin/pack.h"
#include "plugin/recover.h"
#include "plugin/result_codes.h"
#include "tests/scratch.h"
#include "tests/standard_corpus.h"
#include "tests/test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

jov::platform::WString Wide(const std::filesystem::path& path) {
  const std::u16string text = path.u16string();
  return jov::platform::WString(text.begin(), text.end());
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Quiet : jov::RecoverySink {
  void Lost(const jov::LostRange&) override {}
};

const jov::test::ScratchDir& Scratch() {
  static const jov::test::ScratchDir dir("jov-recover-bench");
  return dir;
}

void RunRecovery(benchmark::State& state, const std::filesystem::path& archive, int expected) {
  const std::filesystem::path out = Scratch().Path("out");
  std::filesystem::create_directories(out);
  for (auto _ : state) {
    Quiet sink;
    jov::RecoveryReport report;
    const int result = jov::RecoverArchive(Wide(archive), Wide(out), sink, report);
    if (result != expected) state.SkipWithError(("recovery returned " + std::to_string(result)).c_str());
    state.PauseTiming();
    for (const auto& entry : std::filesystem::directory_iterator(out)) std::filesystem::remove(entry.path());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(archive)));
}

void BM_SearchRandomBytes(benchmark::State& state) {
  const std::filesystem::path archive = Scratch().Path("random.jov");
  if (!std::filesystem::exists(archive)) {
    Bytes bytes = jov::test::RandomBytes(32u << 20, 1);
    std::copy_n("JOVPACK", 7, bytes.begin());
    bytes[7] = bytes[8] = bytes[9] = 0;
    WriteBytes(archive, bytes);
  }
  RunRecovery(state, archive, E_BAD_ARCHIVE);
}

void BM_RecoverDamagedCorpus(benchmark::State& state) {
  const std::filesystem::path archive = Scratch().Path("corpus.jov");
  if (!std::filesystem::exists(archive)) {
    // The files joined, again and again up to 16 MiB, so that many gaps
    // and long walks between them outweigh the final flush to disk.
    Bytes data;
    while (data.size() < (16u << 20)) {
      for (const std::string& name : jov::test::CorpusNames()) {
        const Bytes file = jov::test::CorpusFile(name);
        data.insert(data.end(), file.begin(), file.end());
      }
    }
    WriteBytes(Scratch().Path("corpus"), data);
    jov::HostProgress progress;
    if (jov::PackFile(Wide(Scratch().Path("corpus")), Wide(archive), u"", progress) != E_SUCCESS) {
      state.SkipWithError("packing failed");
      return;
    }
    Bytes packed = jov::test::ReadFileBytes(archive);
    for (std::size_t at = 1u << 20; at + 4096 < packed.size(); at += 1u << 20) {
      std::fill(packed.begin() + static_cast<std::ptrdiff_t>(at), packed.begin() + static_cast<std::ptrdiff_t>(at + 4096), 0);
    }
    WriteBytes(archive, packed);
  }
  RunRecovery(state, archive, E_SUCCESS);
}

BENCHMARK(BM_SearchRandomBytes)->Name("Recover/search/random-bytes")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoverDamagedCorpus)->Name("Recover/damaged-corpus")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
