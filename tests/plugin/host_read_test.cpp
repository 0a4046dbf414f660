// Listing, testing and extracting archives through the exports, as a host
// does, on archives assembled from a head, a header text and a payload.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include "platform/platform.h"
#include "tests/plugin/host.h"

namespace jov::test {
namespace {

using HostReadTest = HostTest;

TEST_F(HostReadTest, DescribesItself) {
  EXPECT_EQ(Library().getPackerCaps(), 241);
  ::testing::internal::CaptureStderr();
  Library().configurePacker(nullptr, nullptr);
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(shown.find("Information"), std::string::npos);
  EXPECT_NE(shown.find("JOVPACK-TC Non-standart Packer"), std::string::npos);
  EXPECT_NE(shown.find("Simply plugin for working with JOV archives"), std::string::npos);
  Library().setChangeVolProc(nullptr, nullptr);
}

struct BoxCall {
  std::string text, caption;
  long flags;
};
std::vector<BoxCall> gBoxCalls;
int WCX_API RecordBox(char* text, char* caption, long flags) {
  gBoxCalls.push_back({text, caption, flags});
  return 1;  // IDOK
}

// A Linux host hands over its message box through the extension interface;
// the plug-in's messages then reach the user there, not standard error.
TEST_F(HostReadTest, MessagesGoThroughTheHostsMessageBox) {
  auto info = std::make_unique<ExtensionStartupInfo>();
  const auto messageBoxEnd = static_cast<std::uint32_t>(offsetof(ExtensionStartupInfo, MessageBox) + sizeof(void*));
  struct Row {
    const char* what;
    std::uint32_t structSize;
    tExtensionMessageBoxProc box;
    bool throughHost;
  };
  const Row rows[] = {
      {"a whole record", sizeof(ExtensionStartupInfo), &RecordBox, true},
      {"a record that ends with MessageBox", messageBoxEnd, &RecordBox, true},
      {"a record too short to hold MessageBox", messageBoxEnd - 1, &RecordBox, false},
      {"a record without a size", 0, &RecordBox, false},
      {"a null MessageBox", sizeof(ExtensionStartupInfo), nullptr, false},
  };
  // A source another program holds without sharing: packing names it in the
  // "cannot open" message.
  const fs::path held = dir_ / "h\xC3\xA9ld.txt";
  WriteText(held, "in use");
  for (const Row& row : rows) {
    std::memset(info.get(), 0, sizeof *info);
    info->StructSize = row.structSize;
    info->MessageBox = row.box;
    Library().extensionInitialize(info.get());
    gBoxCalls.clear();
    ::testing::internal::CaptureStderr();
    Library().configurePacker(nullptr, nullptr);
    {
      FileLock lock(held, true);
      EXPECT_EQ(Pack(dir_ / "held.jov", dir_, held.filename().string()), Refused(E_EOPEN)) << row.what;
    }
    const std::string shown = ::testing::internal::GetCapturedStderr();
    if (row.throughHost) {
      EXPECT_EQ(shown, "") << row.what;
      ASSERT_EQ(gBoxCalls.size(), 2u) << row.what;
      EXPECT_EQ(gBoxCalls[0].text,
                "JOVPACK-TC Non-standart Packer\rSimply plugin for working with JOV archives\r"
                "(c) 2026 The JOV archiver team") << row.what;
      EXPECT_EQ(gBoxCalls[0].caption, "Information") << row.what;
      EXPECT_EQ(gBoxCalls[0].flags, 0x40) << row.what << ": MB_OK | MB_ICONINFORMATION";
      EXPECT_NE(gBoxCalls[1].text.find(held.string()), std::string::npos) << row.what << ": UTF-8 names";
    } else {
      EXPECT_TRUE(gBoxCalls.empty()) << row.what;
      EXPECT_NE(shown.find("JOVPACK-TC Non-standart Packer"), std::string::npos) << row.what;
      EXPECT_NE(shown.find(held.string()), std::string::npos) << row.what;
    }
    // Finalising forgets the box.
    Library().extensionFinalize(nullptr);
    gBoxCalls.clear();
    ::testing::internal::CaptureStderr();
    Library().configurePacker(nullptr, nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Information"), std::string::npos) << row.what;
    EXPECT_TRUE(gBoxCalls.empty()) << row.what;
  }
  Library().extensionInitialize(nullptr);  // no record at all: nothing to keep, no crash
  Library().extensionFinalize(nullptr);
}

TEST_F(HostReadTest, RecognisesArchivesByTheirFirstSevenBytes) {
  struct Row {
    const char* what;
    std::string content;
    bool archive;
    int opened;  // OpenArchive's result
  };
  const Row rows[] = {
      // Recognised, but the head is cut short: damaged, not another format.
      {"magic", "JOVPACK", true, E_BAD_ARCHIVE},
      {"magic and more", std::string("JOVPACK\0\0\0", 10), true, E_SUCCESS},
      {"lower case", "jovpack and more", false, E_UNKNOWN_FORMAT},
      {"six bytes", "JOVPAC", false, E_UNKNOWN_FORMAT},
      {"empty", "", false, E_UNKNOWN_FORMAT},
  };
  for (const Row& row : rows) {
    const fs::path path = dir_ / "candidate";
    WriteText(path, row.content);
    EXPECT_EQ(CanHandle(path), row.archive ? -1 : 0) << row.what;
    const auto [handle, result] = Open(path);
    EXPECT_EQ(handle != nullptr, row.opened == E_SUCCESS) << row.what;
    EXPECT_EQ(result, row.opened) << row.what;
    if (handle != nullptr) {
      EXPECT_EQ(Close(), E_SUCCESS);
    }
  }
  EXPECT_EQ(CanHandle(dir_ / "missing.jov"), 0);
}

TEST_F(HostReadTest, ListsTheOneEntryThenEndThenAgain) {
  const Bytes data = RandomBytes(1000, 1);
  const Bytes payload = Payload(data);
  const fs::path arc = MakeArchive(data);  // dated 0x5A8F6B2C
  const EnvGuard utc("TZ", kUtc);
  ASSERT_EQ(Open(arc, PK_OM_LIST).second, E_SUCCESS);
  tHeaderData h;
  h.Flags = 7;
  ASSERT_EQ(Read(h), E_SUCCESS);
  EXPECT_STREQ(h.FileName, "data.bin");
  EXPECT_EQ(h.PackSize, static_cast<int>(payload.size()));
  EXPECT_EQ(h.UnpSize, 1000);
  EXPECT_EQ(h.FileTime, 1744723524) << "2025-04-15 13:25:24 as a Unix time, as Linux hosts read it";
  struct stat info {};
  ASSERT_EQ(::stat(arc.c_str(), &info), 0);
  EXPECT_EQ(h.FileAttr, static_cast<int>(S_IFREG | (info.st_mode & 07777))) << "a Unix mode, as Linux hosts read it";
  EXPECT_EQ(h.FileCRC, 0) << "the stored CRC is not handed to the host";
  EXPECT_EQ(Read(h), E_END_ARCHIVE);
  EXPECT_EQ(Read(h), E_SUCCESS) << "reported again after the end";
  EXPECT_EQ(Close(), E_SUCCESS);
  EXPECT_EQ(Read(h), E_EOPEN) << "a closed handle reaches no archive";
}

// Long names are cut to the 255 bytes a file system here takes in one name,
// which every record's field holds, at a character boundary: never half of a
// UTF-8 sequence, never a high surrogate without its partner.
TEST_F(HostReadTest, LongNamesAreCutToTheFieldAtACharacterBoundary) {
  std::string cyrillic, emoji;
  for (int i = 0; i < 200; ++i) cyrillic += "\xD0\x96";      // 2 bytes, 1 unit each
  for (int i = 0; i < 600; ++i) emoji += "\xF0\x9F\x98\x80";  // 4 bytes, 2 units each
  struct Row {
    const char* what;
    std::string name;
    std::size_t narrowBytes;  // ReadHeader
    std::size_t wideUnits;    // ReadHeaderExW
  };
  const Row rows[] = {
      {"ASCII", std::string(300, 'n'), 255, 255},
      {"two-byte characters", cyrillic, 254, 127},
      {"surrogate pairs", emoji, 252, 126},
  };
  for (const Row& row : rows) {
    const fs::path arc = dir_ / "long.jov";
    WriteFile(arc, Archive("NAME=" + row.name + ",CSIZE=$000000001234", {}));
    ASSERT_EQ(Open(arc).second, E_SUCCESS);
    tHeaderData h;
    ASSERT_EQ(Read(h), E_SUCCESS);
    EXPECT_EQ(std::string(h.FileName), row.name.substr(0, row.narrowBytes)) << row.what;
    EXPECT_EQ(h.PackSize, 0x1234) << "the field after the name is intact";
    Close();
    const auto [wide, opened] = HostOpen(arc, PK_OM_LIST, Width::kWide);
    ASSERT_NE(wide, nullptr) << opened;
    auto record = std::make_unique<tHeaderDataExW>();
    ASSERT_EQ(HostRead(wide, *record), E_SUCCESS);
    const std::u16string listed = record->FileName;
    EXPECT_EQ(listed, Utf16(row.name).substr(0, row.wideUnits)) << row.what;
    EXPECT_EQ(Library().closeArchive(wide), E_SUCCESS);
  }
}

TEST_F(HostReadTest, HeaderTextVariants) {
  struct Row {
    const char* what;
    Bytes archive;
    const char* name;
    int packSize, unpSize, fileTime;
  };
  const Row rows[] = {
      {"lower-case keys", Archive("name=x.txt,size=$00000000000A,csize=12,date=$5A8F6B2C", {}), "x.txt", 12, 10, 1744723524},
      {"DATE -1: no date", Archive("NAME=x,DATE=-1", {}), "x", 0, 0, 0},
      {"DATE of 30 February", Archive("NAME=x,DATE=$525E0000", {}), "x", 0, 0, 0},
      {"DATE at hour 24", Archive("NAME=x,DATE=$5A8FC000", {}), "x", 0, 0, 0},
      {"DATE 29 February of a leap year", Archive("NAME=x,DATE=$585D0000", {}), "x", 0, 0, 1709164800},
      {"duplicate keys: the first counts", Archive("NAME=first,NAME=second,SIZE=5,SIZE=6", {}), "first", 0, 5, 0},
      {"no CSIZE, no DATE", Archive("NAME=y,SIZE=$000000000003", {}), "y", 0, 3, 0},
      {"header length 0: listed under the archive's name", Archive("", {}), "v", 0, 0, 0},
      {"unparsable numbers", Archive("NAME=z,SIZE=12x,CSIZE=$,DATE=0x", {}), "z", 0, 0, 0},
  };
  const EnvGuard utc("TZ", kUtc);
  for (const Row& row : rows) {
    const fs::path arc = dir_ / "v.jov";
    WriteFile(arc, row.archive);
    ASSERT_EQ(Open(arc).second, E_SUCCESS) << row.what;
    tHeaderData h;
    ASSERT_EQ(Read(h), E_SUCCESS) << row.what;
    EXPECT_STREQ(h.FileName, row.name) << row.what;
    EXPECT_EQ(h.PackSize, row.packSize) << row.what;
    EXPECT_EQ(h.UnpSize, row.unpSize) << row.what;
    EXPECT_EQ(h.FileTime, row.fileTime) << row.what;
    Close();
  }
}

// On POSIX FileTime is a Unix time in a 32-bit field, and an MS-DOS date runs
// to 2107: a later date shows as the field's last second in every record,
// never wrapped round to the 1900s. (Windows builds pass the MS-DOS date-time.)
TEST_F(HostReadTest, DatesPastTheFieldsLastSecondShowAsThatSecond) {
  struct Row {
    const char* what;
    const char* date;  // DATE, an MS-DOS date-time
    int fileTime;
  };
  const Row rows[] = {
      {"2038-01-19 03:14:06, the last even second below the end", "$0000743319C3", 2147483646},
      {"2038-01-19 03:14:08, the first second past it", "$0000743319C4", 2147483647},
      {"2040-01-01 00:00", "$000078210000", 2147483647},
      {"2107-12-31 23:59:58, the last MS-DOS date", "$0000FF9FBF7D", 2147483647},
  };
  const EnvGuard utc("TZ", kUtc);
  for (const Row& row : rows) {
    const fs::path arc = dir_ / "late.jov";
    WriteFile(arc, Archive(std::string("NAME=late,DATE=") + row.date, {}));
    ASSERT_EQ(Open(arc, PK_OM_LIST).second, E_SUCCESS) << row.what;
    tHeaderData narrow;
    ASSERT_EQ(Read(narrow), E_SUCCESS) << row.what;
    EXPECT_EQ(narrow.FileTime, row.fileTime) << row.what << ": ReadHeader";
    Close();
    for (const Width width : {Width::kNarrow, Width::kWide}) {
      const Opened opened = HostOpen(arc, PK_OM_LIST, width);
      ASSERT_NE(opened.handle, nullptr) << row.what;
      int fileTime = 0;
      if (width == Width::kWide) {
        auto h = std::make_unique<tHeaderDataExW>();
        ASSERT_EQ(HostRead(opened.handle, *h), E_SUCCESS) << row.what;
        fileTime = h->FileTime;
      } else {
        auto h = std::make_unique<tHeaderDataEx>();
        ASSERT_EQ(HostRead(opened.handle, *h), E_SUCCESS) << row.what;
        fileTime = h->FileTime;
      }
      EXPECT_EQ(fileTime, row.fileTime) << row.what << (width == Width::kWide ? ": ReadHeaderExW" : ": ReadHeaderEx");
      EXPECT_EQ(Library().closeArchive(opened.handle), E_SUCCESS) << row.what;
    }
  }
}

using ExtractTest = HostTest;

TEST_F(ExtractTest, TestsAndExtractsEveryCorpusFileAndEdgeSizes) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}}, {"one byte", {0x61}}, {"65536 bytes", RandomBytes(65536, 2)}, {"65537 bytes", RandomBytes(65537, 3)}};
  for (const std::string& name : CorpusNames()) inputs.emplace_back(fs::path(name).filename().string(), CorpusFile(name));
  for (const auto& [what, data] : inputs) {
    const fs::path arc = MakeArchive(data);
    EXPECT_EQ(OpenAndRun(arc, PK_TEST, nullptr, ""), Passed(E_SUCCESS)) << what;
    const fs::path out = dir_ / "out.bin";
    EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, nullptr, out.string()), Passed(E_SUCCESS)) << what;
    EXPECT_EQ(ReadFileBytes(out), data) << what;
    EXPECT_TRUE(TempLeftovers().empty()) << what;
  }
}

