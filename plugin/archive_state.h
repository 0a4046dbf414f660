// The state of one open archive and the metadata of its entry, the header
// text read into it and built from it, and the forwarding of progress to the
// host. Every open archive and every packing has a state of its own.
#pragma once

#include <cstdint>
#include <string>

#include "plugin/wcx/wcxhead.h"
#include "platform/platform.h"

namespace jov {

// The host's progress callback, in whichever width it was set last.
struct HostCallback {
  tProcessDataProc narrow = nullptr;
  tProcessDataProcW wide = nullptr;
};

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

// The temporary directory, ending with the separator; set at library load.
// Empty when the system offers none: what needs it then fails to create.
const platform::WString& TempDir();

// Fills the metadata of state from its recdata.
void ParseHeaderText(ArchiveState& state);
// Sets recdata from the metadata; a non-empty override replaces ORIG and NAME
// (and UNAME).
void BuildHeaderText(ArchiveState& state, const platform::WString& nameOverride);
// The entry's name as this reader lists and extracts it: UNAME when the
// archive has a clean one, else NAME.
platform::WString EntryName(const ArchiveState& state);

// One operation's link to the host's progress callback: the callback as it
// was when the operation started, and the running total it has been given.
struct HostProgress {
  HostCallback pdp;
  std::uint32_t total = 0;
  bool cancelled = false;  // the host answered 0: stop, remove what was made
  // When set and true after the host's callback returns, the operation stops
  // as if the host had answered 0 (the host ended the job from its callback).
  const bool* stop = nullptr;
};

// Forwards one progress step to the host, with an empty file name; 1 when
// no callback is set.
std::int32_t ReportProgress(const HostCallback& pdp, std::int32_t count);
// The block stream's progress procedure for packing (userData: a
// HostProgress): turns running totals of input bytes, the source read so far,
// into the increments the host expects. A host that answers 0 cancels: the
// stream stops and cancelled is set.
std::int32_t StreamProgressBridge(std::uint32_t bytesIn, std::uint32_t bytesOut, void* userData);
// The same for a test or an extraction, counting the decoded bytes instead:
// hosts measure progress against the unpacked size they listed, so the
// increments of one call add up to the entry's size.
std::int32_t DecodedProgressBridge(std::uint32_t bytesIn, std::uint32_t bytesOut, void* userData);

}  // namespace jov
