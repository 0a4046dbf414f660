// File behaviour that both implementations of the platform layer share; only
// the system's error codes differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/platform_test_util.h"
#include "tests/scratch.h"

#if defined(_WIN32)
// Runs real file operations through the platform layer and checks the outcome a second way, often
// through std::filesystem. The fixture's scratch_ supplies the paths: WPath and WDirectory spell
// them for platform calls, scratch_.Path for the cross-check. Error numbers are compared against
// the constants chosen here per system, so the test bodies stay the same on both. Order matters
// throughout: an open File can block a later open, removal or rename, so handles are closed, or
// deliberately kept, before the next step. The last test needs no files and looks only at the
// table of system calls.
constexpr int kNegativeSeekError = 131;     // ERROR_NEGATIVE_SEEK
constexpr int kNotOpenForWritingError = 5;  // ERROR_ACCESS_DENIED
#else
#include <cerrno>
constexpr int kNegativeSeekError = EINVAL;
constexpr int kNotOpenForWritingError = EBADF;
#endif

namespace jov::platform {
namespace {

namespace fs = std::filesystem;
using namespace jov::test;

// Every file in a directory with its content: what "left as it was" means.
std::map<fs::path, std::string> Contents(const fs::path& dir) {
  // Keyed by bare file name, so a caller can erase the entries it expects to be new and compare
  // the rest. The listing goes one level deep: a subdirectory shows only as a marker, and changes
  // inside it go unnoticed.
  std::map<fs::path, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    out[entry.path().filename()] = fs::is_regular_file(entry.path()) ? ReadText(entry.path()) : "<not a file>";
  }
  return out;
}

// GoogleTest constructs a new fixture object for each test, so scratch_ is not carried over from
// one test to the next.
class SharedFileTest : public testing::Test {
 protected:
  WString WPath(const std::string& name) const { return scratch_.Path(name).u16string(); }
  // The directory as CreateUnique takes it: ending with the separator.
  WString WDirectory() const { return scratch_.Path().u16string() + kPathSeparator; }

