// Fuzz target: DecompressBlockLe32 on blocks from outside, 32-bit flag words.
#include "tests/fuzz/fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return jov::fuzz::DecodeUntrustedBlock(&jov::DecompressBlockLe32, data, size);
}