TEST_F(ExtractTest, SkipAndUnknownOperationsTouchNothing) {
  const fs::path arc = MakeArchive({1, 2, 3});
  for (const int op : {int{PK_SKIP}, 3, -1}) {
    EXPECT_EQ(OpenAndRun(arc, op, dir_.c_str(), "x.bin"), Passed(E_SUCCESS));
    EXPECT_FALSE(fs::exists(dir_ / "x.bin"));
  }
}

TEST_F(ExtractTest, TargetFromDestPathAndDestName) {
  const Bytes data = {9, 8, 7};
  const fs::path arc = MakeArchive(data);
  fs::create_directories(dir_ / "out");
  struct Row {
    const char* what;
    std::string destPath;  // "-" for none
    std::string destName;
    fs::path target;
  };
  const Row rows[] = {
      {"DestPath with DestName's directory part dropped", (dir_ / "out").string(), "sub/x.txt", dir_ / "out" / "x.txt"},
      {"DestPath ending with the separator", (dir_ / "out").string() + "/", "y.txt", dir_ / "out" / "y.txt"},
      {"no DestPath: DestName is the target", "-", (dir_ / "out" / "z.txt").string(), dir_ / "out" / "z.txt"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, row.destPath == "-" ? nullptr : row.destPath.c_str(), row.destName), Passed(E_SUCCESS)) << row.what;
    EXPECT_EQ(ReadFileBytes(row.target), data) << row.what;
  }
}

