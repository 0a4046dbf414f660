// The state of one open archive and the metadata of its entry (its header
// text, read or to be written). Every open archive and every packing has a
// state of its own; header_text.h reads and builds the text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "plugin/host_progress.h"
#include "plugin/temp_dir.h"

namespace jov {

struct ArchiveState {
  std::string cmt;       // comment (CMT)
  std::string url;       // web address (URL)
  std::string origname;  // source path (ORIG)
  std::int32_t nextpos = 0;  // entry ReadHeader reports next: 0 before, 1 after
  std::int32_t pos = 0;      // entry ReadHeader reported last
  HostCallback pdp;
  std::int32_t fh = 0;       // unused handle slot
  platform::WString curfn;  // archive opened by OpenArchive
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
  std::int32_t headerlen = 0;
};

}  // namespace jov
