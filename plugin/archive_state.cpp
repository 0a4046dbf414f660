// Process-wide state, header text parsing and building, progress forwarding,
// and what happens when the library is loaded.
#include "plugin/archive_state.h"

#include "plugin/header_text.h"
#include "plugin/settings.h"

namespace jov {

namespace {

ArchiveState gState;
std::uint32_t gProgressTotal = 0;

platform::WString LoadTempDir() {
  try {
    platform::WString dir = platform::TempDirectory();
    if (dir.size() > 260) dir.resize(260);  // the system hands over at most 261 characters
    if (const std::size_t zero = dir.find(u'\0'); zero != platform::WString::npos) dir.resize(zero);
    if (dir.empty() || dir.back() != platform::kPathSeparator) dir += platform::kPathSeparator;
    return dir;
  } catch (...) {
    return platform::WString(1, platform::kPathSeparator);
  }
}

}  // namespace

ArchiveState& State() { return gState; }

const platform::WString& TempDir() {
  // Set once, when the library's module is initialised.
  static const platform::WString dir = LoadTempDir();
  return dir;
}

namespace {
// Library load: fix the temporary directory before any export runs.
const bool gTempDirReady = !TempDir().empty();
}  // namespace

std::uint32_t& ProgressTotal() { return gProgressTotal; }

void ParseHeaderText() {
  platform::WString text = platform::AnsiToWide(gState.recdata);
  if (const std::size_t zero = text.find(u'\0'); zero != platform::WString::npos) text.resize(zero);
  const std::vector<platform::WString> items = SplitCommaText(text);
  auto textOf = [&](std::u16string_view key) {
    return platform::WideToAnsi(FindValue(items, key).value_or(platform::WString()));
  };
  auto numberOf = [&](std::u16string_view key) {
    return ParseNumber(FindValue(items, key).value_or(platform::WString()));
  };
  gState.inarcfn = textOf(u"NAME");
  gState.crc32 = static_cast<std::uint32_t>(numberOf(u"CRC"));
  gState.date = static_cast<std::int32_t>(static_cast<std::uint32_t>(numberOf(u"DATE")));
  gState.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(numberOf(u"SIZE")));
  gState.csize = static_cast<std::int32_t>(static_cast<std::uint32_t>(numberOf(u"CSIZE")));
  gState.cmt = textOf(u"CMT");
  gState.url = textOf(u"URL");
  gState.origname = textOf(u"ORIG");
}

void BuildHeaderText(const std::string& nameOverride) {
  const bool overridden = !nameOverride.empty();
  const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
      {u"CMT", platform::AnsiToWide(gState.cmt)},
      {u"URL", platform::AnsiToWide(gState.url)},
      {u"ORIG", platform::AnsiToWide(overridden ? nameOverride : gState.origname)},
      {u"NAME", platform::AnsiToWide(overridden ? nameOverride : gState.inarcfn)},
      {u"CRC", FormatNumber(gState.crc32)},
      {u"DATE", FormatNumber(static_cast<std::uint32_t>(gState.date))},
      {u"SIZE", FormatNumber(static_cast<std::uint32_t>(gState.size))},
      {u"CSIZE", FormatNumber(static_cast<std::uint32_t>(gState.csize))},
  };
  gState.recdata = platform::WideToAnsi(BuildCommaText(pairs));
}

std::int32_t ReportProgress(const std::string& name, std::int32_t count) {
  if (gState.pdp == nullptr) return 1;
  std::string copy = name;  // the host gets a writable, NUL-terminated string
  return gState.pdp(copy.data(), count);
}

std::int32_t StreamProgressBridge(std::uint32_t bytesIn, std::uint32_t /*bytesOut*/, void* /*userData*/) {
  const std::int32_t result = ReportProgress(std::string(), static_cast<std::int32_t>(bytesIn - gProgressTotal));
  gProgressTotal = bytesIn;
  return result;
}

}  // namespace jov
