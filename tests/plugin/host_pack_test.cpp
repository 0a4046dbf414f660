// Packing through the exports, as a host does: PackFiles and in-memory
// packing, checked on the archives they leave on disk.
#include <cstdlib>
#include <set>

#include "tests/plugin/host.h"

namespace jov::test {
namespace {

class PackTest : public HostTest {
 protected:
  // Lists, tests and extracts the archive; returns the extracted bytes.
  Bytes Unpack(const fs::path& archive, tHeaderData& header) {
    EXPECT_EQ(OpenAndRun(archive, PK_TEST), Passed(E_SUCCESS));
    const fs::path out = dir_ / "unpacked.bin";
    EXPECT_EQ(OpenAndRun(archive, PK_EXTRACT, nullptr, out.string(), &header), Passed(E_SUCCESS));
    Bytes data = ReadFileBytes(out);
    fs::remove(out);
    return data;
  }
};

TEST_F(PackTest, PacksEveryCorpusFileAndEdgeSizes) {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}}, {"one", {0x61}}, {"b65536", RandomBytes(65536, 1)}, {"b65537", RandomBytes(65537, 2)}};
  for (const std::string& name : CorpusNames()) inputs.emplace_back(fs::path(name).filename().string(), CorpusFile(name));
  for (const auto& [name, data] : inputs) {
    WriteFile(dir_ / name, data);
    const fs::path archive = dir_ / "out.jov";
    fs::remove(archive);  // it holds the last file: packing another refuses to replace it
    ASSERT_EQ(Pack(archive, dir_, name), E_SUCCESS) << name;
    for (const std::string& left : DirectoryNames(dir_)) {
      EXPECT_NE(left.rfind("out.jov.", 0), 0u) << name << ": a temporary file is left: " << left;
    }
    tHeaderData header;
    EXPECT_EQ(Unpack(archive, header), data) << name;
    EXPECT_STREQ(header.FileName, name.c_str());
    EXPECT_EQ(header.UnpSize, static_cast<int>(data.size()));
    const Bytes packed = ReadFileBytes(archive);
    EXPECT_EQ(header.PackSize, static_cast<int>(packed.size() - PayloadStart(packed)));
    EXPECT_TRUE(TempLeftovers().empty()) << name;
  }
}

TEST_F(PackTest, HeaderTextBytesAreExact) {
  const EnvGuard utc("TZ", kUtc);
  fs::create_directories(dir_ / "src");
  const fs::path source = dir_ / "src" / "a.txt";
  WriteText(source, "hello");
  SetMtime(source, 1614834368);  // 2021-03-04 05:06:08 UTC
  const fs::path archive = dir_ / "a.jov";
  ASSERT_EQ(Pack(archive, dir_ / "src", "a.txt"), E_SUCCESS);
  const Bytes bytes = ReadFileBytes(archive);
  const std::string text(bytes.begin() + kHeadBytes, bytes.begin() + static_cast<std::ptrdiff_t>(PayloadStart(bytes)));
  const std::size_t payload = bytes.size() - PayloadStart(bytes);
  const std::string comment =
      "\r\nJOV archive, one file inside.\r\nPacked by the jovpacktc plug-in,\r\nLZ77 coder, level 10, 64 KiB blocks."
      "\r\nThe CRC-32 of the data is checked\r\non each test and extraction.\r\nOpen it with the jovpacktc plug-in"
      "\r\nor the JOV console program.\r\nKeep spare copies.\r\n";
  const std::string expected = "\"CMT=" + comment + "\",URL=https://jov-archiver.example.org/,ORIG=" + source.string() +
                               ",NAME=a.txt,CRC=$00003610A686,DATE=$0000526428C4,SIZE=$000000000005,CSIZE=" +
                               Hex12(static_cast<std::uint32_t>(payload));
  EXPECT_EQ(text, expected);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string("JOVPACK\0", 8));
  EXPECT_EQ(Bytes(bytes.end() - static_cast<std::ptrdiff_t>(payload), bytes.end()), Payload(Bytes{'h', 'e', 'l', 'l', 'o'}));

  SetMtime(source, 283996800 - 86400);  // 1978-12-31: before any DOS date, so the first one
  ASSERT_EQ(Pack(archive, dir_ / "src", "a.txt"), E_SUCCESS);
  EXPECT_NE(ReadText(archive).find(",DATE=$000000210000,"), std::string::npos);
  tHeaderData header;
  ASSERT_EQ(Open(archive).second, E_SUCCESS);
  ASSERT_EQ(Read(header), E_SUCCESS);
  EXPECT_EQ(header.FileTime, 315532800) << "1980-01-01 00:00:00";
  Close();
}