  ScratchDir scratch_;
};

TEST_F(SharedFileTest, ReadWriteSeekAndMove) {
  File file = File::Open(WPath("f"), Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(file.IsOpen()) << ErrorText(file.Error());
  EXPECT_EQ(file.Write("hello world", 11), 11);
  EXPECT_EQ(file.Length(), 11);
  // Offset 6 is the 'w' of "hello world". Of its 11 bytes 5 remain, so the 16-byte read below
  // returns 5.
  ASSERT_TRUE(file.Seek(6));
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);  // short only at the end
  EXPECT_EQ(std::string(buffer, 5), "world");
  // At the end of the file a read returns 0, which callers can tell from the -1 of a failure.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
  EXPECT_FALSE(file.Seek(-1));
  EXPECT_EQ(file.Error(), kNegativeSeekError);

  File moved = std::move(file);
  // A move must leave one owner of the handle; if both objects kept it, closing one would pull the
  // file from under the other.
  EXPECT_FALSE(file.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  ASSERT_TRUE(moved.IsOpen());
  // Assigning over an open File closes it, which ends its exclusive share.
  moved = File();
  EXPECT_FALSE(moved.IsOpen());
  // An exclusive open works only if the assignment above really released the first handle, so this
  // is the check that nothing leaked.
  File again = File::Open(WPath("f"), Mode::kOpenRead, Share::kExclusive);
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ(again.Write("x", 1), -1);  // opened for reading only
  EXPECT_EQ(again.Error(), kNotOpenForWritingError);
  again.Close();
  // A second Close on the same object must be harmless.
  again.Close();
  EXPECT_FALSE(again.IsOpen());
}

// Slices in any number (more than one system call takes), empty ones among
// them, written in order at the position and read back from any offset, a
// short read only at the end of the file; and both calls fail where plain
// reads and writes would.
TEST_F(SharedFileTest, GatheredWritesAndReadsAtAnOffset) {
  File file = File::Open(WPath("g"), Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(file.IsOpen()) << ErrorText(file.Error());
  const std::string text = "the quick brown fox jumps over the lazy dog";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The first three slices cover 4 + 0 + 6 = 10 bytes and the loop adds one slice for each of the
  // other 33, so 36 slices carry the 43 bytes. The empty slice has a null pointer, which must not
  // be read.
  std::vector<ConstIoSlice> pieces = {{bytes, 4}, {nullptr, 0}, {bytes + 4, 6}};
  for (std::size_t at = 10; at < text.size(); ++at) pieces.push_back({bytes + at, 1});  // 33 more
  EXPECT_EQ(file.WriteGathered(pieces.data(), pieces.size()), static_cast<std::int64_t>(text.size()));
  // No slices at all is a success that writes nothing, even with a null array.
  EXPECT_EQ(file.WriteGathered(nullptr, 0), 0);
  file.StartWriteBack(0, file.Length());  // a hint: nothing to check but that it harms nothing
  EXPECT_EQ(file.Length(), static_cast<std::int64_t>(text.size()));

  std::string into(text.size(), '.');
  auto* room = reinterpret_cast<std::uint8_t*>(into.data());
  std::vector<IoSlice> slices = {{room, 3}, {nullptr, 0}, {room + 3, 5}};
  // The slices add up to 3 + 0 + 5 + 22 = 30 bytes, fewer than the 39 left after offset 4, so the
  // read must fill them all.
  for (std::size_t at = 8; at < 30; ++at) slices.push_back({room + at, 1});
  EXPECT_EQ(file.ReadAt(4, slices.data(), slices.size()), 30);
  EXPECT_EQ(into.substr(0, 30), text.substr(4, 30));
  // The end of the file comes part way through the second slice.
  const IoSlice tail[2] = {{room, 2}, {room + 2, 10}};
  // Offset 43 - 5 = 38 leaves 5 bytes: "y " fills the first slice and "dog" takes 3 of the second
  // one's 10.
  EXPECT_EQ(file.ReadAt(static_cast<std::int64_t>(text.size()) - 5, tail, 2), 5);
  EXPECT_EQ(into.substr(0, 5), "y dog");
  // An offset past the end counts as end of file and gives 0, while a negative offset is an error
  // and gives -1.
  EXPECT_EQ(file.ReadAt(static_cast<std::int64_t>(text.size()) + 100, tail, 2), 0);
  EXPECT_EQ(file.ReadAt(-1, tail, 2), -1);
  // The exclusive handle has to go before the two shared opens below can succeed.
  file.Close();

  File reader = File::Open(WPath("g"), Mode::kOpenRead, Share::kReadWrite);
  ASSERT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.WriteGathered(pieces.data(), pieces.size()), -1);
  EXPECT_EQ(reader.Error(), kNotOpenForWritingError);
  File writer = File::Open(WPath("g"), Mode::kOpenWrite, Share::kReadWrite);
  ASSERT_TRUE(writer.IsOpen());
  // A handle opened for writing only must refuse to read, and a File that was never opened fails
  // the same way.
  EXPECT_EQ(writer.ReadAt(0, tail, 2), -1);
  EXPECT_EQ(File().ReadAt(0, tail, 2), -1);
}

TEST_F(SharedFileTest, OffsetsBeyond4GiB) {
  // The smallest value that no longer fits 32 bits. An offset cut to 32 bits would turn kFourGiB +
  // 10 into 10, which the lengths and contents below would reveal.
  constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;
  File file = File::Open(WPath("sparse"), Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_TRUE(file.SetLength(kFourGiB + 10));
  EXPECT_EQ(file.Length(), kFourGiB + 10);
  // SetLength leaves the position at the new end, as SetEndOfFile does.
  EXPECT_EQ(file.Write("end", 3), 3);
  EXPECT_EQ(file.Length(), kFourGiB + 13);
  ASSERT_TRUE(file.Seek(kFourGiB + 9));
  char buffer[8] = {};
  // The file now ends at kFourGiB + 13, so 4 bytes remain from + 9: one zero from the extension,
  // then "end".
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4);
  // The length is passed explicitly because the expected text starts with a zero byte, which would
  // otherwise end the string at once.
  EXPECT_EQ(std::string(buffer, 4), std::string("\0end", 4));
  std::uint8_t last[8] = {};
  const IoSlice slice{last, sizeof last};
  // Three bytes remain at this offset. Were it cut to 10, the read would return 8 zeros instead.
  EXPECT_EQ(file.ReadAt(kFourGiB + 10, &slice, 1), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(last), 3), "end");
  ASSERT_TRUE(file.SetLength(3));
  EXPECT_EQ(file.Length(), 3);
  EXPECT_FALSE(file.SetLength(-1));
}

TEST_F(SharedFileTest, RemoveFailsWhileAnotherHolderHasTheFileOpen) {
  WriteText(scratch_.Path("f"), "x");
  // The holder shares both reading and writing, yet removal must still fail until it closes.
  File holder = File::Open(WPath("f"), Mode::kOpenRead, Share::kReadWrite);
  ASSERT_TRUE(holder.IsOpen());
  EXPECT_FALSE(RemoveFile(WPath("f")));
  EXPECT_TRUE(fs::exists(scratch_.Path("f")));
  holder.Close();
  EXPECT_TRUE(RemoveFile(WPath("f")));
  EXPECT_FALSE(fs::exists(scratch_.Path("f")));
  // Removing a file that is already gone reports failure rather than success.
  EXPECT_FALSE(RemoveFile(WPath("f")));
}

// --- Unique files ----------------------------------------------------------

TEST_F(SharedFileTest, CreateUniqueMakesNewFilesAndTouchesNothingElse) {
  // This name fits the prefix and suffix used below, so a generated name that hit it would have to
  // avoid it, not overwrite it.
  WriteText(scratch_.Path("tmp-existing.part"), "keep");
  WriteText(scratch_.Path("other"), "also keep");
  const auto before = Contents(scratch_.Path());

  WString first;
  WString second;
  File a = File::CreateUnique(WDirectory(), u"tmp-", u".part", first);
  // The first file is still open and present here, so the second call has to find another name.
  File b = File::CreateUnique(WDirectory(), u"tmp-", u".part", second);
  ASSERT_TRUE(a.IsOpen()) << ErrorText(a.Error());
  ASSERT_TRUE(b.IsOpen()) << ErrorText(b.Error());
  EXPECT_NE(first, second);
  for (const WString& path : {first, second}) {
    const fs::path name = fs::path(path).filename();
    EXPECT_EQ(fs::path(path).parent_path(), scratch_.Path());
    EXPECT_EQ(name.u16string().rfind(u"tmp-", 0), 0u);
    EXPECT_TRUE(name.u16string().ends_with(u".part"));
    // The prefix and suffix alone make 9 characters; a longer name shows that something was put
    // between them.
    EXPECT_GT(name.u16string().size(), std::u16string(u"tmp-.part").size());
    EXPECT_TRUE(fs::is_regular_file(fs::path(path)));
    EXPECT_EQ(fs::file_size(fs::path(path)), 0u);
  }
  // Opened for reading and writing, and without sharing.
  EXPECT_EQ(a.Write("abc", 3), 3);
  ASSERT_TRUE(a.Seek(0));
  char buffer[4] = {};
  EXPECT_EQ(a.Read(buffer, sizeof buffer), 3);
  // Asking for full sharing does not help the second opener, because the first handle grants none.
  EXPECT_FALSE(File::Open(first, Mode::kOpenRead, Share::kReadWrite).IsOpen());
  // Both files must be closed before Contents opens them to read their text.
  a.Close();
  b.Close();

  auto after = Contents(scratch_.Path());
  // erase returns 1 only if the entry was there. With both new files taken out, what is left must
  // equal the earlier snapshot.
  EXPECT_EQ(after.erase(fs::path(first).filename()), 1u);
  EXPECT_EQ(after.erase(fs::path(second).filename()), 1u);
  EXPECT_EQ(after, before);
}

TEST_F(SharedFileTest, CreateUniqueFailureLeavesNoPath) {
  // Starts non-empty so that the check below proves the failing call clears it.
  WString path = u"stale";
  const File file = File::CreateUnique(WPath("missing") + kPathSeparator, u"t-", u"", path);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(file.Error(), 0);
  EXPECT_TRUE(path.empty());
  EXPECT_FALSE(fs::exists(scratch_.Path("missing")));
}

TEST_F(SharedFileTest, CreateUniqueGivesDistinctNamesAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kFilesPerThread = 25;
  // Sized before the threads start, so each thread appends to its own inner vector and needs no
  // lock.
  std::vector<std::vector<WString>> names(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value, since the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kFilesPerThread; ++i) {
          WString path;
          const File file = File::CreateUnique(WDirectory(), u"", u".tmp", path);
          // A failed creation is just not recorded and shows up later as a count below 25. The
          // file closes at the end of the pass, so a name must stay taken because the file exists,
          // not because it is open.
          if (file.IsOpen()) names[t].push_back(path);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::set<WString> all;
  for (const auto& perThread : names) {
    EXPECT_EQ(perThread.size(), static_cast<std::size_t>(kFilesPerThread));
    all.insert(perThread.begin(), perThread.end());
  }
  // The set merges equal names, so a single duplicate among the 8 * 25 = 200 would make it
  // smaller.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kFilesPerThread));
  // The directory must hold as many entries as there are names, so no stray file was left behind
  // by an attempt.
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(scratch_.Path()), fs::directory_iterator())),
            all.size());
}

