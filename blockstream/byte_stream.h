// ByteStream: the sequential byte source or sink the block stream layer reads
// and writes, and the progress procedure it reports through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jov {

// One piece of a gathered write.
struct StreamSlice {
  const std::uint8_t* data = nullptr;
  std::uint32_t bytes = 0;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to count bytes; fewer only at the end of the data; 0 at the end
  // or when reading fails.
  virtual std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) = 0;
  // Writes count bytes; returns fewer on failure.
  virtual std::uint32_t Write(const std::uint8_t* buffer, std::uint32_t count) = 0;
  // Writes the slices in turn, as Write would one after another; returns the
  // bytes written, fewer on failure. A sink that can hand them to the system
  // in one call overrides it.
  virtual std::uint64_t WriteGathered(const StreamSlice* slices, std::size_t count) {
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t put = Write(slices[i].data, slices[i].bytes);
      done += put;
      if (put < slices[i].bytes) break;
    }
    return done;
  }
  // True once a Read failed rather than met the end of the data; the block
  // stream asks after every short read. Streams that cannot fail keep false.
  virtual bool ReadFailed() const { return false; }
};

// Running totals since the start of the call, wrapping at 2^32. A result of 0
// asks the stream call to stop (see block_stream.h); any other result goes on.
using StreamProgressProc = std::int32_t (*)(std::uint32_t bytesIn, std::uint32_t bytesOut,
                                            void* userData);

}  // namespace jov
