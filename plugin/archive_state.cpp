// Header text parsing and building, progress forwarding,
// and what happens when the library is loaded and unloaded.
#include "plugin/archive_state.h"

#include "plugin/header_text.h"
#include "plugin/settings.h"

namespace jov {

namespace {

// The temporary directory is taken whole: a path cut to a fixed length would
// name a folder nobody checked. A folder made just for this process is removed
// again when the library is unloaded (only if empty: an in-memory job a host
// never finished may still hold its files).
class TempDirHolder {
 public:
  TempDirHolder() {
    try {
      bool fresh = false;
      dir_ = platform::TempDirectory(&fresh);
      if (const std::size_t zero = dir_.find(u'\0'); zero != platform::WString::npos) dir_.clear();
      if (!dir_.empty() && dir_.back() != platform::kPathSeparator) dir_ += platform::kPathSeparator;
      fresh_ = fresh && !dir_.empty();
    } catch (...) {
      dir_.clear();
    }
  }
  ~TempDirHolder() {
    if (fresh_) platform::RemoveEmptyDirectory(dir_);
  }
  TempDirHolder(const TempDirHolder&) = delete;
  TempDirHolder& operator=(const TempDirHolder&) = delete;
  const platform::WString& dir() const { return dir_; }

 private:
  platform::WString dir_;
  bool fresh_ = false;
};

const TempDirHolder& TempDirOnce() {
  static const TempDirHolder holder;
  return holder;
}

// Library load: fix the temporary directory before any export runs.
const bool gTempDirReady = (TempDirOnce(), true);

}  // namespace

const platform::WString& TempDir() { return TempDirOnce().dir(); }

void ParseHeaderText(ArchiveState& state) {
  platform::WString text = platform::AnsiToWide(state.recdata);
  if (const std::size_t zero = text.find(u'\0'); zero != platform::WString::npos) text.resize(zero);
  const std::vector<platform::WString> items = SplitCommaText(text);
  auto textOf = [&](std::u16string_view key) {
    return platform::WideToAnsi(FindValue(items, key).value_or(platform::WString()));
  };
  auto numberOf = [&](std::u16string_view key) {
    return ParseNumber(FindValue(items, key).value_or(platform::WString()));
  };
  state.inarcfn = textOf(u"NAME");
  const std::optional<platform::WString> crcText = FindValue(items, u"CRC");
  const std::optional<platform::WString> sizeText = FindValue(items, u"SIZE");
  state.checkable = crcText && sizeText && TryParseNumber(*crcText) && TryParseNumber(*sizeText);
  state.crc32 = static_cast<std::uint32_t>(numberOf(u"CRC"));
  state.date = static_cast<std::int32_t>(static_cast<std::uint32_t>(numberOf(u"DATE")));
  state.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(numberOf(u"SIZE")));
  state.csize = static_cast<std::int32_t>(static_cast<std::uint32_t>(numberOf(u"CSIZE")));
  state.cmt = textOf(u"CMT");
  state.url = textOf(u"URL");
  state.origname = textOf(u"ORIG");
  const std::optional<platform::WString> uname = DecodeUname(textOf(u"UNAME"));
  state.uname = uname.value_or(platform::WString());
}

platform::WString EntryName(const ArchiveState& state) {
  return state.uname.empty() ? platform::AnsiToWide(state.inarcfn) : state.uname;
}

void BuildHeaderText(ArchiveState& state, const platform::WString& nameOverride) {
  const bool overridden = !nameOverride.empty();
  const platform::WString name = overridden ? nameOverride : state.uname;
  const std::string ansiName = overridden ? platform::WideToAnsi(nameOverride) : state.inarcfn;
  // Readers that know only NAME get it as always; UNAME is added only for a
  // name the system code page cannot hold, so other archives keep their bytes.
  const bool needsUname = !name.empty() && platform::AnsiToWide(ansiName) != name;
  const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
      {u"CMT", platform::AnsiToWide(state.cmt)},
      {u"URL", platform::AnsiToWide(state.url)},
      {u"ORIG", platform::AnsiToWide(overridden ? platform::WideToAnsi(nameOverride) : state.origname)},
      {u"NAME", platform::AnsiToWide(ansiName)},
      {u"UNAME", needsUname ? platform::Widen(EncodeUname(name)) : platform::WString()},
      {u"CRC", FormatNumber(state.crc32)},
      {u"DATE", FormatNumber(static_cast<std::uint32_t>(state.date))},
      {u"SIZE", FormatNumber(static_cast<std::uint32_t>(state.size))},
      {u"CSIZE", FormatNumber(static_cast<std::uint32_t>(state.csize))},
  };
  state.recdata = platform::WideToAnsi(BuildCommaText(pairs));
}

std::int32_t ReportProgress(const HostCallback& pdp, std::int32_t count) {
  // The host gets a writable, NUL-terminated empty name, never a null pointer.
  if (pdp.wide != nullptr) {
    WCHAR name[1] = {0};
    return pdp.wide(name, count);
  }
  if (pdp.narrow != nullptr) {
    char name[1] = {0};
    return pdp.narrow(name, count);
  }
  return 1;
}

namespace {

// The totals are 32 bits and wrap past 4 GiB; the difference of two totals
// one block apart is still the right increment. A stop flag set from inside
// a callback (DoneMemPack from the job's own progress) cancels too.
std::int32_t ForwardTotal(HostProgress& progress, std::uint32_t total) {
  const std::int32_t answer = ReportProgress(progress.pdp, static_cast<std::int32_t>(total - progress.total));
  progress.total = total;
  if (answer == 0 || (progress.stop != nullptr && *progress.stop)) progress.cancelled = true;
  return progress.cancelled ? 0 : 1;
}

}  // namespace

std::int32_t StreamProgressBridge(std::uint32_t bytesIn, std::uint32_t /*bytesOut*/, void* userData) {
  return ForwardTotal(*static_cast<HostProgress*>(userData), bytesIn);
}

std::int32_t DecodedProgressBridge(std::uint32_t /*bytesIn*/, std::uint32_t bytesOut, void* userData) {
  return ForwardTotal(*static_cast<HostProgress*>(userData), bytesOut);
}

}  // namespace jov
