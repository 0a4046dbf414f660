// The Unicode side of the interface, the 64-bit header record, names kept
// as UTF-16 in the header text, and cancelling from the progress callback.
// One table of cases runs through both widths of the interface.
#include <functional>

#include "platform/platform.h"
#include "tests/plugin/host.h"

namespace jov::test {
namespace {

// What a host sees of an entry through the 64-bit record of one width:
// ReadHeaderEx or ReadHeaderExW. The name is UTF-8 either way.
struct Listed {
  std::string name;
  std::uint64_t unpacked = 0;
  int attr = 0;
};
int ReadListed(HANDLE h, Width width, Listed& listed) {
  if (width == Width::kWide) {
    auto record = std::make_unique<tHeaderDataExW>();
    const int r = HostRead(h, *record);
    listed = {Utf8(record->FileName), record->UnpSize | std::uint64_t{record->UnpSizeHigh} << 32, record->FileAttr};
    return r;
  }
  tHeaderDataEx record;
  const int r = HostRead(h, record);
  listed = {record.FileName, record.UnpSize | std::uint64_t{record.UnpSizeHigh} << 32, record.FileAttr};
  return r;
}

// One width of the interface. Paths are UTF-8 in the tests; the wide entry
// points get them as UTF-16.
struct Interface {
  const char* name;
  Width width;
};
const Interface kNarrow{"8-bit", Width::kNarrow};
const Interface kWide{"UTF-16", Width::kWide};

class UnicodeTest : public HostTest, public ::testing::WithParamInterface<const Interface*> {};

// Pack, recognise, list, test and extract, and pack in memory, under names
// outside ASCII, through one width of the interface.
TEST_P(UnicodeTest, RoundTripsUnderNamesOutsideAscii) {
  const Interface& api = *GetParam();
  struct Row {
    const char* name;
    Bytes data;
  };
  const Row rows[] = {
      {"plain.txt", RandomBytes(3000, 71)},
      {"\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB \xC3\xA9t\xC3\xA9.txt", PeriodicBytes(200000, 77, 72)},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x93\x81.bin", {}},
  };
  for (const Row& row : rows) {
    const fs::path dir = dir_ / (std::string(row.name) + ".d");
    fs::create_directories(dir);
    WriteFile(dir / row.name, row.data);
    const fs::path archive = dir / (std::string(row.name) + ".jov");
    ASSERT_EQ(Pack(archive, dir, row.name, 0, api.width), E_SUCCESS) << api.name << " " << row.name;
    EXPECT_EQ(CanHandle(archive, api.width), -1) << row.name;
    const auto [h, opened] = HostOpen(archive, PK_OM_EXTRACT, api.width);
    ASSERT_NE(h, nullptr) << row.name << " " << opened;
    Listed listed;
    ASSERT_EQ(ReadListed(h, api.width, listed), E_SUCCESS) << row.name;
    EXPECT_EQ(listed.name, row.name);
    EXPECT_EQ(listed.unpacked, row.data.size()) << row.name;
    EXPECT_EQ(listed.attr & 0170000, 0100000) << "a regular file's mode";
    EXPECT_EQ(HostProcess(h, PK_TEST, nullptr, "", api.width), E_SUCCESS) << row.name;
    const fs::path out = dir / ("out " + std::string(row.name));
    EXPECT_EQ(HostProcess(h, PK_EXTRACT, nullptr, out.c_str(), api.width), E_SUCCESS) << row.name;
    EXPECT_EQ(ReadFileBytes(out), row.data) << row.name;
    EXPECT_EQ(Library().closeArchive(h), E_SUCCESS);

    MemPackWay way;
    way.outLen = 65536;
    way.width = api.width;
    const MemPacked job = MemPack((dir / (std::string(row.name) + ".jov")).string(), row.data, way);
    EXPECT_EQ(job.codes, WentWell()) << row.name;
    WriteFile(dir / "mem.jov", job.archive);
    const auto [m, memOpened] = HostOpen(dir / "mem.jov", PK_OM_EXTRACT, api.width);
    ASSERT_NE(m, nullptr) << memOpened;
    ASSERT_EQ(ReadListed(m, api.width, listed), E_SUCCESS);
    EXPECT_EQ(listed.name, std::string(row.name).substr(0, std::string(row.name).rfind('.')) + ".tar");
    EXPECT_EQ(HostProcess(m, PK_TEST, nullptr, "", api.width), E_SUCCESS);
    EXPECT_EQ(Library().closeArchive(m), E_SUCCESS);
  }
  EXPECT_TRUE(TempLeftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(BothWidths, UnicodeTest, ::testing::Values(&kNarrow, &kWide),
                         [](const auto& param) { return param.param == &kNarrow ? "Narrow" : "Wide"; });

// UNAME carries a name NAME cannot: this reader prefers it when it decodes
// cleanly, and archives without it read as always.
TEST_F(HostTest, UnameIsPreferredWhenItDecodesAndIgnoredOtherwise) {
  const Bytes data = RandomBytes(500, 73);
  const Bytes payload = Payload(data);
  const std::string base = "NAME=x.txt,CRC=" + Hex12(Crc(data)) + ",SIZE=" + Hex12(500);
  struct Row {
    const char* what;
    std::string text;
    std::string narrow;  // what ReadHeader lists
    std::string wide;    // what ReadHeaderExW lists, as UTF-8
  };
  const Row rows[] = {
      {"no UNAME", base, "x.txt", "x.txt"},
      {"UNAME with Cyrillic and a space", base + ",UNAME=%D0%96%20%25.txt", "\xD0\x96 %.txt", "\xD0\x96 %.txt"},
      {"UNAME with a bad escape", base + ",UNAME=%D0%9", "x.txt", "x.txt"},
      {"UNAME that is not UTF-8", base + ",UNAME=%C0%80", "x.txt", "x.txt"},
      {"lower-case key", base + ",uname=y.txt", "y.txt", "y.txt"},
  };
  for (const Row& row : rows) {
    WriteFile(dir_ / "u.jov", Archive(row.text, payload));
    tHeaderData h;
    EXPECT_EQ(OpenAndRun(dir_ / "u.jov", PK_TEST, nullptr, "", &h), Passed(E_SUCCESS)) << row.what;
    EXPECT_EQ(std::string(h.FileName), row.narrow) << row.what;
    const auto [w, opened] = HostOpen(dir_ / "u.jov", PK_OM_EXTRACT, Width::kWide);
    ASSERT_NE(w, nullptr) << opened;
    Listed listed;
    ASSERT_EQ(ReadListed(w, Width::kWide, listed), E_SUCCESS);
    EXPECT_EQ(listed.name, row.wide) << row.what;
    EXPECT_EQ(Library().closeArchive(w), E_SUCCESS);
  }
}

// A surrogate without its partner names no file. Converted it would become
// '?', and "a?.txt" is another file here, so every W export refuses it.
TEST_F(HostTest, ALoneSurrogateNeverPicksAnotherFile) {
  const Bytes data = RandomBytes(400, 76);
  WriteFile(dir_ / "a?.txt", data);
  ASSERT_EQ(Pack(dir_ / "a?.jov", dir_, "a?.txt"), E_SUCCESS);
  const std::u16string dir = Utf16(dir_.string()) + u"/";
  for (const char16_t lone : {char16_t{0xD800}, char16_t{0xDBFF}, char16_t{0xDC00}, char16_t{0xDFFF}}) {
    const std::u16string a = std::u16string(u"a") + lone;
    const auto before = DirectoryNames(dir_);
    std::u16string archive = dir + a + u".jov";
    EXPECT_EQ(Library().canYouHandleThisFileW(archive.data()), 0);
    tOpenArchiveDataW open{};
    open.ArcName = archive.data();
    EXPECT_EQ(Library().openArchiveW(&open), nullptr);
    EXPECT_EQ(open.OpenResult, E_EOPEN) << "a name to read";

    std::u16string packed = dir + u"new.jov", src = dir, list = a + u".txt";
    list.append(2, u'\0');
    EXPECT_EQ(Library().packFilesW(packed.data(), nullptr, src.data(), list.data(), 0), E_EOPEN) << "the source";
    std::u16string lonePacked = dir + a + u".jov", goodList = u"a?.txt";
    goodList.append(2, u'\0');
    EXPECT_EQ(Library().packFilesW(lonePacked.data(), nullptr, src.data(), goodList.data(), 0), E_ECREATE)
        << "the archive to create";
    EXPECT_EQ(Library().startMemPackW(0, archive.data()), nullptr);

    const auto [h, opened] = HostOpen(dir_ / "a?.jov", PK_OM_EXTRACT, Width::kWide);
    ASSERT_NE(h, nullptr) << opened;
    auto record = std::make_unique<tHeaderDataExW>();
    ASSERT_EQ(HostRead(h, *record), E_SUCCESS);
    std::u16string target = dir + a + u".txt";
    EXPECT_EQ(Library().processFileW(h, PK_EXTRACT, nullptr, target.data()), E_ECREATE) << "a name to create";
    std::u16string folder = dir + a;
    std::u16string name = u"out.txt";
    EXPECT_EQ(Library().processFileW(h, PK_EXTRACT, folder.data(), name.data()), E_ECREATE);
    EXPECT_EQ(Library().processFileW(h, PK_TEST, nullptr, target.data()), E_SUCCESS) << "a test creates nothing";
    Library().closeArchive(h);
    EXPECT_EQ(DirectoryNames(dir_), before);
    EXPECT_EQ(ReadFileBytes(dir_ / "a?.txt"), data);
  }
  // A pair, high then low, is one character and works as always.
  std::u16string good = dir + u"\U0001F4C1.txt";
  WriteFile(Utf8(good), data);
  std::u16string packed = dir + u"pair.jov", src = dir, list = u"\U0001F4C1.txt";
  list.append(2, u'\0');
  EXPECT_EQ(Library().packFilesW(packed.data(), nullptr, src.data(), list.data(), 0), E_SUCCESS);
}

// A read-only archive lists as read-only: the mode is the file's own.
TEST_F(HostTest, AttributesAreTheArchivesOwnMode) {
  WriteFile(dir_ / "s.bin", RandomBytes(100, 74));
  ASSERT_EQ(Pack(dir_ / "s.jov", dir_, "s.bin"), E_SUCCESS);
  for (const int mode : {0644, 0444, 0600}) {
    fs::permissions(dir_ / "s.jov", static_cast<fs::perms>(mode));
    ASSERT_EQ(Open(dir_ / "s.jov").second, E_SUCCESS);
    tHeaderData h;
    ASSERT_EQ(Read(h), E_SUCCESS);
    EXPECT_EQ(h.FileAttr, 0100000 | mode);
    Close();
  }
}

// The host answers 0 at the first, a middle or the last block: the
// operation stops with E_EABORTED and the disk is as it was before.
int gCallsUntilCancel = 0;
int gCalls = 0;
int WCX_API CancelOnCall(char*, int) { return ++gCalls >= gCallsUntilCancel ? 0 : 1; }
int WCX_API CancelOnCallW(WCHAR*, int) { return ++gCalls >= gCallsUntilCancel ? 0 : 1; }

TEST_F(HostTest, CancelStopsAndLeavesTheDiskAsItWas) {
  const Bytes data = PeriodicBytes(5 * 65536 + 100, 1000, 75);  // six blocks
  WriteFile(dir_ / "s.bin", data);
  ASSERT_EQ(Pack(dir_ / "a.jov", dir_, "s.bin"), E_SUCCESS);
  // An older archive of the same file, which packing may replace.
  const Bytes oldArchive = ReadFileBytes(MakeArchive(Bytes{'o', 'l', 'd'}, "old.jov", "s.bin"));
  WriteText(dir_ / "old.bin", "an old file");
  // How many progress calls each operation makes, so the rows can stop it at
  // its first, middle and last one.
  gCalls = 0;
  gCallsUntilCancel = 1 << 30;
  const ProgressCallback cancel(&CancelOnCall, reinterpret_cast<HANDLE>(~std::uintptr_t{0}));
  ASSERT_EQ(Pack(dir_ / "count.jov", dir_, "s.bin"), E_SUCCESS);
  const int packCalls = gCalls;
  fs::remove(dir_ / "count.jov");
  ASSERT_GE(packCalls, 6);

  struct Row {
    const char* what;
    int cancelAt;
    std::function<int()> call;
  };
  auto runOnArchive = [&](int op, const fs::path& target, bool wide) {
    const HANDLE h = HostOpen(dir_ / "a.jov").handle;
    if (wide) {
      Library().setProcessDataProcW(h, &CancelOnCallW);
    } else {
      Library().setProcessDataProc(h, &CancelOnCall);
    }
    tHeaderDataEx header;
    const int read = HostRead(h, header);
    const int r = HostProcess(h, op, nullptr, target.c_str());
    const int closed = Library().closeArchive(h);
    return read == E_SUCCESS && closed == E_SUCCESS ? r : kBrokenPass;
  };
  const std::vector<Row> rows = {
      {"pack, first call", 1, [&] { return Pack(dir_ / "old.jov", dir_, "s.bin"); }},
      {"pack, a middle call", packCalls / 2, [&] { return Pack(dir_ / "old.jov", dir_, "s.bin"); }},
      {"pack, last call", packCalls, [&] { return Pack(dir_ / "old.jov", dir_, "s.bin"); }},
      {"test, first block", 1, [&] { return runOnArchive(PK_TEST, {}, false); }},
      {"test, a middle block", 4, [&] { return runOnArchive(PK_TEST, {}, false); }},
      {"test, last block", 6, [&] { return runOnArchive(PK_TEST, {}, true); }},
      {"extract, first block", 1, [&] { return runOnArchive(PK_EXTRACT, dir_ / "old.bin", false); }},
      {"extract, a middle block", 3, [&] { return runOnArchive(PK_EXTRACT, dir_ / "old.bin", true); }},
      {"extract, last block", 6, [&] { return runOnArchive(PK_EXTRACT, dir_ / "new.bin", false); }},
  };
  for (const Row& row : rows) {
    const std::set<std::string> before = DirectoryNames(dir_);
    gCalls = 0;
    gCallsUntilCancel = row.cancelAt;
    EXPECT_EQ(row.call(), E_EABORTED) << row.what;
    EXPECT_EQ(gCalls, row.cancelAt) << row.what << ": no progress after the answer 0";
    EXPECT_EQ(DirectoryNames(dir_), before) << row.what;
    EXPECT_EQ(ReadFileBytes(dir_ / "old.jov"), oldArchive) << row.what;
    EXPECT_EQ(ReadText(dir_ / "old.bin"), "an old file") << row.what;
  }
  EXPECT_TRUE(TempLeftovers().empty());
}

}  // namespace
}  // namespace jov::test
