// CRC-32 (reflected, polynomial 0xEDB88320) of memory and of whole files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace jov {

namespace detail {
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i;
    for (int step = 0; step < 8; ++step) r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    table[i] = r;
  }
  return table;
}
}  // namespace detail

// Byte-wise lookup table, computed by the compiler: constant data.
inline constexpr std::array<std::uint32_t, 256> Crc32Table = detail::MakeCrc32Table();

// Feeds count bytes (any number, 0 included) into the register and returns
// it; the register starts at 0xFFFFFFFF and the final CRC is its complement.
// Gives exactly the register of the byte-wise table loop, at memory speed.
// Thread-safe: keeps no state but a processor-feature flag set on first use.
std::uint32_t Crc32Extend(std::uint32_t reg, const std::uint8_t* data, std::size_t count);

namespace detail {
// The table path alone, whatever the processor offers; for tests and
// benchmarks that compare the two paths.
std::uint32_t Crc32ExtendPortable(std::uint32_t reg, const std::uint8_t* data, std::size_t count);
}  // namespace detail

// Crc32Extend for pieces of at most 65535 bytes; the same register.
std::uint32_t Crc32Update(std::uint32_t reg, const std::uint8_t* data, std::uint16_t count);

// The message box for a file that exists but cannot be opened: the path,
// then the system's reason naming the file's full path. Packing shows it too,
// for a source it cannot open.
void ShowOpenError(const platform::WString& path, int error);

enum class FileCrcStatus { kOk, kMissing, kOpenFailed, kReadFailed };

struct FileCrcResult {
  std::uint32_t crc;
  FileCrcStatus status;
};

// The CRC-32 of the whole file at path and how reading it went. Shows the
// message box when the file exists but cannot be opened; no other message.
FileCrcResult FileCrc32WithStatus(const platform::WString& path);

// The CRC-32 of the whole file at path, read in 32 KiB pieces through one
// module-wide buffer while other processes may read and write the file.
// A path that names no existing file (or a directory) gives 0 without a
// message. A file that exists but cannot be opened shows a message box and
// gives 0. A read error ends the file early, without a message.
std::uint32_t FileCrc32(const platform::WString& path);

}  // namespace jov
