// Fuzz target: the header text reader on texts from outside, and agreement
// between the reader and the writer on every value the reader can produce.
#include <cstring>
#include <string>

#include "plugin/header_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct Fields {
  std::string name, cmt, url, orig;
  std::uint32_t crc;
  std::int32_t date, size, csize;
  bool operator==(const Fields&) const = default;
};

Fields ParsedFields(jov::ArchiveEntry& s, const std::string& recdata) {
  s.recdata = recdata;
  jov::ParseHeaderText(s);
  return {s.inarcfn, s.cmt, s.url, s.origname, s.crc32, s.date, s.size, s.csize};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);

  const std::vector<jov::platform::WString> items = jov::SplitCommaText(jov::platform::AnsiToWide(raw));
  for (const char16_t* key : {u"CMT", u"URL", u"ORIG", u"NAME", u"CRC", u"DATE", u"SIZE", u"CSIZE"}) {
    if (const auto value = jov::FindValue(items, key)) jov::ParseNumber(*value);
  }

  // The packer writes back what ReadHeader took in: the written text must
  // read as the same fields, whatever quoting or bytes the values hold.
  jov::ArchiveEntry entry;
  const Fields first = ParsedFields(entry, raw);
  jov::BuildHeaderText(entry, jov::platform::WString());
  const std::string written = entry.recdata;
  jov::ArchiveEntry again;
  FUZZ_CHECK(ParsedFields(again, written) == first);

  if (size >= 4) {
    std::uint32_t v;
    std::memcpy(&v, data, 4);
    FUZZ_CHECK(static_cast<std::uint32_t>(jov::ParseNumber(jov::FormatNumber(v))) == v);
  }
  return 0;
}
