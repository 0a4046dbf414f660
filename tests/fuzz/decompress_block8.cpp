// Fuzz target: DecompressBlock8 on blocks from outside, 8-bit flag words.
#include "tests/fuzz/fuzz_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return jov::fuzz::DecodeUntrustedBlock(&jov::DecompressBlock8, data, size);
}
