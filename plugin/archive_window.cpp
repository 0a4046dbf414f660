// The archive window and the stream over it: one buffer of kArchiveWindowBytes
// between the file and whatever walks or decodes its frames.
#include "plugin/archive_window.h"

#include <algorithm>
#include <cstring>

namespace jov {

ArchiveWindow::ArchiveWindow(platform::File& file, std::int64_t length)
    // Not zeroed: only bytes read from the file are ever handed out.
    : file_(file), length_(length), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kArchiveWindowBytes)) {}

const std::uint8_t* ArchiveWindow::At(std::int64_t pos, std::uint32_t count) {
  if (pos < 0 || count > kArchiveWindowBytes || pos > length_ - count) return nullptr;
  if (pos >= base_ && pos + count <= base_ + static_cast<std::int64_t>(have_)) return buffer_.get() + (pos - base_);
  const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(kArchiveWindowBytes, length_ - pos));
  base_ = pos;
  have_ = 0;
  ++fileCalls_;
  if (!file_.Seek(pos)) {
    failed_ = true;
    return nullptr;
  }
  ++fileCalls_;
  const std::int64_t got = file_.Read(buffer_.get(), want);
  if (got < 0) {
    failed_ = true;
  } else {
    have_ = static_cast<std::uint32_t>(got);
    // A short read is the end of the file: it is shorter than it was.
    if (have_ < want) length_ = base_ + have_;
  }
  return count <= have_ ? buffer_.get() : nullptr;
}

std::uint32_t ArchiveStream::Read(std::uint8_t* buffer, std::uint32_t count) {
  std::uint32_t total = 0;
  while (total < count) {
    const std::int64_t left = window_.length() - pos_;
    if (left <= 0) break;
    const auto step = static_cast<std::uint32_t>(std::min<std::int64_t>({count - total, kArchiveWindowBytes, left}));
    const std::uint8_t* bytes = window_.At(pos_, step);
    if (bytes == nullptr) {
      // A file found shorter lowers the length: the next step takes what is
      // left. Anything else is a failed read.
      if (window_.length() - pos_ < left) continue;
      break;
    }
    std::memcpy(buffer + total, bytes, step);
    total += step;
    pos_ += step;
  }
  return total;
}

}  // namespace jov
