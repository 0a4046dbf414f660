// A private folder for a fuzz target that drives files through the plug-in,
// and TMPDIR pointing into it before the library fixes its temporary
// directory (while it is initialised), so parallel runs never share payload
// copies. Both go when the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "tests/scratch.h"

namespace jov::fuzz {

inline const std::string& WorkDir() {
  static const test::ScratchDir dir("jov-fuzz");
  static const test::EnvGuard tmpdir("TMPDIR", dir.Path().string());
  static const std::string path = dir.Path().string();
  return path;
}

// The input as the whole content of the file at path.
inline void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
}

}  // namespace jov::fuzz

// Runs before every constructor of default priority, the library's included.
__attribute__((constructor(101))) static void JovFuzzUsePrivateTempDir() { jov::fuzz::WorkDir(); }