// Files named like temporary files belong to somebody: they stay.
TEST_F(ExtractTest, ReplacesReadOnlyTargetAndLeavesOtherFilesAlone) {
  const Bytes data = RandomBytes(5000, 4);
  const fs::path arc = MakeArchive(data);
  const fs::path out = dir_ / "out.bin";
  WriteText(out, "old content");
  MakeReadOnly(out);
  const fs::path other = LibraryTempDir() / "a.jov.tmp";
  WriteText(other, "a file of the user's");
  EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, nullptr, out.string()), Passed(E_SUCCESS));
  EXPECT_EQ(ReadFileBytes(out), data);
  EXPECT_EQ(ReadText(other), "a file of the user's");
  fs::remove(other);
  EXPECT_EQ(DirectoryNames(dir_), (std::set<std::string>{"a.jov", "out.bin"}));
}

TEST_F(ExtractTest, DamagedPayloadIsABadArchive) {
  const Bytes data = CorpusFile("canterbury/fields.c");
  const Bytes payload = Payload(data);
  Bytes archive = Archive(HeaderFor("f.c", data, payload), payload);
  archive[archive.size() - payload.size() / 2] ^= 0x10;
  const fs::path arc = dir_ / "bad.jov";
  WriteFile(arc, archive);
  EXPECT_EQ(OpenAndRun(arc, PK_TEST, nullptr, ""), Passed(E_BAD_ARCHIVE));
  WriteText(dir_ / "f.c", "old content");
  EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, nullptr, (dir_ / "f.c").string()), Passed(E_BAD_ARCHIVE));
  EXPECT_EQ(ReadText(dir_ / "f.c"), "old content") << "data that fails its check replaces nothing";
  EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, nullptr, (dir_ / "new.c").string()), Passed(E_BAD_ARCHIVE));
  EXPECT_FALSE(fs::exists(dir_ / "new.c"));
  EXPECT_EQ(DirectoryNames(dir_), (std::set<std::string>{"bad.jov", "f.c"}));
  EXPECT_TRUE(TempLeftovers().empty());

  // Bytes after the last block that do not form a block: the data is whole.
  Bytes trailing = Archive(HeaderFor("f.c", data, payload), payload);
  trailing.push_back(1);
  WriteFile(arc, trailing);
  EXPECT_EQ(OpenAndRun(arc, PK_TEST, nullptr, ""), Passed(E_SUCCESS));
}

