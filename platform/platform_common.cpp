// The platform pieces that need no operating-system call: path parts, code
// page 1251, ASCII widening, the message hook and the command-line splitting
// rule. Both implementations share them.
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>
#include <utility>

#include "platform/platform_detail.h"
#include "platform/utf8.h"

namespace jov::platform {

namespace {

// Code page 1251 for bytes 0x80-0xFF, from the published chart; the lower half
// is ASCII. The chart leaves 0x98 unassigned: it maps to U+0098, as the Windows
// conversion does, so the byte stays recoverable and both builds agree.
constexpr std::array<char16_t, 128> kCp1251High = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    // 0x90
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0: А..Я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    // 0xE0: а..я
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// A plain pointer would do for a single-threaded host, but a host may show
// messages from a worker thread while a test swaps the hook.
std::atomic<MessageHook> messageHook{nullptr};

// Index of the first character after the last one that satisfies isCut, or 0.
template <typename Predicate>
std::size_t NameStart(std::u16string_view path, Predicate isCut) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isCut(path[i - 1])) return i;
  }
  return 0;
}

}  // namespace

WString Cp1251ToWide(std::string_view text) {
  WString out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    out.push_back(byte < 0x80 ? char16_t{byte} : kCp1251High[byte - 0x80]);
  }
  return out;
}

WString Widen(std::string_view ascii) {
  WString out;
  out.reserve(ascii.size());
  for (char ch : ascii) out.push_back(static_cast<unsigned char>(ch));
  return out;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (SurrogatePairAt(text, i, cp)) {
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

WString FileNamePart(std::u16string_view path) {
  return WString(path.substr(NameStart(path, IsPathDelimiter)));
}

WString DirectoryPart(std::u16string_view path) {
  return WString(path.substr(0, NameStart(path, IsPathDelimiter)));
}

// Both slashes on every platform: Windows also takes '/' as a separator in the
// calls that open files, so a name kept with a '/' there could climb out of
// the target directory ("../x").
WString StoredNamePart(std::u16string_view name) {
  return WString(name.substr(
      NameStart(name, [](char16_t ch) { return ch == u'\\' || ch == u'/' || IsPathDelimiter(ch); })));
}

#if defined(_WIN32)
const bool kWindowsNameRules = true;
#else
const bool kWindowsNameRules = false;
#endif

namespace {

bool IsAsciiLetter(char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); }
char16_t AsciiUpper(char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch; }

// The name reduced to what any platform can create inside a folder; empty,
// "." and ".." are left for the caller.
WString PortableName(std::u16string_view stored) {
  const std::size_t start =
      NameStart(stored, [](char16_t ch) { return ch == u'\\' || ch == u'/'; });
  std::u16string_view name = stored.substr(start);
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == u':') name.remove_prefix(2);
  WString out(name);
  for (char16_t& ch : out) {
    if (ch < 0x20 || ch == 0x7F || std::u16string_view(u"<>:\"|?*").find(ch) != std::u16string_view::npos) ch = u'_';
  }
  return out;
}

bool IsDeviceName(std::u16string_view name) {
  WString base(name.substr(0, std::min(name.find(u'.'), name.size())));
  for (char16_t& ch : base) ch = AsciiUpper(ch);
  if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL") return true;
  return base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) && base[3] >= u'1' &&
         base[3] <= u'9';
}

bool IsEmptyOrDots(std::u16string_view name) { return name.empty() || name == u"." || name == u".."; }

}  // namespace

// The fallback is reduced like the stored name, so a hostile archive name
// cannot slip through it either.
WString EntryFileName(std::u16string_view stored, std::u16string_view fallback, bool windowsRules) {
  WString name = PortableName(stored);
  if (IsEmptyOrDots(name)) name = PortableName(fallback);
  if (IsEmptyOrDots(name)) name.assign(1, u'_');
  if (windowsRules) {
    if (IsDeviceName(name)) name = WString(u"_") + name;
    if (name.back() == u'.' || name.back() == u' ') name.back() = u'_';
  }
  return name;
}

WString WithoutExtension(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  return WString(dot == std::u16string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// A pair of quotes adds no character, so `""` alone leaves `current` empty and
// makes no argument.
std::vector<std::string> SplitCommandLine(std::string_view line, bool (*isLeadByte)(unsigned char)) {
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  for (std::size_t pos = 0; pos < line.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(line[pos]);
    if (isLeadByte(byte)) {
      current += line.substr(pos, 2);
      ++pos;  // the trail byte, whatever it looks like
    } else if (byte == '"') {
      quoted = !quoted;
    } else if (!quoted && byte >= 1 && byte <= 32) {
      if (!current.empty()) arguments.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(byte);
    }
  }
  if (!current.empty()) arguments.push_back(std::move(current));
  return arguments;
}

void SetMessageHook(MessageHook hook) { messageHook.store(hook); }

void ShowMessage(void* owner, std::u16string_view text, std::u16string_view caption) {
  if (const MessageHook hook = messageHook.load()) {
    hook(owner, text, caption);
    return;
  }
  detail::ShowSystemMessage(owner, text, caption);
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

}  // namespace

std::u16string detail::FitNamePrefix(std::u16string_view prefix, std::u16string_view rest, std::size_t limit,
                                     std::size_t (*measure)(std::u16string_view name)) {
  std::u16string name = std::u16string(prefix) + std::u16string(rest);
  std::size_t kept = prefix.size();
  while (kept > 0 && measure(name) > limit) {
    const bool pair = kept >= 2 && prefix[kept - 1] >= 0xDC00 && prefix[kept - 1] <= 0xDFFF &&
                      prefix[kept - 2] >= 0xD800 && prefix[kept - 2] <= 0xDBFF;
    const std::size_t drop = pair ? 2 : 1;
    kept -= drop;
    name.erase(kept, drop);
  }
  return std::u16string(prefix.substr(0, kept));
}

std::optional<detail::DosFields> detail::DecodeDosTime(std::int32_t dosTime) {
  const auto bits = static_cast<std::uint32_t>(dosTime);
  const auto date = bits >> 16;
  const DosFields f{1980 + static_cast<int>(date >> 9), static_cast<int>((date >> 5) & 15), static_cast<int>(date & 31),
                    static_cast<int>((bits >> 11) & 31), static_cast<int>((bits >> 5) & 63),
                    static_cast<int>(bits & 31) * 2};
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.month < 1 || f.month > 12 || f.hour > 23 || f.minute > 59 || f.second > 58) return std::nullopt;
  const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
  const int days = kDays[f.month - 1] + (f.month == 2 && leap ? 1 : 0);
  if (f.day < 1 || f.day > days) return std::nullopt;
  return f;
}

std::string detail::UniqueNamePart(std::uint64_t processId) {
  const std::uint64_t count = uniqueCounter.fetch_add(1, std::memory_order_relaxed);
  char random[17];
  std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(Mix(ProcessSeed() ^ Mix(count))));
  return std::to_string(processId) + "-" + std::to_string(count) + "-" + random;
}

}  // namespace jov::platform
