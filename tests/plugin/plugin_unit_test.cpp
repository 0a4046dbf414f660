// The header text, the built-in settings and the plug-in's messages, tested
// below the exports; and the exports themselves where a test must reach into
// the library's process-wide state (the codec's allocation hooks).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include "codec/codec.h"
#include "platform/platform_detail.h"
#include "plugin/messages.h"
#include "plugin/replace_check.h"
#include "plugin/result_codes.h"
#include "plugin/wcx/wcxhead.h"
#include "plugin/uname.h"
#include "plugin/header_text.h"
#include "plugin/settings.h"
#include "tests/alloc_hooks_guard.h"
#include "tests/file_util.h"
#include "tests/scratch.h"
#include "tests/test_util.h"

namespace jov {
namespace {

using platform::Widen;

TEST(HeaderTextTest, ItemsAreQuotedOnlyWhenNeeded) {
  struct Row {
    const char16_t* value;
    const char16_t* item;
    const char* why;
  };
  const Row rows[] = {
      {u"a.txt", u"NAME=a.txt", "plain"},
      {u"my file.txt", u"\"NAME=my file.txt\"", "a space quotes the whole item"},
      {u"x,y", u"\"NAME=x,y\"", "a comma"},
      {u"a\"b", u"\"NAME=a\"\"b\"", "a quote, doubled inside"},
      {u"\x0416\x0436.txt", u"NAME=\x0416\x0436.txt", "characters above 255 never quote"},
      {u"tab\there", u"\"NAME=tab\there\"", "a control character"},
  };
  for (const Row& row : rows) EXPECT_EQ(BuildCommaText({{u"NAME", row.value}}), row.item) << row.why;
  EXPECT_EQ(BuildCommaText({{u"A", u"1"}, {u"B", u""}, {u"C", u"3"}}), u"A=1,C=3") << "empty values are left out";
}

TEST(HeaderTextTest, SplittingAndLookup) {
  struct Row {
    const char16_t* text;
    std::vector<std::u16string> items;
    const char* why;
  };
  const Row rows[] = {
      {u"A=1,B=2", {u"A=1", u"B=2"}, "plain items"},
      {u"  A=1 ,  B=2  ", {u"A=1", u"B=2"}, "blanks around items and commas"},
      {u"A=my file,B=2", {u"A=my", u"file", u"B=2"}, "an unquoted value ends at its first space"},
      {u"\"A=x,\"\"y\"\"\",B", {u"A=x,\"y\"", u"B"}, "quoted item with a comma and doubled quotes"},
      {u"\"A=open", {u"A=open"}, "an unclosed quote runs to the end"},
      {u"A=1,", {u"A=1", u""}, "a trailing comma yields one more, empty, item"},
      {u"\r\n", {}, "blanks only"},
  };
  for (const Row& row : rows) EXPECT_EQ(SplitCommaText(row.text), row.items) << row.why;

  const auto items = SplitCommaText(u"name=first,NAME=second,noequals,CRC=$1");
  EXPECT_EQ(FindValue(items, u"NAME"), u"first") << "case-blind, the first one counts";
  EXPECT_EQ(FindValue(items, u"crc"), u"$1");
  EXPECT_EQ(FindValue(items, u"SIZE"), std::nullopt);
  EXPECT_EQ(FindValue(SplitCommaText(u"NAMEX=1"), u"NAME"), std::nullopt);
}

TEST(HeaderTextTest, Numbers) {
  EXPECT_EQ(FormatNumber(0), u"$000000000000");
  EXPECT_EQ(FormatNumber(0xFFFFFFFFu), u"$0000FFFFFFFF");
  EXPECT_EQ(FormatNumber(0x1A2B3C4Du), u"$00001A2B3C4D");
  struct Row {
    const char16_t* text;
    std::int64_t value;
  };
  const Row rows[] = {
      {u"$0000FFFFFFFF", 0xFFFFFFFFll}, {u"$ff", 255},  {u"x10", 16},   {u"X10", 16},    {u"0x1f", 31},
      {u"0X1F", 31},                    {u"  42", 42},  {u"-7", -7},    {u"+7", 7},      {u"", 0},
      {u"$", 0},                        {u"12a", 0},    {u"$12 ", 0},   {u"1 2", 0},     {u"--1", 0},
      {u"$10000000000000000", 0},       {u"99999999999999999999", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseNumber(row.text), row.value) << std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text));
  // The written form of every 32-bit value reads back as the same pattern.
  for (const std::uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(static_cast<std::uint32_t>(ParseNumber(FormatNumber(v))), v);
  }
}

TEST(HeaderTextTest, Head) {
  const auto head = BuildHead(0x1234);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 7), "JOVPACK");
  EXPECT_EQ(head[7], 0);
  EXPECT_EQ(head[8], 0x34);
  EXPECT_EQ(head[9], 0x12);
}

