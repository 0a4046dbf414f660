// Fuzz target: DecompressBlockLe16 against the plain reference decoder on valid blocks
// made from the input's items, damaged or not, 16-bit flag words.
#include "tests/fuzz/fuzz_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return jov::fuzz::DecodeItemsDifferentially(16, data, size);
}
