// The Unicode side of the interface, the 64-bit header record, names kept
// as UTF-16 in the header text, and cancelling from the progress callback.
// One table of cases runs through both widths of the interface.
#include <functional>

#include "platform/platform.h"
#include "tests/plugin/host.h"

namespace jov::test {
namespace {

// Paths and names on POSIX are UTF-8, so the platform layer's conversion is
// the one between UTF-8 and UTF-16.
std::u16string Utf16(const std::string& utf8) { return platform::AnsiToWide(utf8); }
std::string Utf8(std::u16string_view text) { return platform::WideToAnsi(text); }

// What a host does, in one width or the other. Paths are UTF-8 here; the
// wide interface gets them as UTF-16.
struct Interface {
  const char* name;
  std::function<int(const fs::path& archive, const fs::path& srcDir, const std::string& name)> pack;
  std::function<HANDLE(const fs::path& archive, int& result)> open;
  // Reads the header record of this width: the listed name (UTF-8) and sizes.
  std::function<int(HANDLE, std::string& name, std::uint64_t& unpacked, int& attr)> read;
  std::function<int(HANDLE, int op, const fs::path& target)> process;
  std::function<BOOL(const fs::path&)> canHandle;
  std::function<HANDLE(const std::string& fileName)> startMemPack;
};

const Interface kNarrow{
    "8-bit",
    [](const fs::path& archive, const fs::path& srcDir, const std::string& name) {
      std::string a = archive.string(), s = srcDir.string(), list = name + '\0' + '\0';
      return Library().packFiles(a.data(), nullptr, s.data(), list.data(), 0);
    },
    [](const fs::path& archive, int& result) {
      std::string a = archive.string();
      tOpenArchiveData d{};
      d.ArcName = a.data();
      d.OpenMode = PK_OM_EXTRACT;
      HANDLE h = Library().openArchive(&d);
      result = d.OpenResult;
      return h;
    },
    [](HANDLE h, std::string& name, std::uint64_t& unpacked, int& attr) {
      tHeaderDataEx d{};
      const int r = Library().readHeaderEx(h, &d);
      name = d.FileName;
      unpacked = d.UnpSize | std::uint64_t{d.UnpSizeHigh} << 32;
      attr = d.FileAttr;
      return r;
    },
    [](HANDLE h, int op, const fs::path& target) {
      std::string t = target.string();
      return Library().processFile(h, op, nullptr, t.data());
    },
    [](const fs::path& p) {
      std::string s = p.string();
      return Library().canYouHandleThisFile(s.data());
    },
    [](const std::string& fileName) {
      std::string n = fileName;
      return Library().startMemPack(0, n.data());
    },
};

const Interface kWide{
    "UTF-16",
    [](const fs::path& archive, const fs::path& srcDir, const std::string& name) {
      std::u16string a = Utf16(archive.string()), s = Utf16(srcDir.string()), list = Utf16(name);
      list.append(2, u'\0');
      return Library().packFilesW(a.data(), nullptr, s.data(), list.data(), 0);
    },
    [](const fs::path& archive, int& result) {
      std::u16string a = Utf16(archive.string());
      tOpenArchiveDataW d{};
      d.ArcName = a.data();
      d.OpenMode = PK_OM_EXTRACT;
      HANDLE h = Library().openArchiveW(&d);
      result = d.OpenResult;
      return h;
    },
    [](HANDLE h, std::string& name, std::uint64_t& unpacked, int& attr) {
      auto d = std::make_unique<tHeaderDataExW>();
      const int r = Library().readHeaderExW(h, d.get());
      name = Utf8(d->FileName);
      unpacked = d->UnpSize | std::uint64_t{d->UnpSizeHigh} << 32;
      attr = d->FileAttr;
      return r;
    },
    [](HANDLE h, int op, const fs::path& target) {
      std::u16string t = Utf16(target.string());
      return Library().processFileW(h, op, nullptr, t.data());
    },
    [](const fs::path& p) {
      std::u16string s = Utf16(p.string());
      return Library().canYouHandleThisFileW(s.data());
    },
    [](const std::string& fileName) {
      std::u16string n = Utf16(fileName);
      return Library().startMemPackW(0, n.data());
    },
};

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
    ASSERT_EQ(api.pack(archive, dir, row.name), 0) << api.name << " " << row.name;
    EXPECT_EQ(api.canHandle(archive), -1) << row.name;
    int opened = -1;
    const HANDLE h = api.open(archive, opened);
    ASSERT_NE(h, nullptr) << row.name << " " << opened;
    std::string listed;
    std::uint64_t unpacked = 0;
    int attr = 0;
    ASSERT_EQ(api.read(h, listed, unpacked, attr), 0) << row.name;
    EXPECT_EQ(listed, row.name);
    EXPECT_EQ(unpacked, row.data.size()) << row.name;
    EXPECT_EQ(attr & 0170000, 0100000) << "a regular file's mode";
    EXPECT_EQ(api.process(h, PK_TEST, {}), 0) << row.name;
    EXPECT_EQ(api.process(h, PK_EXTRACT, dir / ("out " + std::string(row.name))), 0) << row.name;
    EXPECT_EQ(ReadFileBytes(dir / ("out " + std::string(row.name))), row.data) << row.name;
    EXPECT_EQ(Library().closeArchive(h), 0);