// The entry handed to the caller's procedure: every byte in order, the check
// at the end, a refused write or a dead handle a clear code, and no file made.
struct Collected {
  Bytes bytes;
  int calls = 0;
  int refuseAfter = -1;  // calls taken before one is refused; -1: none
};
int WCX_API Collect(const void* data, int size, void* user) {
  auto& c = *static_cast<Collected*>(user);
  if (c.refuseAfter >= 0 && c.calls >= c.refuseAfter) return 0;
  ++c.calls;
  const auto* p = static_cast<const std::uint8_t*>(data);
  c.bytes.insert(c.bytes.end(), p, p + size);
  return 1;
}

TEST_F(ExtractTest, ProcessFileToProcHandsOverTheEntryAndChecksItAtTheEnd) {
  const Bytes data = RandomBytes(200000, 7);
  const Bytes payload = Payload(data);
  Bytes damaged = Archive(HeaderFor("d.bin", data, payload), payload);
  damaged[damaged.size() - 10] ^= 0x04;  // in the last block
  struct Row {
    const char* what;
    Bytes archive;
    int refuseAfter;
    int result;
    const Bytes* whole;  // what must have been handed over, all of it; null: a prefix of data
  };
  const Bytes none;
  const Row rows[] = {
      {"sound", Archive(HeaderFor("d.bin", data, payload), payload), -1, E_SUCCESS, &data},
      {"empty entry", Archive(HeaderFor("e.bin", none, Payload(none)), Payload(none)), -1, E_SUCCESS, &none},
      {"damaged last block", damaged, -1, E_BAD_ARCHIVE, nullptr},
      {"the first write refused", Archive(HeaderFor("d.bin", data, payload), payload), 0, E_EWRITE, &none},
      {"the second write refused", Archive(HeaderFor("d.bin", data, payload), payload), 1, E_EWRITE, nullptr},
  };
  for (const Row& row : rows) {
    const fs::path arc = dir_ / "s.jov";
    WriteFile(arc, row.archive);
    ASSERT_EQ(Open(arc).second, E_SUCCESS) << row.what;
    tHeaderData h;
    ASSERT_EQ(Read(h), E_SUCCESS) << row.what;
    Collected got;
    got.refuseAfter = row.refuseAfter;
    EXPECT_EQ(Library().processFileToProc(handle_, &Collect, &got), row.result) << row.what;
    if (row.whole != nullptr) {
      EXPECT_EQ(got.bytes, *row.whole) << row.what;
    } else {
      // Never more than the file; a refused write stops at a block the
      // caller took whole, and a damaged block may hand over what it decodes
      // to, the result telling that it was not the file.
      ASSERT_LE(got.bytes.size(), data.size()) << row.what;
      if (row.result == E_EWRITE) {
        EXPECT_EQ(got.bytes, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(got.bytes.size()))) << row.what;
      }
    }
    EXPECT_EQ(Close(), E_SUCCESS) << row.what;
    EXPECT_EQ(DirectoryNames(dir_), (std::set<std::string>{"s.jov"})) << row.what;
  }
  Collected unused;
  EXPECT_EQ(Library().processFileToProc(reinterpret_cast<HANDLE>(std::uintptr_t{0x1234}), &Collect, &unused), E_EOPEN);
  const fs::path arc = MakeArchive(data);
  ASSERT_EQ(Open(arc).second, E_SUCCESS);
  EXPECT_EQ(Library().processFileToProc(handle_, nullptr, nullptr), E_ECREATE);
  EXPECT_EQ(Close(), E_SUCCESS);
  EXPECT_EQ(unused.calls, 0);
}