// --- Identity, sync, rename, directories -------------------------------------

TEST_F(SharedFileTest, IdentityDoesNotDependOnTheSpelling) {
  WriteText(scratch_.Path("f"), "x");
  // Same content as "f" but a separate file, so identity cannot rest on content.
  WriteText(scratch_.Path("g"), "x");
  fs::create_directory(scratch_.Path("sub"));
  fs::create_hard_link(scratch_.Path("f"), scratch_.Path("hard"));

  const auto identity = IdentityOf(WPath("f"));
  ASSERT_TRUE(identity.has_value());
  const WString sameFile[] = {
      WPath("hard"),
      WPath("sub") + kPathSeparator + u".." + kPathSeparator + u"f",
      WPath(".") + kPathSeparator + u"f",
  };
  // identity is known to hold a value, so a failed lookup, which gives nullopt, would not compare
  // equal.
  for (const WString& path : sameFile) EXPECT_EQ(IdentityOf(path), identity) << WideToAnsi(path);
  EXPECT_NE(IdentityOf(WPath("g")), identity);
  EXPECT_NE(IdentityOf(WPath("sub")), identity);
  EXPECT_EQ(IdentityOf(WPath("missing")), std::nullopt);

  // The open file says the same, even while another holder keeps it exclusively.
  File file = File::Open(WPath("hard"), Mode::kOpenRead, Share::kExclusive);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Identity(), identity);
  EXPECT_EQ(IdentityOf(WPath("f")), identity);
  file.Close();
  // Once closed, the File has no file to identify or sync, and both calls report that.
  EXPECT_EQ(file.Identity(), std::nullopt);
  EXPECT_FALSE(file.Sync());
}

