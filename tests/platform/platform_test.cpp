// Tests of the platform pieces both implementations share: code page 1251,
// the command-line splitting rule, the message hook and the names entries
// are extracted under.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace jov::platform {
namespace {

TEST(Cp1251, ToWide) {
  const struct {
    unsigned char byte;
    char16_t wide;
  } kCases[] = {
      {0x41, u'A'},     {0x7F, 0x007F},   // ASCII passes through
      {0xC0, 0x0410},   {0xDF, 0x042F},   // А, Я
      {0xE0, 0x0430},   {0xFF, 0x044F},   // а, я
      {0xA8, 0x0401},   {0xB8, 0x0451},   // Ё, ё
      {0x88, 0x20AC},   {0xB9, 0x2116},   // €, №
      {0x80, 0x0402},   {0xA5, 0x0490},   // Ђ, Ґ
      {0x98, 0x0098},                     // unassigned in the chart: kept as U+0098
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Cp1251ToWide(std::string(1, static_cast<char>(c.byte))), WString(1, c.wide)) << int{c.byte};
  }
  EXPECT_EQ(Cp1251ToWide("\xCF\xF0\xE8\xE2\xE5\xF2.txt"), u"\u041F\u0440\u0438\u0432\u0435\u0442.txt");
}

// --- Command line ----------------------------------------------------------

bool NoLeadBytes(unsigned char) { return false; }
// Lead bytes as in Shift JIS, whose trail bytes include '"' (0x22) and ' ' is
// no trail byte there, but the rule must not care.
bool FakeLeadBytes(unsigned char byte) { return byte >= 0x81 && byte <= 0x9F; }

using Args = std::vector<std::string>;

TEST(SplitCommandLine, QuotesAndSeparators) {
  const struct {
    std::string_view line;
    Args expected;
    const char* why;
  } kCases[] = {
      {"", {}, "nothing"},
      {"prog a b", {"prog", "a", "b"}, "the program path is an argument like any other"},
      {"  a \t\r\n b  ", {"a", "b"}, "runs of blanks and control characters are one separator"},
      {"a\x01" "b\x1F" "c", {"a", "b", "c"}, "codes 1 and 31 separate"},
      {"a\x7F" "b", {"a\x7F" "b"}, "DEL is no separator"},
      {"a\xA0" "b", {"a\xA0" "b"}, "nor is a byte above 127"},
      {"\"a b\" c", {"a b", "c"}, "a quoted space stays"},
      {"\"a\tb\"", {"a\tb"}, "so does a quoted control character"},
      {"a\"b c\"d", {"ab cd"}, "quotes toggle inside an argument and are dropped"},
      {"a \"\" b", {"a", "b"}, "an empty pair alone makes no argument"},
      {"\"\"", {}, "even as the whole line"},
      {"\"\"x\"\"", {"x"}, "empty pairs around characters add nothing"},
      {"\" \"", {" "}, "a quoted space alone is an argument"},
      {"\"open end", {"open end"}, "an unclosed quote runs to the end"},
      {"a \"", {"a"}, "a lone quote at the end adds nothing"},
      {"a\\\"b c\\\"", {"a\\b c\\"}, "a backslash does not escape a quote"},
      {"C:\\dir\\ x", {"C:\\dir\\", "x"}, "a trailing backslash is an ordinary character"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SplitCommandLine(c.line, NoLeadBytes), c.expected) << c.why;
  }
}

TEST(SplitCommandLine, DoubleByteCharactersAreTakenWhole) {
  const struct {
    std::string_view line;
    Args withLeadBytes, withoutLeadBytes;
    const char* why;
  } kCases[] = {
      {"\x81\" x", {"\x81\"", "x"}, {"\x81 x"}, "a trail byte '\"' is no quote"},
      {"\x81 x", {"\x81 x"}, {"\x81", "x"}, "a trail byte ' ' is no separator"},
      {"\"a \x81\" b\" c", {"a \x81\" b", "c"}, {"a \x81", "b c"}, "nor does it close a quote"},
      {"\x81\x81\" x", {"\x81\x81 x"}, {"\x81\x81 x"}, "a trail byte is never read as a lead byte"},
      {"a\x81", {"a\x81"}, {"a\x81"}, "a lead byte at the end is taken alone"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SplitCommandLine(c.line, FakeLeadBytes), c.withLeadBytes) << c.why;
    EXPECT_EQ(SplitCommandLine(c.line, NoLeadBytes), c.withoutLeadBytes) << c.why << " (no lead bytes)";
  }
}

