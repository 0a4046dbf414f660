// The archive window and the stream over it: one buffer of kArchiveWindowBytes
// between the file and whatever walks or decodes its frames.
#include "plugin/archive_window.h"

#include <algorithm>
#include <cstring>

namespace jov {

ArchiveWindow::ArchiveWindow(platform::File& file, std::int64_t length)
    // Not zeroed: only bytes read from the file are ever handed out, and
    // memory no read reaches is never touched.
    : file_(file), length_(length), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kArchiveWindowBytes)) {}

std::uint32_t ArchiveWindow::HeldFrom(std::int64_t pos) const {
  const std::int64_t end = base_ + static_cast<std::int64_t>(have_);
  return pos >= base_ && pos < end ? static_cast<std::uint32_t>(end - pos) : 0;
}

const std::uint8_t* ArchiveWindow::At(std::int64_t pos, std::uint32_t count, std::uint32_t fill) {
  if (pos < 0 || count > kArchiveWindowBytes || pos > length_ - count) return nullptr;
  if (pos >= base_ && pos + count <= base_ + static_cast<std::int64_t>(have_)) return buffer_.get() + (pos - base_);
  const std::uint32_t span = std::clamp(fill, count, kArchiveWindowBytes);
  const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(span, length_ - pos));
  base_ = pos;
  have_ = 0;
  ++fileCalls_;
  const platform::IoSlice slice{buffer_.get(), want};
  const std::int64_t got = file_.ReadAt(pos, &slice, 1);
  if (got < 0) {
    failed_ = true;
    return nullptr;
  }
  have_ = static_cast<std::uint32_t>(got);
  // A short read is the end of the file: it is shorter than it was.
  if (have_ < want) length_ = base_ + have_;
  return count <= have_ ? buffer_.get() : nullptr;
}

std::uint32_t ArchiveWindow::ReadThrough(std::int64_t pos, std::uint8_t* into, std::uint32_t count,
                                         std::uint32_t ahead) {
  const std::int64_t end = pos + count;
  ahead = static_cast<std::uint32_t>(std::clamp<std::int64_t>(length_ - end, 0, std::min(ahead, kArchiveWindowBytes)));
  base_ = end;
  have_ = 0;
  ++fileCalls_;
  const platform::IoSlice slices[2] = {{into, count}, {buffer_.get(), ahead}};
  const std::int64_t got = file_.ReadAt(pos, slices, ahead > 0 ? 2 : 1);
  if (got < 0) {
    failed_ = true;
    return 0;
  }
  if (got < std::int64_t{count} + ahead) length_ = pos + got;
  if (got < count) {
    base_ = pos + got;
    return static_cast<std::uint32_t>(got);
  }
  have_ = static_cast<std::uint32_t>(got - count);
  return count;
}

std::uint32_t ArchiveStream::Read(std::uint8_t* buffer, std::uint32_t count) {
  std::uint32_t total = 0;
  while (total < count) {
    const std::int64_t left = window_.length() - pos_;
    if (left <= 0) break;
    const auto step = static_cast<std::uint32_t>(std::min<std::int64_t>(count - total, left));
    // What the buffer holds goes first, by copy.
    if (const std::uint32_t held = std::min(window_.HeldFrom(pos_), step); held > 0) {
      std::memcpy(buffer + total, window_.At(pos_, held), held);
      total += held;
      pos_ += held;
      continue;
    }
    if (step >= kDirectReadBytes) {
      const std::uint32_t got = window_.ReadThrough(pos_, buffer + total, step, kFrameLengthBytes);
      total += got;
      pos_ += got;
      ramp_.Restart();
      // A file found shorter lowers the length: the next step takes what is
      // left. A failed read ends the stream.
      if (got < step && window_.failed()) break;
      continue;
    }
    const std::uint8_t* bytes = window_.At(pos_, step, ramp_.Next());
    if (bytes == nullptr) {
      if (window_.length() - pos_ < left && !window_.failed()) continue;
      break;
    }
    std::memcpy(buffer + total, bytes, step);
    total += step;
    pos_ += step;
  }
  return total;
}

}  // namespace jov