// The date of the file a handle holds, not of whatever its path names now:
// a packer reads the date of the very file it compresses.
TEST_F(SharedFileTest, LastWriteDosTimeOfAHandleFollowsItsFileNotItsPath) {
  const fs::path path = scratch_.Path("dated.txt");
  WriteText(path, "old");
  // 400 days back keeps the old date well apart from that of the file written later; MS-DOS times
  // count in steps of two seconds, so a small gap could vanish.
  const auto oldTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(path, oldTime);
  File file = File::Open(path.u16string(), Mode::kOpenRead, Share::kReadWrite);
  ASSERT_TRUE(file.IsOpen());
  const std::int32_t before = file.LastWriteDosTime();
  EXPECT_EQ(before, LastWriteDosTime(path.u16string()));
  // -1 stands for failure. Without this check two failed calls would have passed as equal dates
  // just above.
  ASSERT_NE(before, -1);

  // Another file takes the path; the handle still holds the first.
  std::error_code ignored;
  fs::rename(path, scratch_.Path("moved.txt"), ignored);
  if (ignored) GTEST_SKIP() << "an open file cannot be renamed here";
  WriteText(path, "new");
  EXPECT_NE(LastWriteDosTime(path.u16string()), before);
  EXPECT_EQ(file.LastWriteDosTime(), before);
}