// --- UTF-8 ---------------------------------------------------------------------

// What a host's UTF-8 dialogs receive: valid UTF-8 whatever the wide text.
TEST(WideToUtf8, EncodesEveryCharacterAndReplacesLoneSurrogates) {
  struct Case {
    const char* why;
    WString wide;
    std::string utf8;
  };
  const Case cases[] = {
      {"ASCII", u"a.txt", "a.txt"},
      {"two bytes", u"\u00E9", "\xC3\xA9"},
      {"three bytes", u"\u65E5", "\xE6\x97\xA5"},
      {"a surrogate pair: four bytes", u"\U0001F4C1", "\xF0\x9F\x93\x81"},
      {"a lone high surrogate", WString{u'a', char16_t{0xD800}, u'b'}, "a\xEF\xBF\xBD" "b"},
      {"a lone low surrogate at the end", WString{u'a', char16_t{0xDC80}}, "a\xEF\xBF\xBD"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WideToUtf8(c.wide), c.utf8) << c.why;
}

// --- Message hook ------------------------------------------------------------

struct RecordedMessage {
  void* owner = nullptr;
  WString text, caption;
  int calls = 0;
};
RecordedMessage recorded;

// Only the hooked path is tried here: without a hook, Windows would show a
// real message box and wait for a click.
// Every row under both rule sets: names from an archive stay one plain
// component, the same on every platform except where Windows needs more.
TEST(EntryFileName, StaysInsideTheFolderAndIsTheSameEverywhere) {
  struct Row {
    std::u16string_view stored;
    std::u16string_view posix;
    std::u16string_view windows;
  };
  const Row rows[] = {
      {u"plain.txt", u"plain.txt", u"plain.txt"},
      {u"../x", u"x", u"x"},
      {u"/abs/x", u"x", u"x"},
      {u"sub/../../x", u"x", u"x"},
      {u"..\\..\\x", u"x", u"x"},
      {u"C:\\Windows\\x.dll", u"x.dll", u"x.dll"},
      {u"C:x", u"x", u"x"},
      {u"\\\\server\\share\\x", u"x", u"x"},
      {u"ab:stream", u"ab_stream", u"ab_stream"},
      {u"a:stream", u"stream", u"stream"},  // a drive-relative path
      {u"<>\"|?*.txt", u"______.txt", u"______.txt"},
      {u"tab\there\x7F.txt", u"tab_here_.txt", u"tab_here_.txt"},
      {u"..", u"arc", u"arc"},
      {u".", u"arc", u"arc"},
      {u"", u"arc", u"arc"},
      {u"x/", u"arc", u"arc"},
      {u"...", u"...", u".._"},
      {u"CON", u"CON", u"_CON"},
      {u"con.txt", u"con.txt", u"_con.txt"},
      {u"Com1.tar.gz", u"Com1.tar.gz", u"_Com1.tar.gz"},
      {u"lpt9", u"lpt9", u"_lpt9"},
      {u"COM0", u"COM0", u"_COM0"},
      {u"CONSOLE.txt", u"CONSOLE.txt", u"CONSOLE.txt"},
      {u"trailing.", u"trailing.", u"trailing_"},
      {u"trailing ", u"trailing ", u"trailing_"},
      {u"\u0416\u65E5.txt", u"\u0416\u65E5.txt", u"\u0416\u65E5.txt"},
      // C1 controls: U+009B starts an escape sequence on a terminal.
      {u"a\u009B2Jb\u0080\u009F.txt", u"a_2Jb__.txt", u"a_2Jb__.txt"},
      {u"\u00A0nbsp\u00FF", u"\u00A0nbsp\u00FF", u"\u00A0nbsp\u00FF"},
      // What reorders or hides text: "invoice_fdp.exe" never shows as "invoiceexe.pdf".
      {u"invoice\u202Efdp.exe", u"invoice_fdp.exe", u"invoice_fdp.exe"},
      {u"\u200Bz\u200Cz\u200Dz\u200Ez\u200F", u"_z_z_z_z_", u"_z_z_z_z_"},
      {u"\u202A\u202B\u202C\u202D.x", u"____.x", u"____.x"},
      {u"\u2060\u2066\u2067\u2068\u2069\uFEFF", u"______", u"______"},
      {u"\u200A\u2010\u2029\u202F\u2065\u206A", u"\u200A\u2010\u2029\u202F\u2065\u206A",
       u"\u200A\u2010\u2029\u202F\u2065\u206A"},
      // The code units of bytes that were not UTF-8 are no C1 controls.
      {u"a\xDC9B\xDC80" u"b", u"a\xDC9B\xDC80" u"b", u"a\xDC9B\xDC80" u"b"},
  };
  for (const Row& row : rows) {
    const std::string what = WideToAnsi(row.stored);
    EXPECT_EQ(EntryFileName(row.stored, u"arc", false), row.posix) << what;
    EXPECT_EQ(EntryFileName(row.stored, u"arc", true), row.windows) << what;
  }
  // The fallback is made safe too, and a useless one gives "_".
  EXPECT_EQ(EntryFileName(u"..", u"../evil", false), u"evil");
  EXPECT_EQ(EntryFileName(u"..", u"..", false), u"_");
  EXPECT_EQ(EntryFileName(u"", u"NUL", true), u"_NUL");
}

// Every name Windows opens as a device, and near misses it does not.
TEST(EntryFileName, WindowsDeviceNamesGetAnUnderscore) {
  struct Row {
    std::u16string_view stored;
    std::u16string_view windows;
  };
  const Row rows[] = {
      {u"COM0", u"_COM0"},
      {u"lpt0.log", u"_lpt0.log"},
      {u"COM\u00B9", u"_COM\u00B9"},
      {u"com\u00B2.txt", u"_com\u00B2.txt"},
      {u"LPT\u00B3", u"_LPT\u00B3"},
      {u"Lpt\u00B9.a.b", u"_Lpt\u00B9.a.b"},
      {u"CONIN$", u"_CONIN$"},
      {u"conout$.txt", u"_conout$.txt"},
      {u"CON .txt", u"_CON .txt"},
      {u"nul  .x", u"_nul  .x"},
      {u"aux ", u"_aux_"},
      {u"COM\u00B9 .log", u"_COM\u00B9 .log"},
      // Not devices.
      {u"COM\u00B4", u"COM\u00B4"},
      {u"COM\u2074", u"COM\u2074"},
      {u"COM10", u"COM10"},
      {u"LPT", u"LPT"},
      {u"CONIN", u"CONIN"},
      {u"CONOUT$1", u"CONOUT$1"},
      {u" CON", u" CON"},
      {u"CO N", u"CO N"},
      {u"x.CON", u"x.CON"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(EntryFileName(row.stored, u"arc", true), row.windows) << WideToUtf8(row.stored);
    EXPECT_EQ(EntryFileName(row.stored, u"arc", false), row.stored) << WideToUtf8(row.stored);
  }
}

WString Repeat(std::u16string_view piece, std::size_t count) {
  WString out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A name the file system would refuse as too long is shortened to fit, with
// room left for what the caller appends: the extension stays, no character
// is split, and the result measures at most the limit.
TEST(EntryFileName, LongNamesAreShortenedToWhatTheFileSystemTakes) {
  const std::u16string_view zhe = u"\u0416";        // 2 bytes in UTF-8, 1 unit
  const std::u16string_view folder = u"\U0001F4C1";  // 4 bytes, 2 units
  const WString notUtf8 = Repeat(WString(1, char16_t{0xDCFF}), 300);  // 300 bytes that were not UTF-8
  struct Row {
    const char* what;
    WString stored;
    std::size_t suffixRoom;
    WString posix;    // 255 bytes at most
    WString windows;  // 255 UTF-16 units at most
  };
  const Row rows[] = {
      {"fits exactly", Repeat(u"a", 251) + u".txt", 0, Repeat(u"a", 251) + u".txt", Repeat(u"a", 251) + u".txt"},
      {"300 ASCII letters", Repeat(u"a", 300) + u".txt", 0, Repeat(u"a", 251) + u".txt", Repeat(u"a", 251) + u".txt"},
      {"202 Cyrillic letters: 404 bytes, 202 units", Repeat(zhe, 202), 0, Repeat(zhe, 127), Repeat(zhe, 202)},
      {"with an extension", Repeat(zhe, 202) + u".txt", 0, Repeat(zhe, 125) + u".txt", Repeat(zhe, 202) + u".txt"},
      {"300 Cyrillic letters", Repeat(zhe, 300) + u".txt", 0, Repeat(zhe, 125) + u".txt", Repeat(zhe, 251) + u".txt"},
      {"surrogate pairs stay whole", Repeat(folder, 130) + u".txt", 0, Repeat(folder, 62) + u".txt",
       Repeat(folder, 125) + u".txt"},
      {"a Cyrillic extension", Repeat(u"a", 300) + u".\u0444\u0430\u0439\u043B", 0,
       Repeat(u"a", 246) + u".\u0444\u0430\u0439\u043B", Repeat(u"a", 250) + u".\u0444\u0430\u0439\u043B"},
      {"an absurd extension is cut with the name", u"a." + Repeat(u"x", 300), 0, u"a." + Repeat(u"x", 253),
       u"a." + Repeat(u"x", 253)},
      {"bytes that were not UTF-8 count one each", notUtf8, 0, notUtf8.substr(0, 255), notUtf8.substr(0, 255)},
      {"room for a suffix", Repeat(u"a", 300) + u".txt", 21, Repeat(u"a", 230) + u".txt", Repeat(u"a", 230) + u".txt"},
      {"room for a suffix, pairs", Repeat(folder, 130), 21, Repeat(folder, 58), Repeat(folder, 117)},
      {"a cut that ends in a space", Repeat(u"a", 254) + u" bbbb", 0, Repeat(u"a", 254) + u" ",
       Repeat(u"a", 254) + u"_"},
      {"a cut that makes a device name", u"CON." + Repeat(u"x", 300), 0, u"CON." + Repeat(u"x", 251),
       u"_CON." + Repeat(u"x", 250)},
      {"a long fallback", WString(), 0, Repeat(u"f", 255), Repeat(u"f", 255)},
  };
  const WString longFallback = Repeat(u"f", 400);
  for (const Row& row : rows) {
    const WString posix = EntryFileName(row.stored, longFallback, false, row.suffixRoom);
    const WString windows = EntryFileName(row.stored, longFallback, true, row.suffixRoom);
    EXPECT_EQ(posix, row.posix) << row.what;
    EXPECT_EQ(windows, row.windows) << row.what;
    EXPECT_LE(PosixNameBytes(posix) + row.suffixRoom, kMaxNameLength) << row.what;
    EXPECT_LE(windows.size() + row.suffixRoom, kMaxNameLength) << row.what;
  }
}

TEST(EntryFileName, ExtensionsEndAtTheLastDotButNotALeadingOne) {
  EXPECT_EQ(WithoutExtension(u"a.tar.jov"), u"a.tar");
  EXPECT_EQ(WithoutExtension(u"README"), u"README");
  EXPECT_EQ(WithoutExtension(u".bashrc"), u".bashrc");
  EXPECT_EQ(WithoutExtension(u".bashrc.jov"), u".bashrc");
}

TEST(MessageHook, ReceivesEveryArgument) {
  SetMessageHook([](void* owner, std::u16string_view text, std::u16string_view caption) {
    recorded.owner = owner;
    recorded.text = text;
    recorded.caption = caption;
    ++recorded.calls;
  });
  int window = 0;
  ShowMessage(&window, u"Cannot open \u00E9t\u00E9.txt", u"Error");
  SetMessageHook(nullptr);
  EXPECT_EQ(recorded.calls, 1);
  EXPECT_EQ(recorded.owner, &window);
  EXPECT_EQ(recorded.text, u"Cannot open \u00E9t\u00E9.txt");
  EXPECT_EQ(recorded.caption, u"Error");
}

}  // namespace
}  // namespace jov::platform