// DATE holds nothing before 1980-01-01 00:00:00 local time: an older source
// is stored, listed and extracted as that first time, which still says "old",
// where no date would list as 1970 and extract as today. Both sides of it,
// in a zone where it is 1979 still in UTC.
TEST_F(PackTest, SourcesFromBefore1980AreDatedTheFirstDosTime) {
  const EnvGuard zone("TZ", "XYZ-3");
  constexpr std::time_t kFirst = 315532800 - 3 * 3600;  // 1980-01-01 00:00:00 there
  struct Row {
    std::time_t mtime;
    std::uint32_t stored;  // DATE
    std::time_t listed;    // FileTime, and the extracted file's date
  };
  const Row rows[] = {
      {kFirst - 1, 0x00210000, kFirst},  // 1979-12-31 23:59:59 there
      {kFirst, 0x00210000, kFirst},
      {kFirst + 2, 0x00210001, kFirst + 2},
      {0, 0x00210000, kFirst},              // 1970
      {-86400 * 365, 0x00210000, kFirst},  // 1969, a negative time
  };
  const fs::path source = dir_ / "old.txt";
  const fs::path archive = dir_ / "old.jov";
  const fs::path out = dir_ / "out.txt";
  WriteText(source, "an old file");
  for (const Row& row : rows) {
    SetMtime(source, row.mtime);
    ASSERT_EQ(Pack(archive, dir_, "old.txt"), E_SUCCESS) << row.mtime;
    EXPECT_NE(ReadText(archive).find(",DATE=" + Hex12(row.stored) + ","), std::string::npos) << row.mtime;
    tHeaderData header;
    EXPECT_EQ(OpenAndRun(archive, PK_EXTRACT, nullptr, out.string(), &header), Passed(E_SUCCESS)) << row.mtime;
    EXPECT_EQ(header.FileTime, row.listed) << row.mtime;
    struct stat extracted {};
    ASSERT_EQ(::stat(out.c_str(), &extracted), 0);
    EXPECT_EQ(extracted.st_mtime, row.listed) << row.mtime;
    fs::remove(out);
  }
}

// The archive is dated as its source, as gzip, xz and zstd date theirs, to
// the nanosecond: a new archive, one that replaces the archive of the same
// file, a move, and a source older than any MS-DOS date (DATE then holds the
// first one, the archive file the true time).
TEST_F(PackTest, ArchiveBearsItsSourcesModificationTime) {
  struct Row {
    const char* what;
    struct timespec mtime;
    int flags;
  };
  const Row rows[] = {
      {"2001-02-03 04:05:06.5 UTC", {981173106, 500000000}, 0},
      {"over the archive of the same file", {981173106 + 3600, 123456789}, 0},
      {"moved", {981173106, 7}, PK_PACK_MOVE_FILES},
      {"1975", {157766400 + 12345, 0}, PK_PACK_SAVE_PATHS},
  };
  const fs::path source = dir_ / "dated.txt";
  const fs::path archive = dir_ / "dated.jov";
  for (const Row& row : rows) {
    WriteText(source, "a dated file");
    const struct timespec times[2] = {row.mtime, row.mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    ASSERT_EQ(Pack(archive, dir_, "dated.txt", row.flags), E_SUCCESS) << row.what;
    struct stat info {};
    ASSERT_EQ(::stat(archive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, row.mtime.tv_sec) << row.what;
    EXPECT_EQ(info.st_mtim.tv_nsec, row.mtime.tv_nsec) << row.what;
    EXPECT_EQ(fs::exists(source), (row.flags & PK_PACK_MOVE_FILES) == 0) << row.what;
  }
}

// The host shows the name each progress step carries in its dialog, over
// what it showed there before: the source's path while packing (as the host
// named it), the entry's name while testing and extracting, the host's own
// name for an in-memory job; never empty, in the width of the callback set.
std::vector<std::string> gProgressNames;
int WCX_API RecordName(char* name, int) {
  gProgressNames.emplace_back(name);
  return 1;
}
int WCX_API RecordNameW(WCHAR* name, int) {
  gProgressNames.push_back(Utf8(std::u16string(name)));
  return 1;
}

TEST_F(PackTest, ProgressCarriesTheNameOfTheFile) {
  const std::string name = "na\xC3\xAFve \xE2\x98\x83.txt";  // beyond ASCII in both widths
  const Bytes data = RandomBytes(3 * 65536 + 5, 41);
  WriteFile(dir_ / name, data);
  const fs::path archive = dir_ / "names.jov";
  // Every step carries expected, and there was at least one.
  const auto expectNames = [](const std::string& expected, const std::string& what) {
    EXPECT_FALSE(gProgressNames.empty()) << what;
    for (const std::string& got : gProgressNames) EXPECT_EQ(got, expected) << what;
    gProgressNames.clear();
  };
  for (const Width width : {Width::kNarrow, Width::kWide}) {
    const std::string side = width == Width::kWide ? "W: " : "ANSI: ";
    if (width == Width::kWide) {
      Library().setProcessDataProcW(nullptr, &RecordNameW);
    } else {
      Library().setProcessDataProc(nullptr, &RecordName);
    }
    gProgressNames.clear();
    ASSERT_EQ(Pack(archive, dir_, name, 0, width), E_SUCCESS);
    expectNames((dir_ / name).string(), side + "pack");
    for (const int op : {PK_TEST, PK_EXTRACT}) {
      EXPECT_EQ(OpenAndRun(archive, op, nullptr, (dir_ / "out.bin").string()), Passed(E_SUCCESS));
      expectNames(name, side + "op " + std::to_string(op));
    }
    Library().setProcessDataProc(nullptr, nullptr);
    MemPackWay way;
    if (width == Width::kWide) {
      way.progressW = &RecordNameW;
    } else {
      way.progress = &RecordName;
    }
    way.width = width;
    EXPECT_EQ(MemPack("backup.jov", data, way).codes, WentWell());
    expectNames("backup.jov", side + "in-memory job");
    fs::remove(archive);
  }
}

// Linux hosts read FileTime as a Unix time. Packed and listed in one zone,
// every header record shows the source's modification time, to the two
// seconds an MS-DOS date-time can tell apart, summer and winter alike.
TEST_F(PackTest, FileTimeIsTheSourceModificationTimeInEveryRecord) {
  struct Row {
    const char* zone;
    std::time_t mtime;
  };
  const Row rows[] = {
      {"UTC0", 1773489600},                        // 2026-03-14 12:00:00 UTC
      {"UTC0", 1614834369},                        // an odd second
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1773489600},  // winter time, an hour east
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1751371205},  // 2025-07-01, summer time
      {"EST5EDT,M3.2.0,M11.1.0", 1767225599},      // 2025-12-31 23:59:59 UTC: 18:59:58 there, the last even second
  };
  const fs::path source = dir_ / "dated.txt";
  const fs::path archive = dir_ / "dated.jov";
  WriteText(source, "a file with a date");
  for (const Row& row : rows) {
    const EnvGuard zone("TZ", row.zone);
    SetMtime(source, row.mtime);
    ASSERT_EQ(Pack(archive, dir_, "dated.txt"), E_SUCCESS) << row.zone << " " << row.mtime;
    int times[3] = {};
    ASSERT_EQ(Open(archive).second, E_SUCCESS);
    tHeaderData plain;
    ASSERT_EQ(Read(plain), E_SUCCESS);
    times[0] = plain.FileTime;
    Close();
    ASSERT_EQ(Open(archive).second, E_SUCCESS);
    auto ex = std::make_unique<tHeaderDataEx>();
    ASSERT_EQ(HostRead(handle_, *ex), E_SUCCESS);
    times[1] = ex->FileTime;
    Close();
    ASSERT_EQ(Open(archive).second, E_SUCCESS);
    auto wide = std::make_unique<tHeaderDataExW>();
    ASSERT_EQ(HostRead(handle_, *wide), E_SUCCESS);
    times[2] = wide->FileTime;
    Close();
    for (const int time : times) {
      EXPECT_LT(std::abs(row.mtime - time), 2) << row.zone << " " << row.mtime << ": got " << time;
    }
  }
}