    const HANDLE job = api.startMemPack((dir / (std::string(row.name) + ".jov")).string());
    ASSERT_NE(job, nullptr);
    int taken = 0, written = 0;
    Bytes input = row.data;
    if (!input.empty()) {
      ASSERT_EQ(Library().packToMem(job, reinterpret_cast<char*>(input.data()), static_cast<int>(input.size()), &taken,
                                    nullptr, 0, &written, nullptr), 0);
    }
    Bytes packed;
    char out[65536];
    while (Library().packToMem(job, nullptr, 0, &taken, out, sizeof out, &written, nullptr) == 0 && written > 0) {
      packed.insert(packed.end(), out, out + written);
    }
    EXPECT_EQ(Library().doneMemPack(job), 0);
    WriteFile(dir / "mem.jov", packed);
    const HANDLE m = api.open(dir / "mem.jov", opened);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(api.read(m, listed, unpacked, attr), 0);
    EXPECT_EQ(listed, std::string(row.name).substr(0, std::string(row.name).rfind('.')) + ".tar");
    EXPECT_EQ(api.process(m, PK_TEST, {}), 0);
    EXPECT_EQ(Library().closeArchive(m), 0);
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
    ASSERT_EQ(Open(dir_ / "u.jov").second, 0);
    tHeaderData h;
    ASSERT_EQ(Read(h), 0) << row.what;
    EXPECT_EQ(std::string(h.FileName), row.narrow) << row.what;
    EXPECT_EQ(Process(PK_TEST, nullptr, ""), 0) << row.what;
    Close();
    int opened = 0;
    const HANDLE w = kWide.open(dir_ / "u.jov", opened);
    std::string listed;
    std::uint64_t unpacked = 0;
    int attr = 0;
    ASSERT_EQ(kWide.read(w, listed, unpacked, attr), 0);
    EXPECT_EQ(listed, row.wide) << row.what;
    Library().closeArchive(w);
  }
}