// A head that does not fit its file (cut inside the head or the header text,
// a negative text length, one past the end) is damaged for listing as for
// test and extraction: opening it says so, and no step makes a file. A sound
// archive and the archive of an empty file, whose header text ends the file,
// still open, list and test.
TEST_F(ExtractTest, AHeadThatDoesNotFitItsFileIsABadArchiveForListingAndTestAlike) {
  const Bytes data = RandomBytes(100, 5);
  const Bytes payload = Payload(data);
  const Bytes sound = Archive(HeaderFor("x", data, payload), payload);
  const Bytes none;
  const Bytes emptyEntry = Archive(HeaderFor("e", none, none), none);
  const std::size_t textEnd = PayloadStart(sound);
  Bytes negative = sound;
  negative[9] = 0x80;  // the length reads as -32768 + its low byte
  Bytes pastTheEnd = sound;
  const std::size_t tooLong = sound.size() - kHeadBytes + 1;  // one byte more than the file holds after the head
  pastTheEnd[8] = static_cast<std::uint8_t>(tooLong);
  pastTheEnd[9] = static_cast<std::uint8_t>(tooLong >> 8);
  struct Row {
    const char* what;
    Bytes archive;
    int result;  // of OpenArchive, and of the test and extraction after it
  };
  const Row rows[] = {
      {"cut inside the head, after the magic", Bytes(sound.begin(), sound.begin() + 7), E_BAD_ARCHIVE},
      {"cut inside the head's length", Bytes(sound.begin(), sound.begin() + 9), E_BAD_ARCHIVE},
      {"cut inside the header text", Bytes(sound.begin(), sound.begin() + 30), E_BAD_ARCHIVE},
      {"cut one byte before the text's end", Bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(textEnd) - 1), E_BAD_ARCHIVE},
      {"negative header length", negative, E_BAD_ARCHIVE},
      {"header length past the end", pastTheEnd, E_BAD_ARCHIVE},
      {"sound", sound, E_SUCCESS},
      {"the archive of an empty file: the text ends the file", emptyEntry, E_SUCCESS},
  };
  for (const Row& row : rows) {
    const fs::path arc = dir_ / "broken.jov";
    WriteFile(arc, row.archive);
    const HostPass failed{row.result, kNotRun, kNotRun, kNotRun, kNotRun};
    const HostPass expected = row.result == E_SUCCESS ? Passed(E_SUCCESS) : failed;
    EXPECT_EQ(OpenAndRun(arc, PK_TEST, nullptr, ""), expected) << row.what;
    const fs::path out = dir_ / "never.bin";
    EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, nullptr, out.string()), expected) << row.what;
    EXPECT_EQ(fs::exists(out), row.result == E_SUCCESS) << row.what;
    fs::remove(out);
    for (const Width width : {Width::kNarrow, Width::kWide}) {
      const Opened opened = HostOpen(arc, PK_OM_LIST, width);
      EXPECT_EQ(opened.result, row.result) << row.what;
      EXPECT_EQ(opened.handle != nullptr, row.result == E_SUCCESS) << row.what;
      if (opened.handle != nullptr) {
        EXPECT_EQ(Library().closeArchive(opened.handle), E_SUCCESS) << row.what;
      }
    }
    EXPECT_TRUE(TempLeftovers().empty()) << row.what;
  }
}

