// The standard test files by name ("canterbury/alice29.txt"): the file itself
// where the corpus folder is there (as in CI), otherwise generated data of the
// same kind and size, so that a clone with nothing beside it runs every test
// that reads them, with the same expectations. The generator uses integer
// arithmetic and its own seeds only: the same name gives the same bytes on
// every platform and build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/file_util.h"

namespace jov::test {

namespace corpus_detail {

using Bytes = std::vector<std::uint8_t>;

// A rank from 0 to 2^maxBits - 2, with a chance that falls off as 1/rank:
// the bit length is uniform, then the rank uniform within it.
inline std::uint32_t ZipfRank(std::mt19937& gen, unsigned maxBits) {
  const unsigned bits = 1 + gen() % maxBits;
  const std::uint32_t low = (1u << (bits - 1)) - 1;
  return low + gen() % (1u << (bits - 1));
}

// Prose or code: words from a vocabulary of 4095, ranked Zipf-like, in
// sentences and lines of at most 72 columns, paragraphs apart; code style
// indents lines and puts punctuation between words.
inline Bytes Text(std::size_t n, std::uint32_t seed, bool code) {
  std::mt19937 gen(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 4095; ++i) {
    std::string word;
    for (std::uint32_t len = 1 + gen() % 4 + gen() % 6; len > 0; --len) word += static_cast<char>('a' + gen() % 26);
    words.push_back(word);
  }
  static const char kPunctuation[] = "();{},=*+-";
  std::string out;
  std::size_t column = 0;
  bool capital = true;
  while (out.size() < n) {
    std::string word = words[ZipfRank(gen, 12)];
    if (capital && !code) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    capital = false;
    if (column + word.size() > 72) {
      out += gen() % 12 == 0 ? "\n\n" : "\n";
      column = 0;
      if (code) {
        const std::string indent(2 * (gen() % 4), ' ');
        out += indent;
        column = indent.size();
      }
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    if (code && gen() % 3 == 0) {
      out += kPunctuation[gen() % (sizeof kPunctuation - 1)];
      ++column;
    } else if (!code && gen() % 12 == 0) {
      out += gen() % 3 == 0 ? "," : ".";
      capital = out.back() == '.';
      ++column;
    }
  }
  out.resize(n);
  return Bytes(out.begin(), out.end());
}

// Spreadsheet or executable-like: fixed-width records of counters, small
// numbers and zero padding, with a random byte now and then.
inline Bytes Tables(std::size_t n, std::uint32_t seed, std::size_t recordBytes) {
  std::mt19937 gen(seed);
  Bytes out;
  std::uint32_t counter = 0;
  while (out.size() < n) {
    for (std::size_t i = 0; i < recordBytes; ++i) {
      std::uint8_t b = 0;
      if (i < 4) {
        b = static_cast<std::uint8_t>(counter >> (8 * i));
      } else if (i < 8) {
        b = static_cast<std::uint8_t>(gen() % 16);
      } else if (gen() % 8 == 0) {
        b = static_cast<std::uint8_t>(gen());
      }
      out.push_back(b);
    }
    ++counter;
  }
  out.resize(n);
  return out;
}

// A black-and-white scan: rows of 216 bytes, mostly white, with runs of
// black that drift a little from one row to the next.
inline Bytes Scan(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out;
  Bytes row(216, 0);
  while (out.size() < n) {
    if (gen() % 4 == 0) {
      row.assign(216, 0);
      for (std::uint32_t runs = gen() % 6; runs > 0; --runs) {
        const std::size_t at = gen() % 200;
        const std::size_t len = 1 + gen() % 16;
        for (std::size_t i = at; i < at + len; ++i) row[i] = 0xFF;
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  out.resize(n);
  return out;
}

inline Bytes Repeat(std::size_t n, const std::string& unit) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(unit[i % unit.size()]);
  return out;
}

inline Bytes RandomText(std::size_t n, std::uint32_t seed) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \n";
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(kAlphabet[gen() % (sizeof kAlphabet - 1)]);
  return out;
}

struct Stand {
  const char* name;
  std::size_t bytes;
  Bytes (*make)(std::size_t bytes, std::uint32_t seed);
};

// Every file of the corpus, in the order of their paths, with the kind of
// data that stands in for it.
inline constexpr Stand kStands[] = {
    {"artificial/a.txt", 1, [](std::size_t n, std::uint32_t) { return Repeat(n, "a"); }},
    {"artificial/aaa.txt", 100000, [](std::size_t n, std::uint32_t) { return Repeat(n, "a"); }},
    {"artificial/alphabet.txt", 100000,
     [](std::size_t n, std::uint32_t) { return Repeat(n, "abcdefghijklmnopqrstuvwxyz"); }},
    {"artificial/random.txt", 100000, &RandomText},
    {"canterbury/alice29.txt", 152089, [](std::size_t n, std::uint32_t s) { return Text(n, s, false); }},
    {"canterbury/asyoulik.txt", 125179, [](std::size_t n, std::uint32_t s) { return Text(n, s, false); }},
    {"canterbury/cp.html", 24603, [](std::size_t n, std::uint32_t s) { return Text(n, s, true); }},
    {"canterbury/fields.c", 11150, [](std::size_t n, std::uint32_t s) { return Text(n, s, true); }},
    {"canterbury/grammar.lsp", 3721, [](std::size_t n, std::uint32_t s) { return Text(n, s, true); }},
    {"canterbury/kennedy.xls", 1029744, [](std::size_t n, std::uint32_t s) { return Tables(n, s, 24); }},
    {"canterbury/lcet10.txt", 426754, [](std::size_t n, std::uint32_t s) { return Text(n, s, false); }},
    {"canterbury/plrabn12.txt", 481861, [](std::size_t n, std::uint32_t s) { return Text(n, s, false); }},
    {"canterbury/ptt5", 513216, &Scan},
    {"canterbury/sum", 38240, [](std::size_t n, std::uint32_t s) { return Tables(n, s, 12); }},
    {"canterbury/xargs.1", 4227, [](std::size_t n, std::uint32_t s) { return Text(n, s, false); }},
};

}  // namespace corpus_detail

// Names of the standard files, "folder/file", in a fixed order.
inline std::vector<std::string> CorpusNames() {
  std::vector<std::string> names;
  for (const auto& stand : corpus_detail::kStands) names.emplace_back(stand.name);
  return names;
}

// The named file from the corpus folder, or its generated stand-in. An
// unknown name is a fault in the test and gives an empty result.
inline std::vector<std::uint8_t> CorpusFile(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(JOV_CORPUS_DIR) / name;
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) {
    return ReadFileBytes(path);
  }
  std::uint32_t seed = 1;
  for (const auto& stand : corpus_detail::kStands) {
    if (name == stand.name) return stand.make(stand.bytes, seed);
    ++seed;
  }
  return {};
}

}  // namespace jov::test