TEST_F(PackTest, EmptySourceGivesHeadAndTextOnly) {
  WriteText(dir_ / "e", "");
  ASSERT_EQ(Pack(dir_ / "e.jov", dir_, "e"), E_SUCCESS);
  const std::string text = ReadText(dir_ / "e.jov");
  EXPECT_NE(text.find(",CRC=$000000000000,"), std::string::npos);
  EXPECT_NE(text.find(",SIZE=$000000000000,CSIZE=$000000000000"), std::string::npos);
  EXPECT_EQ(text.size(), PayloadStart(ReadFileBytes(dir_ / "e.jov")));
}

// The payload is the block stream of the source, whatever threads the
// library packs with, and packing again over a longer archive leaves nothing
// of the old one behind.
TEST_F(PackTest, PackingAgainReplacesTheWholeArchive) {
  const Bytes longer = CorpusFile("canterbury/alice29.txt");
  const Bytes shorter(longer.begin(), longer.begin() + 70000);
  for (const Bytes* data : {&longer, &shorter}) {
    WriteFile(dir_ / "s.txt", *data);
    ASSERT_EQ(Pack(dir_ / "x.jov", dir_, "s.txt"), E_SUCCESS);
    const Bytes archive = ReadFileBytes(dir_ / "x.jov");
    const Bytes payload = Payload(*data);
    ASSERT_EQ(archive.size(), PayloadStart(archive) + payload.size()) << data->size();
    EXPECT_EQ(Bytes(archive.begin() + static_cast<std::ptrdiff_t>(PayloadStart(archive)), archive.end()), payload)
        << data->size();
  }
}

// A file named like a temporary file is somebody's file: it stays.
TEST_F(PackTest, ReplacesReadOnlyArchiveAndLeavesOtherFilesAlone) {
  const Bytes data = RandomBytes(10000, 3);
  WriteFile(dir_ / "s.bin", data);
  MakeArchive(Bytes{'o', 'l', 'd'}, "x.jov", "s.bin");
  MakeReadOnly(dir_ / "x.jov");
  WriteText(dir_ / "x.jov.tmp", "a file of the user's");
  MakeReadOnly(dir_ / "x.jov.tmp");
  ASSERT_EQ(Pack(dir_ / "x.jov", dir_, "s.bin"), E_SUCCESS);
  EXPECT_EQ(ReadText(dir_ / "x.jov.tmp"), "a file of the user's");
  EXPECT_TRUE(IsReadOnly(dir_ / "x.jov.tmp"));
  EXPECT_EQ(DirectoryNames(dir_), (std::set<std::string>{"s.bin", "x.jov", "x.jov.tmp"}));
  tHeaderData header;
  EXPECT_EQ(Unpack(dir_ / "x.jov", header), data);
}

TEST_F(PackTest, AddListCases) {
  WriteText(dir_ / "first.txt", "first");
  WriteText(dir_ / "second.txt", "second");
  fs::create_directories(dir_ / "sub");
  struct Row {
    const char* what;
    std::string list;
    int result;
  };
  const Row rows[] = {
      {"one name", AddList({"first.txt"}), E_SUCCESS},
      {"two names: an archive holds one file", AddList({"first.txt", "second.txt"}), Refused(E_TOO_MANY_FILES)},
      {"a directory", AddList({"sub/"}), E_NO_FILES},
      {"a directory without its slash", AddList({"sub"}), E_NO_FILES},
      {"a list that begins with a zero byte", std::string(2, '\0'), E_NO_FILES},
      {"a missing file", AddList({"missing.txt"}), E_NO_FILES},
  };
  for (const Row& row : rows) {
    const fs::path archive = dir_ / "l.jov";
    fs::remove(archive);
    EXPECT_EQ(PackList(archive, dir_, row.list), row.result) << row.what;
    EXPECT_EQ(fs::exists(archive), row.result == E_SUCCESS) << row.what;
    if (row.result == E_SUCCESS) {
      tHeaderData header;
      EXPECT_EQ(Unpack(archive, header), (Bytes{'f', 'i', 'r', 's', 't'})) << row.what;
    }
  }
}