// An archive cut after it was opened: ReadHeader, in every record, finds the
// head no longer fits and says the archive is damaged, as the test would.
TEST_F(ExtractTest, AnArchiveCutAfterItWasOpenedIsABadArchiveWhenItsHeaderIsRead) {
  const Bytes data = RandomBytes(100, 5);
  const Bytes payload = Payload(data);
  const Bytes sound = Archive(HeaderFor("x", data, payload), payload);
  const fs::path arc = dir_ / "cut.jov";
  for (const int record : {0, 1, 2}) {
    WriteFile(arc, sound);
    const Opened opened = HostOpen(arc, PK_OM_LIST, record == 2 ? Width::kWide : Width::kNarrow);
    ASSERT_EQ(opened.result, E_SUCCESS) << record;
    fs::resize_file(arc, 30);  // inside the header text
    int read = kNotRun;
    if (record == 0) {
      tHeaderData h;
      read = HostRead(opened.handle, h);
    } else if (record == 1) {
      auto h = std::make_unique<tHeaderDataEx>();
      read = HostRead(opened.handle, *h);
    } else {
      auto h = std::make_unique<tHeaderDataExW>();
      read = HostRead(opened.handle, *h);
    }
    EXPECT_EQ(read, E_BAD_ARCHIVE) << record;
    EXPECT_EQ(HostProcess(opened.handle, PK_TEST, nullptr, nullptr), E_BAD_ARCHIVE) << record;
    EXPECT_EQ(Library().closeArchive(opened.handle), E_SUCCESS) << record;
  }
}

TEST_F(ExtractTest, FileErrorsAreReportedNotSuccess) {
  const Bytes data = RandomBytes(3000, 6);
  const fs::path arc = MakeArchive(data);
  {
    ASSERT_EQ(Open(arc).second, E_SUCCESS);
    tHeaderData h;
    ASSERT_EQ(Read(h), E_SUCCESS);
    FileLock lock(arc, true);
    EXPECT_EQ(Process(PK_EXTRACT, nullptr, (dir_ / "o.bin").string()), E_EOPEN) << "archive locked";
    EXPECT_EQ(Read(h), E_END_ARCHIVE);
    EXPECT_EQ(Read(h), E_EOPEN) << "ReadHeader cannot open a locked archive";
    Close();
    EXPECT_EQ(Open(arc), std::make_pair(HANDLE{nullptr}, int{E_EOPEN})) << "locked, and still no other format";
    EXPECT_EQ(CanHandle(arc), 0);
  }
  {
    const fs::path out = dir_ / "held.bin";
    WriteText(out, "held by another program");
    FileLock lock(out, true);
    EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, nullptr, out.string()), Passed(E_ECREATE)) << "target locked";
    EXPECT_EQ(ReadText(out), "held by another program");
  }
  EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, nullptr, (dir_ / "no-such-dir" / "o.bin").string()), Passed(E_ECREATE));
  EXPECT_TRUE(TempLeftovers().empty());
}