// A surrogate without its partner names no file. Converted it would become
// '?', and "a?.txt" is another file here, so every W export refuses it.
TEST_F(HostTest, ALoneSurrogateNeverPicksAnotherFile) {
  const Bytes data = RandomBytes(400, 76);
  WriteFile(dir_ / "a?.txt", data);
  ASSERT_EQ(kNarrow.pack(dir_ / "a?.jov", dir_, "a?.txt"), 0);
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

    int opened = 0;
    const HANDLE h = kWide.open(dir_ / "a?.jov", opened);
    ASSERT_NE(h, nullptr);
    auto record = std::make_unique<tHeaderDataExW>();
    ASSERT_EQ(Library().readHeaderExW(h, record.get()), 0);
    std::u16string target = dir + a + u".txt";
    EXPECT_EQ(Library().processFileW(h, PK_EXTRACT, nullptr, target.data()), E_ECREATE) << "a name to create";
    std::u16string folder = dir + a;
    std::u16string name = u"out.txt";
    EXPECT_EQ(Library().processFileW(h, PK_EXTRACT, folder.data(), name.data()), E_ECREATE);
    EXPECT_EQ(Library().processFileW(h, PK_TEST, nullptr, target.data()), 0) << "a test creates nothing";
    Library().closeArchive(h);
    EXPECT_EQ(DirectoryNames(dir_), before);
    EXPECT_EQ(ReadFileBytes(dir_ / "a?.txt"), data);
  }
  // A pair, high then low, is one character and works as always.
  std::u16string good = dir + u"\U0001F4C1.txt";
  WriteFile(Utf8(good), data);
  std::u16string packed = dir + u"pair.jov", src = dir, list = u"\U0001F4C1.txt";
  list.append(2, u'\0');
  EXPECT_EQ(Library().packFilesW(packed.data(), nullptr, src.data(), list.data(), 0), 0);
}

// A read-only archive lists as read-only: the mode is the file's own.
TEST_F(HostTest, AttributesAreTheArchivesOwnMode) {
  WriteFile(dir_ / "s.bin", RandomBytes(100, 74));
  ASSERT_EQ(kNarrow.pack(dir_ / "s.jov", dir_, "s.bin"), 0);
  for (const int mode : {0644, 0444, 0600}) {
    fs::permissions(dir_ / "s.jov", static_cast<fs::perms>(mode));
    ASSERT_EQ(Open(dir_ / "s.jov").second, 0);
    tHeaderData h;
    ASSERT_EQ(Read(h), 0);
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
  ASSERT_EQ(kNarrow.pack(dir_ / "a.jov", dir_, "s.bin"), 0);
  WriteText(dir_ / "old.jov", "an old archive");
  WriteText(dir_ / "old.bin", "an old file");
  // How many progress calls each operation makes, so the rows can stop it at
  // its first, middle and last one.
  gCalls = 0;
  gCallsUntilCancel = 1 << 30;
  Library().setProcessDataProc(reinterpret_cast<HANDLE>(~std::uintptr_t{0}), &CancelOnCall);
  ASSERT_EQ(kNarrow.pack(dir_ / "count.jov", dir_, "s.bin"), 0);
  const int packCalls = gCalls;
  fs::remove(dir_ / "count.jov");
  ASSERT_GE(packCalls, 6);

  struct Row {
    const char* what;
    int cancelAt;
    std::function<int()> call;
  };
  auto runOnArchive = [&](int op, const fs::path& target, bool wide) {
    int opened = 0;
    const HANDLE h = kNarrow.open(dir_ / "a.jov", opened);
    if (wide) {
      Library().setProcessDataProcW(h, &CancelOnCallW);
    } else {
      Library().setProcessDataProc(h, &CancelOnCall);
    }
    std::string name;
    std::uint64_t size = 0;
    int attr = 0;
    kNarrow.read(h, name, size, attr);
    const int r = kNarrow.process(h, op, target);
    Library().closeArchive(h);
    return r;
  };
  const std::vector<Row> rows = {
      {"pack, first call", 1, [&] { return kNarrow.pack(dir_ / "old.jov", dir_, "s.bin"); }},
      {"pack, a middle call", packCalls / 2, [&] { return kNarrow.pack(dir_ / "old.jov", dir_, "s.bin"); }},
      {"pack, last call", packCalls, [&] { return kNarrow.pack(dir_ / "old.jov", dir_, "s.bin"); }},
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
    EXPECT_EQ(ReadText(dir_ / "old.jov"), "an old archive") << row.what;
    EXPECT_EQ(ReadText(dir_ / "old.bin"), "an old file") << row.what;
  }
  Library().setProcessDataProc(reinterpret_cast<HANDLE>(~std::uintptr_t{0}), nullptr);
  EXPECT_TRUE(TempLeftovers().empty());
}

}  // namespace
}  // namespace jov::test