// UNAME values: printable ASCII stays, everything else is %XX of UTF-8.
TEST(HeaderTextTest, UnameEncodingRoundTrips) {
  struct Row {
    std::u16string name;
    std::string encoded;
  };
  const Row rows[] = {
      {u"a.txt", "a.txt"},
      {u"my file,\"x\".txt", "my%20file,\"x\".txt"},
      {u"100%", "100%25"},
      {u"\u0416.txt", "%D0%96.txt"},
      {u"\U0001F4C1", "%F0%9F%93%81"},
      {u"tab\there", "tab%09here"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(EncodeUname(row.name), row.encoded);
    EXPECT_EQ(DecodeUname(row.encoded), row.name) << row.encoded;
  }
  // A lone surrogate cannot be UTF-8: it is written as U+FFFD.
  EXPECT_EQ(EncodeUname(std::u16string(1, char16_t{0xD800})), "%EF%BF%BD");
  for (const char* bad : {"", "%", "%4", "%G0", "%C0%80", "%ED%A0%80", "%FF", "a%00b", "%E6%97"}) {
    EXPECT_FALSE(DecodeUname(bad).has_value()) << bad;
  }
}

TEST(SettingsTest, DefaultCommentShape) {
  const std::string_view c = kDefaultComment;
  EXPECT_EQ(c.size(), 255u);
  EXPECT_EQ(c.substr(0, 2), "\r\n");
  EXPECT_EQ(c.substr(253), "\r\n");
  int breaks = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] == '\r') {
      ASSERT_LT(i + 1, c.size());
      EXPECT_EQ(c[i + 1], '\n') << "no lone CR";
      ++breaks;
    } else if (c[i] == '\n') {
      EXPECT_TRUE(i > 0 && c[i - 1] == '\r') << "no lone LF";
    }
    EXPECT_NE(c[i], '"');
    EXPECT_LT(static_cast<unsigned char>(c[i]), 0x80) << "plain ASCII";
  }
  EXPECT_EQ(breaks, 9);
  EXPECT_NE(c.find(','), std::string_view::npos);
  EXPECT_EQ(kDefaultUrl.find_first_of(" ,"), std::string_view::npos);
}

class MessageTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetMessageHook(nullptr); }
  platform::WString Write(const std::string& name, const test::Bytes& data) {
    test::WriteFile(dir_ / name, data);
    return platform::AnsiToWide((dir_ / name).string());
  }
  const test::ScratchDir scratch_{"jov-message"};
  const std::filesystem::path dir_ = scratch_.Path();
};

std::vector<std::u16string> gMessages;
void RecordMessage(void*, std::u16string_view text, std::u16string_view caption) {
  gMessages.push_back(std::u16string(caption) + u"|" + std::u16string(text));
}