// A file takes another's last-write time from its stamp, to the system's
// finest resolution, dates before 1970 included; its data stays.
TEST_F(SharedFileTest, SetLastWriteTimeFromAnotherFilesStamp) {
  using namespace std::chrono;
  // file_clock may count from another epoch than the system clock, so the dates are converted
  // rather than copied as counts.
  const auto at = [](sys_time<nanoseconds> when) { return file_clock::from_sys(when); };
  const struct {
    const char* what;
    file_clock::time_point when;
  } kCases[] = {
      {"2001-02-03 04:05:06.789", at(sys_days{2001y / 2 / 3} + 4h + 5min + 6s + 789ms)},
      {"1975, before any MS-DOS date", at(sys_days{1975y / 6 / 1} + 12h + 500ms)},
      {"1969, before 1970", at(sys_days{1970y / 1 / 1} - 1234567s - 250ms)},
  };
  const fs::path model = scratch_.Path("model.txt");
  WriteText(model, "the model");
  for (const auto& c : kCases) {
    fs::last_write_time(model, c.when);
    File source = File::Open(model.u16string(), Mode::kOpenRead, Share::kReadWrite);
    ASSERT_TRUE(source.IsOpen()) << c.what;
    const std::optional<FileStamp> stamp = source.Stamp();
    ASSERT_TRUE(stamp) << c.what;
    WString copyPath;
    File copy = File::CreateUnique(WDirectory(), u"copy", u".txt", copyPath);
    ASSERT_TRUE(copy.IsOpen()) << c.what;
    // The data goes in before the date is set, because a later write would move the last-write
    // time on.
    ASSERT_EQ(copy.Write("data", 4), 4);
    ASSERT_TRUE(copy.SetLastWriteTime(stamp->modified)) << c.what << ": " << ErrorText(copy.Error());
    EXPECT_EQ(copy.Stamp()->modified, stamp->modified) << c.what;
    copy.Close();
    // Read again by path after closing, to show that the close did not replace the date.
    EXPECT_EQ(fs::last_write_time(fs::path(copyPath)), fs::last_write_time(model)) << c.what;
    EXPECT_EQ(ReadText(fs::path(copyPath)), "data") << c.what;
    fs::remove(fs::path(copyPath));
  }
  File closed;
  EXPECT_FALSE(closed.SetLastWriteTime(0));
}

TEST_F(SharedFileTest, SyncAWrittenFile) {
  File file = File::Open(WPath("f"), Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Write("data", 4), 4);
  EXPECT_TRUE(file.Sync()) << ErrorText(file.Error());
}