TEST_F(PackTest, RelativeArchivePathAndSourceFromSrcPath) {
  fs::create_directories(dir_ / "cwd");
  WriteText(dir_ / "in.txt", "relative");
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "cwd");
  const int result = Pack("rel.jov", dir_, "in.txt");
  fs::current_path(before);
  ASSERT_EQ(result, E_SUCCESS);
  EXPECT_TRUE(fs::exists(dir_ / "cwd" / "rel.jov"));
  EXPECT_NE(ReadText(dir_ / "cwd" / "rel.jov").find("ORIG=" + (dir_ / "in.txt").string()), std::string::npos);
}

// Each refusal PackFiles explains in its own box ends the call with
// E_EABORTED, the code with which hosts stop without a message of their own
// (they would add a bare "Function not supported!" to the box), and
// GetLastRefusal names its cause; a failure shown in no box keeps its code
// and names no refusal, and so does a cancel. A move keeps its source in
// every one of them.
int WCX_API CancelEveryStep(char*, int) { return 0; }

TEST_F(PackTest, ARefusalShownInABoxEndsAsACancelWithItsCause) {
  const fs::path src = dir_ / "src";
  fs::create_directories(src);
  const Bytes data = RandomBytes(200000, 41);
  WriteText(src / "other.txt", "another file");
  ASSERT_EQ(Pack(dir_ / "other.jov", src, "other.txt"), E_SUCCESS);
  WriteText(dir_ / "notes.jov", "not an archive");
  WriteText(dir_ / "held.jov", "an archive another program holds");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.jov").c_str(), 0600), 0);
  struct Row {
    const char* what;
    const char* archive;
    std::string list;
    std::function<int()> around;  // runs the pack with what the row sets up
    int result;                   // PackFiles' own code
    int refusal;                  // GetLastRefusal right after
    bool boxed;                   // one box shown, else none
    bool archived;                // the archive was made
  };
  std::function<int()> pack;
  const auto plain = [&] { return pack(); };
  const Row rows[] = {
      {"two names", "s.jov", AddList({"s.bin", "other.txt"}), plain, E_EABORTED, E_TOO_MANY_FILES, true, false},
      {"another file's archive", "other.jov", AddList({"s.bin"}), plain, E_EABORTED, E_NOT_SUPPORTED, true, false},
      {"a file that is no archive", "notes.jov", AddList({"s.bin"}), plain, E_EABORTED, E_UNKNOWN_FORMAT, true, false},
      {"an archive another program holds", "held.jov", AddList({"s.bin"}),
       [&] {
         FileLock lock(dir_ / "held.jov", true);
         return pack();
       },
       E_EABORTED, E_EOPEN, true, false},
      {"a source another program holds", "s.jov", AddList({"s.bin"}),
       [&] {
         FileLock lock(src / "s.bin", true);
         return pack();
       },
       E_EABORTED, E_EOPEN, true, false},
      {"a source that must stay after its archive is made", "s.jov", AddList({"s.bin"}),
       [&] {
         FileLock lock(src / "s.bin", false);  // shared: packed, but never deleted
         return pack();
       },
       E_EABORTED, E_ECLOSE, true, true},
      // No box: the host's own message is the only one.
      {"a missing source", "s.jov", AddList({"missing.bin"}), plain, E_NO_FILES, 0, false, false},
      {"a FIFO at the archive's name", "fifo.jov", AddList({"s.bin"}), plain, E_ECREATE, 0, false, false},
      {"the host cancels", "s.jov", AddList({"s.bin"}),
       [&] {
         const ProgressCallback cancel(&CancelEveryStep);
         return pack();
       },
       E_EABORTED, 0, false, false},
  };
  RecordedBoxes boxes;
  for (const Width width : {Width::kNarrow, Width::kWide}) {
    for (const Row& row : rows) {
      WriteFile(src / "s.bin", data);
      const fs::path archive = dir_ / row.archive;
      const bool existed = fs::exists(archive);
      const Bytes before = existed && !fs::is_fifo(archive) ? ReadFileBytes(archive) : Bytes();
      pack = [&] {
        if (width == Width::kWide) {
          std::u16string packed = Utf16(archive.string()), from = Utf16(src.string()), list = Utf16(row.list);
          return Library().packFilesW(packed.data(), nullptr, from.data(), list.data(), PK_PACK_MOVE_FILES);
        }
        std::string packed = archive.string(), from = src.string(), list = row.list;
        return Library().packFiles(packed.data(), nullptr, from.data(), list.data(), PK_PACK_MOVE_FILES);
      };
      EXPECT_EQ(row.around(), row.result) << row.what;
      EXPECT_EQ(Library().getLastRefusal(), row.refusal) << row.what;
      EXPECT_EQ(boxes.Take().size(), row.boxed ? 1u : 0u) << row.what;
      EXPECT_EQ(ReadFileBytes(src / "s.bin"), data) << row.what << ": the move kept its source";
      if (row.archived) {
        tHeaderData header;
        EXPECT_EQ(Unpack(archive, header), data) << row.what;
        fs::remove(archive);
      } else if (!existed) {
        EXPECT_FALSE(fs::exists(archive)) << row.what;
      } else if (!fs::is_fifo(archive)) {
        EXPECT_EQ(ReadFileBytes(archive), before) << row.what;
      }
      // The next call starts without the refusal.
      EXPECT_EQ(Library().getPackerCaps(), 241);
      EXPECT_EQ(Library().getLastRefusal(), 0) << row.what;
    }
  }
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(PackTest, LockedSourceFailsAndKeepsTheOldArchive) {
  WriteText(dir_ / "s.txt", "source");
  WriteText(dir_ / "x.jov", "an old archive");
  FileLock lock(dir_ / "s.txt", true);
  EXPECT_EQ(Pack(dir_ / "x.jov", dir_, "s.txt"), Refused(E_EOPEN));
  EXPECT_EQ(ReadText(dir_ / "x.jov"), "an old archive");
  EXPECT_FALSE(fs::exists(dir_ / "x.jov.tmp"));
}

TEST_F(PackTest, NamesWithSpacesCommasQuotesAndRawBytes) {
  struct Row {
    std::string name;
    std::string listed;  // a '"' is no character of a Windows name
  };
  const Row rows[] = {{"my file.txt", "my file.txt"},
                      {"a,b.txt", "a,b.txt"},
                      {"say \"hi\".txt", "say _hi_.txt"},
                      {"raw\xff\xfe name.bin", "raw\xff\xfe name.bin"}};
  for (const Row& row : rows) {
    const std::string& name = row.name;
    const Bytes data = RandomBytes(300, static_cast<std::uint32_t>(name.size()));
    WriteFile(dir_ / name, data);
    fs::remove(dir_ / "n.jov");  // the last row's archive: another file's
    ASSERT_EQ(Pack(dir_ / "n.jov", dir_, name), E_SUCCESS) << name;
    tHeaderData header;
    EXPECT_EQ(Unpack(dir_ / "n.jov", header), data) << name;
    EXPECT_EQ(std::string(header.FileName), row.listed);
    // Extract under the listed name, as a host does.
    ASSERT_EQ(Open(dir_ / "n.jov").second, E_SUCCESS);
    ASSERT_EQ(Read(header), E_SUCCESS);
    fs::create_directories(dir_ / "out");
    EXPECT_EQ(Process(PK_EXTRACT, (dir_ / "out").c_str(), header.FileName), E_SUCCESS);
    Close();
    EXPECT_EQ(ReadFileBytes(dir_ / "out" / row.listed), data) << name;
  }
}

// Modes of the files whose names begin with prefix in dir, seen while a call
// runs (from its progress callback).
fs::path gWatchedDir;
std::set<int> gTemporaryModes;
int WCX_API RecordTemporaryModes(char*, int) {
  for (const auto& entry : fs::directory_iterator(gWatchedDir)) {
    if (entry.path().extension() == ".tmp") gTemporaryModes.insert(static_cast<int>(entry.status().permissions()));
  }
  return 1;
}

// What a file was stays what it is: the archive gets its source's mode (as
// root also owner and group), written through a temporary file nobody else
// can read; the extracted file gets the archive's mode and owner and the
// stored date (local time, 2-second precision) whenever DATE is a date.
// The archive, beside its source, also keeps the source's owner and group
// (as root); the extracted file is the caller's (see SafetyTest's owners).
TEST_F(PackTest, ModesAndDatesSurvivePackAndUnpack) {
  const EnvGuard zone("TZ", "XYZ-3");  // three hours east of UTC, no daylight saving
  const bool root = ::geteuid() == 0;
  constexpr std::time_t kWhen = 1614834368;  // 2021-03-04 05:06:08 UTC
  struct Row {
    int mode;
    std::time_t mtime;
    std::time_t extracted;  // the extracted file's date; 0 when DATE holds no date
  };
  std::vector<Row> rows = {{0600, kWhen, kWhen}, {0640, kWhen + 1, kWhen}, {0755, kWhen, kWhen}, {0444, kWhen, kWhen},
                           {0644, 315000000, 315532800 - 3 * 3600}};  // 1979: the first DOS time, there
  // 2108: DATE is -1 (where the time can be set at all).
  if constexpr (sizeof(std::time_t) > 4) rows.push_back({0644, static_cast<std::time_t>(4354819200LL), 0});
  gWatchedDir = dir_;
  const ProgressCallback record(&RecordTemporaryModes);
  for (const Row& row : rows) {
    const std::string what = "mode " + std::to_string(row.mode);
    const fs::path source = dir_ / "s.bin";
    WriteFile(source, PeriodicBytes(200000, 99, 82));
    fs::permissions(source, static_cast<fs::perms>(row.mode));
    if (root) {
      ASSERT_EQ(::chown(source.c_str(), 1234, 5678), 0);
    }
    SetMtime(source, row.mtime);
    gTemporaryModes.clear();
    ASSERT_EQ(Pack(dir_ / "s.jov", dir_, "s.bin"), E_SUCCESS) << what;
    EXPECT_EQ(gTemporaryModes, std::set<int>{0600}) << what << ": the data is never readable by others on the way";
    struct stat archive {};
    ASSERT_EQ(::stat((dir_ / "s.jov").c_str(), &archive), 0);
    EXPECT_EQ(archive.st_mode & 07777, static_cast<mode_t>(row.mode)) << what;
    EXPECT_EQ(archive.st_mtime, row.mtime) << what << ": the archive is dated as its source";
    if (root) {
      EXPECT_EQ(archive.st_uid, 1234u) << what;
      EXPECT_EQ(archive.st_gid, 5678u) << what;
    }

    const fs::path out = dir_ / "out" / "s.bin";
    fs::create_directories(out.parent_path());
    WriteText(out, "an older file");
    gTemporaryModes.clear();
    gWatchedDir = out.parent_path();
    ASSERT_EQ(Open(dir_ / "s.jov").second, E_SUCCESS);
    tHeaderData header;
    ASSERT_EQ(Read(header), E_SUCCESS);
    ASSERT_EQ(Process(PK_EXTRACT, nullptr, out.string()), E_SUCCESS) << what;
    Close();
    gWatchedDir = dir_;
    EXPECT_EQ(gTemporaryModes, std::set<int>{0600}) << what;
    struct stat extracted {};
    ASSERT_EQ(::stat(out.c_str(), &extracted), 0);
    EXPECT_EQ(extracted.st_mode & 07777, static_cast<mode_t>(row.mode)) << what;
    EXPECT_EQ(extracted.st_uid, ::geteuid()) << what;
    EXPECT_EQ(extracted.st_gid, ::getegid()) << what;
    if (row.extracted != 0) {
      EXPECT_EQ(extracted.st_mtime, row.extracted) << what;
    } else {
      EXPECT_GE(extracted.st_mtime, std::time(nullptr) - 60) << what << ": no date, so the time of extraction";
    }
    fs::remove_all(dir_ / "out");
    fs::remove(source);
    fs::remove(dir_ / "s.jov");
  }
}

// A name as long as the file system allows (255 bytes): the temporary names
// beside the archive and the extracted file give up part of it, the unique
// part stays, and nothing is refused.
TEST_F(PackTest, A255ByteNamePacksAndUnpacks) {
  std::string cyrillic;
  for (int i = 0; i < 125; ++i) cyrillic += "\xD0\x96";
  for (const std::string& stem : {std::string(251, 'n'), cyrillic + "a"}) {
    const std::string name = stem + ".txt";
    ASSERT_EQ(name.size(), 255u);
    const Bytes data = RandomBytes(100000, static_cast<std::uint32_t>(stem.size()));
    WriteFile(dir_ / name, data);
    ASSERT_EQ(Pack(dir_ / (stem + ".jov"), dir_, name), E_SUCCESS) << name;
    ASSERT_EQ(Open(dir_ / (stem + ".jov")).second, E_SUCCESS);
    tHeaderData header;
    ASSERT_EQ(Read(header), E_SUCCESS);
    EXPECT_EQ(std::string(header.FileName), name);
    fs::create_directories(dir_ / "out");
    EXPECT_EQ(Process(PK_EXTRACT, (dir_ / "out").c_str(), header.FileName), E_SUCCESS);
    Close();
    EXPECT_EQ(ReadFileBytes(dir_ / "out" / name), data);
    EXPECT_EQ(DirectoryNames(dir_ / "out"), std::set<std::string>{name});
    fs::remove_all(dir_ / "out");
  }
  EXPECT_TRUE(TempLeftovers().empty());
}

std::vector<int> gIncrements;
std::string gIncrementName;
int WCX_API RecordIncrement(char* name, int size) {
  EXPECT_EQ(name, gIncrementName);
  gIncrements.push_back(size);
  return 1;
}

TEST_F(PackTest, ProgressIncrementsAddUpToTheSourceLength) {
  const Bytes data = CorpusFile("canterbury/lcet10.txt");
  WriteFile(dir_ / "l.txt", data);
  gIncrements.clear();
  gIncrementName = (dir_ / "l.txt").string();
  {
    const ProgressCallback record(&RecordIncrement);
    ASSERT_EQ(Pack(dir_ / "l.jov", dir_, "l.txt"), E_SUCCESS);
  }
  long long sum = 0;
  for (int step : gIncrements) {
    EXPECT_GE(step, 0);
    sum += step;
  }
  EXPECT_EQ(sum, static_cast<long long>(data.size()));
  // On one thread the compressor reports about every 1024 bytes; with worker
  // threads each block reports once, when it is written.
  const char* threads = std::getenv("JOV_THREADS");
  const bool oneThread = threads != nullptr && std::string(threads) == "1";
  EXPECT_GE(gIncrements.size(), oneThread ? data.size() / 1024 / 2 : (data.size() + 65535) / 65536);
}

class MemPackTest : public HostTest {
 protected:
  // Runs one whole job: input in pieces of inPiece, output in pieces of
  // outLen. Returns the archive bytes and the temporary name it used.
  std::pair<Bytes, std::string> Job(const std::string& fileName, const Bytes& input, std::size_t inPiece, int outLen) {
    std::string tempName;
    MemPackWay way;
    way.flags = MEM_OPTIONS_WANTHEADERS;
    way.inPiece = inPiece;
    way.outLen = outLen;
    way.started = [&] {
      for (const std::string& n : TempLeftovers()) {
        if (n.rfind("jov$", 0) == 0) tempName = n;
      }
    };
    const MemPacked job = MemPack(fileName, input, way);
    EXPECT_EQ(job.codes, WentWell());
    EXPECT_TRUE(job.piecesTakenWhole) << "every piece is taken whole";
    EXPECT_TRUE(job.nothingWrittenWhileInput);
    EXPECT_TRUE(job.seekByNeverWritten) << "SeekBy is never written";
    EXPECT_TRUE(job.takenUntouchedAfterInput) << "Taken is not written once input has ended";
    EXPECT_TRUE(job.writtenWithinBuffer);
    EXPECT_TRUE(job.emptyBeforeEnd) << "the output ends with a call that writes nothing";
    EXPECT_TRUE(job.untouchedAfterEnd) << "nothing is written once the job is done";
    return {job.archive, tempName};
  }
};

TEST_F(MemPackTest, WholeJobsGiveArchivesOfTheStreamUnderTheTarName) {
  const Bytes input = CorpusFile("canterbury/alice29.txt");
  const fs::path fn = dir_ / "backup.jov";
  const auto [archive, firstTemp] = Job(fn.string(), input, 10000, 4096);
  WriteFile(dir_ / "got.jov", archive);
  tHeaderData header;
  EXPECT_EQ(OpenAndRun(dir_ / "got.jov", PK_TEST, nullptr, "", &header), Passed(E_SUCCESS));
  EXPECT_EQ(std::string(header.FileName), "backup.tar") << "the host's name is only a label: no folder is kept";
  EXPECT_NE(ReadText(dir_ / "got.jov").find(",ORIG=backup.tar,NAME=backup.tar,"), std::string::npos);
  EXPECT_TRUE(TempLeftovers().empty()) << "both temporary files are gone";

  // Each job collects its input under a name of its own; this one's input is empty.
  const auto [emptyArchive, secondTemp] = Job((dir_ / "a.b.c").string(), {}, 1, 7);
  EXPECT_EQ(firstTemp.rfind("jov$", 0), 0u) << firstTemp;
  EXPECT_EQ(secondTemp.rfind("jov$", 0), 0u) << secondTemp;
  EXPECT_NE(firstTemp, secondTemp);
  WriteFile(dir_ / "e.jov", emptyArchive);
  EXPECT_EQ(OpenAndRun(dir_ / "e.jov", PK_TEST, nullptr, "", &header), Passed(E_SUCCESS));
  EXPECT_EQ(std::string(header.FileName), "a.tar");
  EXPECT_EQ(header.UnpSize, 0);
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(MemPackTest, TarNameOverride) {
  struct Row {
    std::string name;
    std::string tar;
  };
  const std::string longName(300, 'x');
  // Listed as a file system takes it: 255 bytes, the extension kept.
  const std::string longTar = longName.substr(0, 251) + ".tar";
  const Row rows[] = {{"backup.jov", "backup.tar"},
                      {"backup.tar.jov", "backup.tar"},
                      {"a.b.c", "a.tar"},
                      {"backup", "backup.tar"},
                      // The name is a label on every platform: both slashes split it.
                      {"C:\\jobs\\nightly.jov", "nightly.tar"},
                      {"sub\\dir/mixed.jov", "mixed.tar"},
                      // Too long for a file name, and still only a label.
                      {longName + ".jov", longTar}};
  for (const Row& row : rows) {
    const std::string name = row.name.find_first_of("\\:") == std::string::npos
                                 ? (dir_ / row.name).string()
                                 : row.name;
    const auto [archive, temp] = Job(name, {1, 2, 3}, 3, 1 << 16);
    WriteFile(dir_ / "t.jov", archive);
    tHeaderData header;
    EXPECT_EQ(OpenAndRun(dir_ / "t.jov", PK_TEST, nullptr, "", &header), Passed(E_SUCCESS)) << row.name;
    EXPECT_EQ(std::string(header.FileName), row.tar) << row.name;
  }
}

// An error or a cancel ends a job for good: every later PackToMem repeats its
// code until DoneMemPack, and the job's files are gone at once. A host that
// calls DoneMemPack from the job's own progress callback ends it the same way.
HANDLE gJob = nullptr;
int gCallbackCalls = 0;
int WCX_API CancelJob(char*, int) { return 0; }
int WCX_API EndJobFromCallback(char*, int) {
  if (++gCallbackCalls == 2) {
    EXPECT_EQ(Library().doneMemPack(gJob), E_SUCCESS);
  }
  return 1;
}

TEST_F(MemPackTest, AnEndedJobStaysEnded) {
  Bytes input = PeriodicBytes(6 * 65536, 1000, 81);
  struct Row {
    const char* what;
    tProcessDataProc callback;
    bool doneInside;
  };
  const Row rows[] = {
      {"the host cancels", &CancelJob, false},
      {"the host ends the job from its callback", &EndJobFromCallback, true},
  };
  for (const Row& row : rows) {
    std::string name = "job.jov";
    gJob = Library().startMemPack(0, name.data());
    gCallbackCalls = 0;
    ASSERT_NE(gJob, nullptr);
    const ProgressCallback callback(row.callback, gJob);
    int taken = 0, written = 0;
    char out[4096];
    ASSERT_EQ(Library().packToMem(gJob, reinterpret_cast<char*>(input.data()), static_cast<int>(input.size()), &taken,
                                  out, sizeof out, &written, nullptr), MEMPACK_OK);
    EXPECT_EQ(Library().packToMem(gJob, nullptr, 0, &taken, out, sizeof out, &written, nullptr), E_EABORTED) << row.what;
    EXPECT_TRUE(TempLeftovers().empty()) << row.what << ": the files go with the job";
    if (row.doneInside) {
      EXPECT_EQ(gCallbackCalls, 2) << "no progress after the job ended";
      EXPECT_EQ(Library().packToMem(gJob, nullptr, 0, &taken, out, sizeof out, &written, nullptr), E_EOPEN)
          << "the handle ended with the job";
      EXPECT_EQ(Library().doneMemPack(gJob), E_ECLOSE);
    } else {
      for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(Library().packToMem(gJob, nullptr, 0, &taken, out, sizeof out, &written, nullptr), E_EABORTED)
            << row.what << ": never a finished job with an empty archive";
      }
      EXPECT_EQ(Library().doneMemPack(gJob), E_SUCCESS);
    }
  }
}

// A job's calls that go wrong: a negative length (which a job once took for
// the end of input, and handed back an archive of part of the data), input
// without a buffer, and input after the end of input (which the archive would
// lack). The call gives the code, the job's files go at once, and every later
// call repeats the code: never a finished job.
TEST_F(MemPackTest, EveryErrorEndsTheJobForGood) {
  struct Call {
    bool withInput;  // BufIn points at 1000 bytes
    int inLen;
    int outLen;
  };
  const Call input{true, 1000, 4096}, end{false, 0, 4096};
  struct Row {
    const char* what;
    std::vector<Call> before;  // each gives MEMPACK_OK
    Call wrong;
    int code;
  };
  const Row rows[] = {
      {"a negative InLen first", {}, {true, -1, 4096}, E_BAD_DATA},
      {"a negative InLen after input", {input}, {true, -1000, 4096}, E_BAD_DATA},
      {"a negative InLen without input", {input}, {false, -1, 4096}, E_BAD_DATA},
      {"a negative InLen while the archive comes back", {input, end}, {false, -1, 4096}, E_BAD_DATA},
      {"a negative OutLen with input", {input}, {true, 1000, -1}, E_BAD_DATA},
      {"a negative OutLen at the end of input", {input}, {false, 0, -4096}, E_BAD_DATA},
      {"input without a buffer", {input}, {false, 1000, 4096}, E_BAD_DATA},
      {"input after the end of input", {input, end}, input, E_EWRITE},
      {"input once the archive is all back", {input, end, end}, input, E_EWRITE},
  };
  std::vector<char> in(1000, 'j'), out(4096);
  for (const Row& row : rows) {
    std::string name = "job.jov";
    const HANDLE job = Library().startMemPack(0, name.data());
    ASSERT_NE(job, nullptr) << row.what;
    auto call = [&](const Call& c) {
      int taken = 0, written = 0;
      return Library().packToMem(job, c.withInput ? in.data() : nullptr, c.inLen, &taken, out.data(), c.outLen,
                                 &written, nullptr);
    };
    for (const Call& c : row.before) ASSERT_EQ(call(c), MEMPACK_OK) << row.what;
    EXPECT_EQ(call(row.wrong), row.code) << row.what;
    EXPECT_TRUE(TempLeftovers().empty()) << row.what << ": the files go with the job";
    for (const Call& later : {end, input, end, row.wrong}) EXPECT_EQ(call(later), row.code) << row.what;
    EXPECT_EQ(Library().doneMemPack(job), E_SUCCESS) << row.what;
  }

  // No room for the archive loses nothing: the call may come again with room.
  std::string name = "room.jov";
  const HANDLE job = Library().startMemPack(0, name.data());
  ASSERT_NE(job, nullptr);
  int taken = 0, written = 0;
  EXPECT_EQ(Library().packToMem(job, in.data(), 1000, &taken, out.data(), 0, &written, nullptr), MEMPACK_OK);
  EXPECT_EQ(Library().packToMem(job, nullptr, 0, &taken, out.data(), 0, &written, nullptr), E_SMALL_BUF);
  Bytes archive;
  int code = MEMPACK_OK;
  while ((code = Library().packToMem(job, nullptr, 0, &taken, out.data(), 4096, &written, nullptr)) == MEMPACK_OK && written > 0) {
    archive.insert(archive.end(), out.begin(), out.begin() + written);
  }
  EXPECT_EQ(code, MEMPACK_OK);
  EXPECT_EQ(Library().packToMem(job, nullptr, 0, &taken, out.data(), 4096, &written, nullptr), MEMPACK_DONE);
  EXPECT_EQ(Library().doneMemPack(job), E_SUCCESS);
  WriteFile(dir_ / "room.jov", archive);
  EXPECT_EQ(OpenAndRun(dir_ / "room.jov", PK_EXTRACT, nullptr, (dir_ / "room.out").string()), Passed(E_SUCCESS));
  EXPECT_EQ(ReadText(dir_ / "room.out"), std::string(1000, 'j'));
}

// A host counts the calls of the callback it gave PackFiles as that packing's
// bytes; a job that reported through it would spoil the host's count (a host
// discards an archive whose count comes out wrong). A job reports through the
// callback set with its own handle, and through no other.
long long gPackFilesBytes = 0;
long long gJobBytes = 0;
int WCX_API CountPackFiles(char*, int size) {
  gPackFilesBytes += size;
  return 1;
}
int WCX_API CountJob(char*, int size) {
  gJobBytes += size;
  return 1;
}
int WCX_API CountJobW(WCHAR*, int size) {
  gJobBytes += size;
  return 1;
}

TEST_F(MemPackTest, AJobReportsProgressOnlyThroughItsOwnCallback) {
  const Bytes input = PeriodicBytes(3 * 65536 + 5, 1000, 77);
  WriteFile(dir_ / "s.bin", input);
  const ProgressCallback packFiles(&CountPackFiles);
  gPackFilesBytes = 0;
  ASSERT_EQ(Pack(dir_ / "s.jov", dir_, "s.bin"), E_SUCCESS);
  EXPECT_EQ(gPackFilesBytes, static_cast<long long>(input.size()));
  struct Row {
    const char* what;
    tProcessDataProc narrow;
    tProcessDataProcW wide;
    long long jobBytes;
  };
  const Row rows[] = {
      {"no callback of its own", nullptr, nullptr, 0},
      {"its own callback", &CountJob, nullptr, static_cast<long long>(input.size())},
      {"its own wide callback", nullptr, &CountJobW, static_cast<long long>(input.size())},
  };
  for (const Row& row : rows) {
    gPackFilesBytes = 0;
    gJobBytes = 0;
    MemPackWay way;
    way.progress = row.narrow;
    way.progressW = row.wide;
    EXPECT_EQ(MemPack("job.jov", input, way).codes, WentWell()) << row.what;
    EXPECT_EQ(gPackFilesBytes, 0) << row.what << ": PackFiles' callback is not the job's";
    EXPECT_EQ(gJobBytes, row.jobBytes) << row.what;
  }
  // Setting a job's callback leaves PackFiles' as it was.
  gPackFilesBytes = 0;
  ASSERT_EQ(Pack(dir_ / "s.jov", dir_, "s.bin"), E_SUCCESS);
  EXPECT_EQ(gPackFilesBytes, static_cast<long long>(input.size()));
}

}  // namespace
}  // namespace jov::test
