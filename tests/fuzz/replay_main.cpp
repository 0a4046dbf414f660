// Replays saved fuzz inputs through a target without libFuzzer, so the normal
// builds run every seed and every input that once failed as a plain test.
// Usage: replay DIR_OR_FILE...; fails when it finds nothing to replay.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <sys/resource.h>

#include "tests/file_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// An input that makes a target allocate without end must fail its test, not
// take the machine's memory. ASan reserves a vast address space for its
// shadow, so it gets a resident-size limit; other builds an address-space one.
#if defined(__SANITIZE_ADDRESS__)
#define JOV_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JOV_REPLAY_ASAN 1
#endif
#endif
#ifdef JOV_REPLAY_ASAN
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "hard_rss_limit_mb=2048";
}
static void LimitMemory() {}
#else
static void LimitMemory() {
  const rlim_t bytes = rlim_t{2048} << 20;
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_AS, &limit);
}
#endif

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  LimitMemory();
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::directory_iterator(arg)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else if (fs::is_regular_file(arg)) {
      inputs.push_back(arg);
    } else {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "nothing to replay\n");
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& path : inputs) {
    const std::vector<std::uint8_t> bytes = jov::test::ReadFileBytes(path);
    // Its own heap block of the input's size, as libFuzzer hands it over, so
    // ASan sees a read past the end; never a null pointer, even when empty.
    const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", path.filename().c_str(), bytes.size());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