std::vector<int> gSteps;
std::thread::id gStepThread;
int WCX_API RecordStep(char* name, int size) {
  EXPECT_NE(name, nullptr);
  EXPECT_STREQ(name, "data.bin") << "the entry's name, as it was listed";
  EXPECT_EQ(std::this_thread::get_id(), gStepThread) << "progress on the caller's thread";
  gSteps.push_back(size);
  return 1;
}

// A host measures the bar against the unpacked size it listed: the steps of
// a test or an extraction add up to exactly that, at most one per block,
// whatever the compressed size (run on one, two and the machine's threads).
TEST_F(ExtractTest, ProgressAddsUpToTheUnpackedSize) {
  struct Row {
    const char* what;
    Bytes data;
  };
  const Row rows[] = {
      {"empty", {}},
      {"one block", RandomBytes(1000, 31)},
      {"many blocks, compressible", PeriodicBytes(5 * 65536 + 123, 300, 32)},
      {"many blocks, incompressible", RandomBytes(3 * 65536 + 7, 33)},
  };
  gStepThread = std::this_thread::get_id();
  std::optional<ProgressCallback> record(std::in_place, &RecordStep);
  for (const Row& row : rows) {
    const fs::path arc = MakeArchive(row.data);
    const std::size_t blocks = (row.data.size() + 65535) / 65536;
    for (const int op : {PK_TEST, PK_EXTRACT}) {
      gSteps.clear();
      EXPECT_EQ(OpenAndRun(arc, op, nullptr, (dir_ / "out.bin").string()), Passed(E_SUCCESS)) << row.what << " op " << op;
      long long sum = 0;
      for (const int step : gSteps) {
        EXPECT_GE(step, 0) << row.what;
        sum += step;
      }
      EXPECT_EQ(sum, static_cast<long long>(row.data.size())) << row.what << " op " << op;
      EXPECT_LE(gSteps.size(), blocks) << row.what << " op " << op;
    }
  }

  record.reset();
  gSteps.clear();
  EXPECT_EQ(OpenAndRun(MakeArchive(RandomBytes(1000, 34)), PK_TEST, nullptr, ""), Passed(E_SUCCESS));
  EXPECT_TRUE(gSteps.empty());
}

TEST_F(ExtractTest, TwoExtractionsAfterOneReadHeader) {
  const Bytes data = RandomBytes(777, 7);
  const fs::path arc = MakeArchive(data);
  ASSERT_EQ(Open(arc).second, E_SUCCESS);
  tHeaderData h;
  ASSERT_EQ(Read(h), E_SUCCESS);
  EXPECT_EQ(Process(PK_EXTRACT, nullptr, (dir_ / "1.bin").string()), E_SUCCESS);
  EXPECT_EQ(Process(PK_EXTRACT, nullptr, (dir_ / "2.bin").string()), E_SUCCESS);
  EXPECT_EQ(ReadFileBytes(dir_ / "2.bin"), data);
  Close();
}

#if defined(__linux__)
// The opens of one file as the kernel reports them. Each open and each close
// is a notice of its own, so two opens in a row are never merged into one.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE), 0);
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // The opens since the last call.
  int Take() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) != 0) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  }

 private:
  int fd_;
};

// An open archive is a path: each host call opens the file for itself, and
// once, whatever it reads of it (head, header text, the length for the sizes,
// the payload), and so does the replace check of packing.
TEST_F(ExtractTest, EachHostCallOpensTheArchiveOnce) {
  const Bytes data = RandomBytes(3000, 9);
  const fs::path arc = MakeArchive(data);
  WriteFile(dir_ / "data.bin", data);
  OpenCounter opens(arc);
  tHeaderDataEx header;
  struct Step {
    const char* what;
    std::function<int()> call;
    int result;
    int opens;
  };
  const Step steps[] = {
      {"CanYouHandleThisFile", [&] { return CanHandle(arc); }, -1, 1},
      {"OpenArchive", [&] { return Open(arc).second; }, E_SUCCESS, 1},
      {"ReadHeaderEx", [&] { return HostRead(handle_, header); }, E_SUCCESS, 1},
      {"ProcessFile, PK_TEST", [&] { return Process(PK_TEST, nullptr, ""); }, E_SUCCESS, 1},
      {"ProcessFile, PK_EXTRACT", [&] { return Process(PK_EXTRACT, nullptr, (dir_ / "out.bin").string()); }, E_SUCCESS,
       1},
      // Besides, the rename over the old archive opens it for its lock.
      {"PackFiles over the archive of the same file", [&] { return Pack(arc, dir_, "data.bin"); }, E_SUCCESS, 2},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.call(), step.result) << step.what;
    EXPECT_EQ(opens.Take(), step.opens) << step.what;
  }
  EXPECT_EQ(Close(), E_SUCCESS);
}
#endif