TEST_F(SharedFileTest, RenameOverReplacesOrChangesNothing) {
  enum class To { kMissing, kFile, kReadOnlyFile, kHeldOpen };
  const struct {
    const char* what;
    To to;
    bool fromExists;
    bool renamed;
  } kCases[] = {
      {"to missing", To::kMissing, true, true},
      {"to an existing file", To::kFile, true, true},
      {"to a read-only file", To::kReadOnlyFile, true, true},
      {"to a file another holder keeps open", To::kHeldOpen, true, false},
      {"from missing", To::kFile, false, false},
  };
  const fs::path from = scratch_.Path("from");
  const fs::path to = scratch_.Path("to");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // An earlier pass may have left the target read-only, which could make the removal below fail.
    if (fs::exists(to)) SetReadOnly(to.u16string(), false);
    fs::remove(to);
    fs::remove(from);
    if (c.fromExists) WriteText(from, "new");
    if (c.to != To::kMissing) WriteText(to, "old");
    if (c.to == To::kReadOnlyFile) {
      ASSERT_TRUE(SetReadOnly(to.u16string(), true));
    }
    // Declared outside the branch so that the handle stays open during the rename. In the other
    // cases it is never opened, and closing it does nothing.
    File holder;
    if (c.to == To::kHeldOpen) {
      holder = File::Open(to.u16string(), Mode::kOpenRead, Share::kReadWrite);
      ASSERT_TRUE(holder.IsOpen());
    }

    EXPECT_EQ(RenameOver(from.u16string(), to.u16string()), c.renamed);
    // Released before the files are read back, so the holder cannot affect those checks.
    holder.Close();
    if (c.renamed) {
      EXPECT_FALSE(fs::exists(from));
      EXPECT_EQ(ReadText(to), "new");
    } else {
      // Covers both failing cases: a source that existed is still there, and a missing one was not
      // created.
      EXPECT_EQ(fs::exists(from), c.fromExists);
      if (c.fromExists) {
        EXPECT_EQ(ReadText(from), "new");
      }
      EXPECT_EQ(ReadText(to), "old");
      // The target is writable in both failing cases, so a read-only flag here could only come
      // from the failed call.
      EXPECT_EQ(IsReadOnly(to.u16string()), c.to == To::kReadOnlyFile);
    }
  }
}

TEST_F(SharedFileTest, RemoveEmptyDirectoryOnlyRemovesEmptyDirectories) {
  fs::create_directory(scratch_.Path("empty"));
  fs::create_directory(scratch_.Path("full"));
  WriteText(scratch_.Path("full") / "f", "x");
  WriteText(scratch_.Path("file"), "x");
  const struct {
    const char* name;
    bool removed;
  } kCases[] = {
      {"empty", true},
      {"full", false},
      {"file", false},
      {"missing", false},
  };
  for (const auto& c : kCases) {
    // Taken before the call so that one formula fits all rows: "full" gives true && true and must
    // remain, "missing" gives false && true and must not appear.
    const bool existed = fs::exists(scratch_.Path(c.name));
    EXPECT_EQ(RemoveEmptyDirectory(WPath(c.name)), c.removed) << c.name;
    EXPECT_EQ(fs::exists(scratch_.Path(c.name)), existed && !c.removed) << c.name;
  }
  // A refused removal must not have emptied the directory first.
  EXPECT_EQ(ReadText(scratch_.Path("full") / "f"), "x");
}

// The table of system calls: every entry has a name of its own and the
// system's function behind it, and an unknown name changes nothing.
TEST(SystemCallTable, NamesAreUniqueAndEachHasTheSystemsFunction) {
  const std::vector<std::string_view> names = SystemCallNames();
  ASSERT_FALSE(names.empty());
  // A repeated name would shrink the set below the size of the list.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  for (const std::string_view name : names) EXPECT_NE(DefaultSystemCall(name), nullptr) << name;
  EXPECT_EQ(DefaultSystemCall("no such call"), nullptr);
  // An unknown name is refused with false, and looking one up gives null.
  EXPECT_FALSE(SetSystemCall("no such call", nullptr));
}

}  // namespace
}  // namespace jov::platform