// The one message for a file that exists but cannot be opened: its path,
// then the system's reason with the full path.
TEST_F(MessageTest, AFileThatCannotBeOpenedGetsOneMessage) {
  gMessages.clear();
  platform::SetMessageHook(&RecordMessage);
  const platform::WString locked = Write("locked", {1, 2, 3});
  platform::File holder = platform::File::Open(locked, platform::Mode::kOpenRead, platform::Share::kExclusive);
  ASSERT_TRUE(holder.IsOpen());
  const platform::File refused = platform::File::Open(locked, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  ASSERT_FALSE(refused.IsOpen());
  ShowOpenError(locked, refused.Error());
  platform::SetMessageHook(nullptr);
  ASSERT_EQ(gMessages.size(), 1u);
  const std::u16string expected = u"Error|Error '" + locked + u"' on file processing 'Cannot open file \"" + locked + u"\".";
  EXPECT_EQ(gMessages[0].substr(0, expected.size()), expected);
}

#if !defined(_WIN32)
// Processes packing one name at once: each looks at the name once before it
// packs, and another one's archive can land there at any moment. The stand-in
// open below makes that moment come exactly between the open and whatever
// follows it: it puts the landing file on the name, then answers as the open
// that ran just before would have, "no such file". A name that held nothing
// when it was opened is free, whatever lands on it afterwards; a second look
// would call it unreadable (E_EOPEN) or no archive (E_UNKNOWN_FORMAT).
std::string gRaceTarget;
std::string gRaceLanding;
int OpenLosingTheRace(const char* path, int flags, mode_t mode) {
  if (path == gRaceTarget && !gRaceLanding.empty()) {
    EXPECT_EQ(std::rename(gRaceLanding.c_str(), gRaceTarget.c_str()), 0);
    gRaceLanding.clear();
    errno = ENOENT;
    return -1;
  }
  return reinterpret_cast<int (*)(const char*, int, mode_t)>(platform::DefaultSystemCall("open"))(path, flags, mode);
}

// A file that a packer of storedName leaves behind: the head and header text.
test::Bytes ArchiveOf(const std::string& storedName) {
  ArchiveEntry entry;
  entry.inarcfn = storedName;
  entry.origname = storedName;
  BuildHeaderText(entry, {});
  const auto head = BuildHead(static_cast<std::uint16_t>(entry.recdata.size()));
  test::Bytes bytes(entry.recdata.begin(), entry.recdata.end());
  bytes.insert(bytes.begin(), head.begin(), head.end());
  return bytes;
}

TEST_F(MessageTest, ANameEmptyWhenOpenedIsFreeWhateverLandsOnItAfter) {
  struct Row {
    const char* what;
    test::Bytes landing;
  };
  const Row rows[] = {
      {"the archive of the same name", ArchiveOf("data.bin")},
      {"the archive of another name", ArchiveOf("other.bin")},
      {"a file that is no archive", test::Bytes(100, 'x')},
  };
  platform::SetMessageHook(&RecordMessage);
  for (const Row& row : rows) {
    gMessages.clear();
    const std::filesystem::path target = dir_ / "shared.jov";
    std::filesystem::remove(target);
    Write("landing", row.landing);
    gRaceTarget = target.string();
    gRaceLanding = (dir_ / "landing").string();
    platform::SetSystemCall("open", reinterpret_cast<platform::SystemCall>(&OpenLosingTheRace));
    const int result = CheckReplaceable(platform::AnsiToWide(gRaceTarget), u"data.bin");
    platform::SetSystemCall("open", nullptr);
    EXPECT_TRUE(gRaceLanding.empty()) << row.what << ": the name was opened";
    EXPECT_EQ(result, E_SUCCESS) << row.what;
    EXPECT_TRUE(gMessages.empty()) << row.what;
    EXPECT_EQ(test::ReadFileBytes(target), row.landing) << row.what << ": nothing is changed by the check";
  }
}
#endif

// The allocate hook below refuses every request, or (grantOnly non-zero)
// every one of another size, so the stream's own buffer is granted and the
// match finder's tables are what is refused.
std::uint32_t gGrantOnly = 0;
void* RefusingAllocate(std::uint32_t count) {
  return gGrantOnly != 0 && count == gGrantOnly ? DefaultAllocate(count) : nullptr;
}

std::set<std::string> FolderNames(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A codec that is refused memory is out of memory, on every path, as a
// thrown std::bad_alloc is: E_NO_MEMORY, and nothing of the call's is left.
TEST(NoMemoryTest, ARefusedAllocationIsOutOfMemoryThroughEveryExport) {
  const test::ScratchDir scratch("jov-no-memory");
  const std::filesystem::path dir = scratch.Path();
  const test::Bytes data = test::PeriodicBytes(200000, 77, 9);
  test::WriteFile(dir / "s.bin", data);
  std::string srcPath = dir.string();
  srcPath += static_cast<char>(platform::kPathSeparator);
  std::string archive = (dir / "s.jov").string();
  std::string addList("s.bin\0", 7);
  std::string target = (dir / "out.bin").string();
  enum class Call { kPack, kTest, kExtract };
  struct Row {
    const char* what;
    Call call;
    std::uint32_t grantOnly;
  };
  const Row rows[] = {
      {"packing, every allocation refused", Call::kPack, 0},
      {"packing, the match finder's tables refused", Call::kPack, OutputBound(65536)},
      {"testing", Call::kTest, 0},
      {"extracting", Call::kExtract, 0},
  };
  for (const Row& row : rows) {
    if (row.call != Call::kPack) {
      std::filesystem::remove(dir / "s.jov");
      ASSERT_EQ(PackFiles(archive.data(), nullptr, srcPath.data(), addList.data(), 0), E_SUCCESS) << row.what;
    }
    const std::set<std::string> before = FolderNames(dir);
    tOpenArchiveData open{};
    open.ArcName = archive.data();
    open.OpenMode = PK_OM_EXTRACT;
    HANDLE handle = nullptr;
    tHeaderData header{};
    if (row.call != Call::kPack) {
      handle = OpenArchive(&open);
      ASSERT_NE(handle, nullptr) << row.what;
      ASSERT_EQ(ReadHeader(handle, &header), E_SUCCESS) << row.what;
    }
    gGrantOnly = row.grantOnly;
    int result = E_SUCCESS;
    {
      const test::AllocHooksGuard refusing(&RefusingAllocate, nullptr);
      switch (row.call) {
        case Call::kPack: result = PackFiles(archive.data(), nullptr, srcPath.data(), addList.data(), 0); break;
        case Call::kTest: result = ProcessFile(handle, PK_TEST, nullptr, nullptr); break;
        case Call::kExtract: result = ProcessFile(handle, PK_EXTRACT, nullptr, target.data()); break;
      }
    }
    if (handle != nullptr) {
      EXPECT_EQ(CloseArchive(handle), E_SUCCESS) << row.what;
    }
    EXPECT_EQ(result, E_NO_MEMORY) << row.what;
    EXPECT_EQ(FolderNames(dir), before) << row.what;
  }
}

}  // namespace
}  // namespace jov
