// The archive's one entry as its head and header text tell it: read by the
// listing, extraction and recovery, built by the packer. header_text.h reads
// and writes the text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace jov {

struct ArchiveEntry {
  std::string cmt;       // comment (CMT)
  std::string url;       // web address (URL)
  std::string origname;  // source path (ORIG)
  std::string inarcfn;   // stored file name (NAME)
  // The name in UTF-16: read from UNAME when that decodes cleanly, else
  // empty; set by the writer, which stores UNAME only when NAME, in the
  // system code page, cannot hold it.
  platform::WString uname;
  std::uint32_t crc32 = 0;
  std::int32_t csize = 0;
  std::int32_t size = 0;
  std::int32_t date = 0;
  // CRC and SIZE were both found and both read as numbers: only then can the
  // decoded data be checked at all. Anything else is a damaged header text,
  // which may still be listed but never tested or extracted.
  bool checkable = false;
  std::string recdata;   // the header text as stored
  std::int32_t headerlen = 0;  // the text's length as the head gives it
};

}  // namespace jov
