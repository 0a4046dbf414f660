// The parts of File that are the same on every system: moving, closing on
// destruction, the check before each operation, reading and writing the full
// count, the checks of SetLength, and the unique names CreateUnique tries.
// The system calls are in file_handle_posix.cpp and file_handle_win32.cpp.
#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>

#include "platform/platform.h"
#include "platform/platform_detail.h"

namespace jov::platform {

File::File(File&& other) noexcept : handle_(other.handle_), error_(other.error_) { other.handle_ = kClosed; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    error_ = other.error_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() { Close(); }

bool File::IsOpen() const { return handle_ != kClosed; }

bool File::Ready() {
  if (IsOpen()) return true;
  error_ = detail::kErrorBadHandle;
  return false;
}

// A regular file gives short reads only at its end, but a network file
// system may split a large request, so the loop goes on until the count is
// reached or a read returns nothing; any error fails the whole call.
std::int64_t File::Read(void* buffer, std::uint32_t count) {
  if (!Ready()) return -1;
  auto* out = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    const std::int64_t got = ReadOnce(out + done, count - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::uint32_t>(got);
  }
  return done;
}

std::int64_t File::Write(const void* buffer, std::uint32_t count) {
  if (!Ready()) return -1;
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    const std::int64_t put = WriteOnce(in + done, count - done);
    if (put < 0) return -1;
    if (put == 0) {
      error_ = detail::kErrorDiskFull;
      return -1;
    }
    done += static_cast<std::uint32_t>(put);
  }
  return done;
}

namespace {

using detail::kSlicesPerCall;

// Where a transfer over slices stands: the slices from `first` on, the first
// of them with `skip` bytes already moved.
template <typename Slice>
struct SliceCursor {
  const Slice* slices;
  std::size_t count;
  std::size_t first = 0;
  std::uint32_t skip = 0;

  // Steps over the slices that are full (empty ones included); false when
  // none is left.
  bool More() {
    while (first < count && slices[first].bytes == skip) {
      ++first;
      skip = 0;
    }
    return first < count;
  }

  // The slices still to move, the first cut to its rest; how many were put in rest.
  std::size_t Rest(Slice (&rest)[kSlicesPerCall]) const {
    std::size_t n = 0;
    for (std::size_t i = first; i < count && n < kSlicesPerCall; ++i, ++n) {
      rest[n] = slices[i];
      if (i == first) {
        rest[n].data += skip;
        rest[n].bytes -= skip;
      }
    }
    return n;
  }

  void Advance(std::uint64_t moved) {
    while (moved > 0) {
      const std::uint32_t room = slices[first].bytes - skip;
      if (moved < room) {
        skip += static_cast<std::uint32_t>(moved);
        return;
      }
      moved -= room;
      ++first;
      skip = 0;
    }
  }
};

}  // namespace

// As Read: on until the slices are full or a read returns nothing.
std::int64_t File::ReadAt(std::int64_t offset, const IoSlice* slices, std::size_t count) {
  if (!Ready()) return -1;
  if (offset < 0) {
    error_ = detail::kErrorInvalidArgument;
    return -1;
  }
  SliceCursor<IoSlice> cursor{slices, count};
  std::int64_t done = 0;
  while (cursor.More()) {
    IoSlice rest[kSlicesPerCall];
    const std::int64_t got = ReadAtOnce(offset + done, rest, cursor.Rest(rest));
    if (got < 0) return -1;
    if (got == 0) break;
    done += got;
    cursor.Advance(static_cast<std::uint64_t>(got));
  }
  return done;
}

std::int64_t File::WriteGathered(const ConstIoSlice* slices, std::size_t count) {
  if (!Ready()) return -1;
  SliceCursor<ConstIoSlice> cursor{slices, count};
  std::int64_t done = 0;
  while (cursor.More()) {
    ConstIoSlice rest[kSlicesPerCall];
    const std::int64_t put = WriteGatheredOnce(rest, cursor.Rest(rest));
    if (put < 0) return -1;
    if (put == 0) {
      error_ = detail::kErrorDiskFull;
      return -1;
    }
    done += put;
    cursor.Advance(static_cast<std::uint64_t>(put));
  }
  return done;
}

bool File::SetLength(std::int64_t length) {
  if (!Ready()) return false;
  if (length < 0) {
    error_ = detail::kErrorInvalidArgument;
    return false;
  }
  return Resize(length);
}

namespace {

std::atomic<std::uint64_t> uniqueCounter{0};

// splitmix64's finaliser: every input bit reaches every output bit, so
// consecutive counters give unrelated names.
std::uint64_t Mix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15u;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
  return value ^ (value >> 31);
}

// Drawn once per process. random_device may throw or be unavailable; the
// clock and an address (randomised by ASLR) still keep names from being
// guessed in advance.
std::uint64_t ProcessSeed() {
  static const std::uint64_t seed = [] {
    std::uint64_t value = static_cast<std::uint64_t>(std::time(nullptr));
    value ^= reinterpret_cast<std::uintptr_t>(&uniqueCounter);
    try {
      std::random_device device;
      value ^= (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
    }
    return Mix(value ^ detail::SystemEntropy());
  }();
  return seed;
}

// The longest start of prefix, cut at a character boundary (never between
// the two halves of a surrogate pair), for which prefix + rest is a name the
// file system takes.
std::u16string FitNamePrefix(std::u16string_view prefix, std::u16string_view rest) {
  std::u16string name = std::u16string(prefix) + std::u16string(rest);
  std::size_t kept = prefix.size();
  while (kept > 0 && detail::NameLength(name) > detail::kNameLimit) {
    const bool pair = kept >= 2 && prefix[kept - 1] >= 0xDC00 && prefix[kept - 1] <= 0xDFFF &&
                      prefix[kept - 2] >= 0xD800 && prefix[kept - 2] <= 0xDBFF;
    const std::size_t drop = pair ? 2 : 1;
    kept -= drop;
    name.erase(kept, drop);
  }
  return std::u16string(prefix.substr(0, kept));
}

// "<processId>-<counter>-<16 hex digits>".
std::string UniqueNamePart(std::uint64_t processId) {
  const std::uint64_t count = uniqueCounter.fetch_add(1, std::memory_order_relaxed);
  char random[17];
  std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(Mix(ProcessSeed() ^ Mix(count))));
  return std::to_string(processId) + "-" + std::to_string(count) + "-" + random;
}

}  // namespace

// The unique part comes last and stays whole when the name would pass the
// file system's limit; prefix, taken from the final name, gives way. The
// process id keeps processes apart (a forked child shares seed and counter),
// the counter this process's own calls, and the random part keeps anyone
// from predicting the name; the exclusive create keeps it safe regardless.
File File::CreateUnique(std::u16string_view directory, std::u16string_view prefix, std::u16string_view suffix,
                        WString& path) {
  return CreateUniqueIn(kNoFolder, directory, prefix, suffix, path);
}

File File::CreateUniqueIn(std::intptr_t folder, std::u16string_view directory, std::u16string_view prefix,
                          std::u16string_view suffix, WString& path) {
  path.clear();
  File file;
  for (int attempt = 0; attempt < detail::kUniqueNameAttempts; ++attempt) {
    const WString rest = Widen(UniqueNamePart(detail::ProcessId())) + WString(suffix);
    const WString candidate = WString(directory) + FitNamePrefix(prefix, rest) + rest;
    const Creation made = file.CreateNew(folder, candidate);
    if (made == Creation::kTaken) continue;
    if (made == Creation::kCreated) path = candidate;
    return file;
  }
  return file;
}

}  // namespace jov::platform
