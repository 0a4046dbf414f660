// Helpers shared by the codec and block stream tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/file_util.h"
#include "tests/standard_corpus.h"

namespace jov::test {

inline Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char ch : text) {
    if (std::isxdigit(static_cast<unsigned char>(ch))) digits += ch;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Long runs of a few byte values with random lengths.
inline Bytes RunHeavyBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out;
  while (out.size() < n) {
    const auto value = static_cast<std::uint8_t>(gen() % 4);
    const std::size_t run = 1 + gen() % 3000;
    out.insert(out.end(), std::min(run, n - out.size()), value);
  }
  return out;
}

// A random pattern of the given period, repeated.
inline Bytes PeriodicBytes(std::size_t n, std::size_t period, std::uint32_t seed) {
  const Bytes pattern = RandomBytes(period, seed);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = pattern[i % period];
  return out;
}

}  // namespace jov::test