// One changed bit anywhere in the head or the header text of a real archive:
// whatever it hits (the length field, a key, a digit, a separator), a test or
// an extraction succeeds only when the data comes out exactly as it went in,
// and a failed extraction leaves the old target and no other file.
TEST_F(ExtractTest, NoSingleBitFlipInTheHeaderPassesForSuccess) {
  const Bytes data = PeriodicBytes(20000, 300, 8);  // one block: no worker threads to start 8000 times
  WriteFile(dir_ / "d.bin", data);
  ASSERT_EQ(Pack(dir_ / "sound.jov", dir_, "d.bin"), E_SUCCESS);
  const Bytes sound = ReadFileBytes(dir_ / "sound.jov");
  const std::size_t headerBytes = PayloadStart(sound);
  const fs::path arc = dir_ / "flipped.jov";
  const fs::path target = dir_ / "target.bin";
  const std::set<std::string> names = {"d.bin", "flipped.jov", "sound.jov", "target.bin"};
  int successes = 0;
  for (std::size_t bit = 0; bit < headerBytes * 8; ++bit) {
    Bytes flipped = sound;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    WriteFile(arc, flipped);
    WriteText(target, "old content");
    if (Open(arc).second != E_SUCCESS) continue;  // the magic itself was hit
    tHeaderData h;
    EXPECT_EQ(Read(h), E_SUCCESS) << "bit " << bit << ": a damaged entry is still listed";
    const int tested = Process(PK_TEST, nullptr, "");
    const int extracted = Process(PK_EXTRACT, nullptr, target.string());
    Close();
    const std::string where = "bit " + std::to_string(bit) + " of byte " + std::to_string(bit / 8);
    if (tested == E_SUCCESS) {
      EXPECT_EQ(extracted, E_SUCCESS) << where << ": a test that passes promises a good extraction";
    }
    if (extracted == E_SUCCESS) {
      ++successes;
      EXPECT_EQ(ReadFileBytes(target), data) << where;
    } else {
      EXPECT_EQ(ReadText(target), "old content") << where;
    }
    EXPECT_EQ(DirectoryNames(dir_), names) << where;
  }
  EXPECT_GT(successes, 0) << "flips in the comment or a name do no harm";
  EXPECT_TRUE(TempLeftovers().empty());
}

// A header text that cannot be checked is damage, never an empty success:
// without CRC and SIZE an empty result would match the zeros they read as.
TEST_F(ExtractTest, HeaderTextWithoutANumericCrcAndSizeIsDamaged) {
  const Bytes data = RandomBytes(500, 9);
  const Bytes payload = Payload(data);
  const std::string crc = "CRC=" + Hex12(Crc(data)), size = "SIZE=" + Hex12(500);
  struct Row {
    const char* what;
    std::string text;
    int code;
  };
  const Row rows[] = {
      {"both present", "NAME=x," + crc + "," + size, E_SUCCESS},
      {"decimal numbers", "NAME=x,CRC=" + std::to_string(Crc(data)) + ",SIZE=500", E_SUCCESS},
      {"no CRC", "NAME=x," + size, E_BAD_ARCHIVE},
      {"no SIZE", "NAME=x," + crc, E_BAD_ARCHIVE},
      {"neither", "NAME=x", E_BAD_ARCHIVE},
      {"CRC not a number", "NAME=x,CRC=$12G4," + size, E_BAD_ARCHIVE},
      {"SIZE with trailing text", "NAME=x," + crc + ",SIZE=500x", E_BAD_ARCHIVE},
      {"empty SIZE", "NAME=x," + crc + ",SIZE=", E_BAD_ARCHIVE},
  };
  for (const Row& row : rows) {
    const fs::path arc = dir_ / "c.jov";
    WriteFile(arc, Archive(row.text, payload));
    const fs::path out = dir_ / "out.bin";
    EXPECT_EQ(OpenAndRun(arc, PK_TEST, nullptr, ""), Passed(row.code)) << row.what;
    EXPECT_EQ(OpenAndRun(arc, PK_EXTRACT, nullptr, out.string()), Passed(row.code)) << row.what;
    EXPECT_EQ(fs::exists(out), row.code == E_SUCCESS) << row.what;
    fs::remove(out);
  }
}

TEST(LibraryExportsTest, ExactlyTheInterfaceFunctions) {
  const std::string command = "nm -D --defined-only " + std::string(JOV_PLUGIN_PATH) + " | awk '$2 ~ /^[TW]$/ {print $3}' | sort";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string names;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) names += line;
  ::pclose(pipe);
  EXPECT_EQ(names, JOV_EXPECTED_EXPORTS);
}

}  // namespace
}  // namespace jov::test
