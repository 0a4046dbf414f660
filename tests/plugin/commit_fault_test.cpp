// The last steps of a new file and of a move, made to fail through the
// platform's table of system calls: a writer that slips in right before the
// source of a move is deleted, and a folder that cannot be synced once the
// new file has taken its name. Each row checks what is on disk afterwards
// and what the exports said about it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"
#include "tests/file_util.h"
#include "tests/scratch.h"
#include "tests/test_util.h"

namespace jov {
namespace {

namespace fs = std::filesystem;
using platform::SystemCall;

// The entry name holds stand-in for as long as the object lives.
class StandIn {
 public:
  StandIn(const char* name, SystemCall call) : name_(name) { EXPECT_TRUE(platform::SetSystemCall(name_, call)); }
  ~StandIn() { platform::SetSystemCall(name_, nullptr); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

 private:
  const char* name_;
};

std::set<std::string> FolderNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The plug-in's boxes, kept from standard error and counted.
std::vector<std::u16string> gBoxes;
void RecordBox(void*, std::u16string_view text, std::u16string_view) { gBoxes.emplace_back(text); }

class CommitFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gBoxes.clear();
    platform::SetMessageHook(&RecordBox);
    fs::create_directories(src_);
    test::WriteFile(source_, data_);
  }
  void TearDown() override { platform::SetMessageHook(nullptr); }

  int Pack(const fs::path& archive, int flags) {
    std::string packed = archive.string(), folder = src_.string() + "/", list("data.bin\0", 10);
    return PackFiles(packed.data(), nullptr, folder.data(), list.data(), flags);
  }
  int Extract(const fs::path& archive, const fs::path& target) {
    std::string name = archive.string(), out = target.string();
    tOpenArchiveData open{};
    open.ArcName = name.data();
    open.OpenMode = PK_OM_EXTRACT;
    HANDLE handle = OpenArchive(&open);
    if (handle == nullptr) return open.OpenResult;
    tHeaderData header{};
    int result = ReadHeader(handle, &header);
    if (result == E_SUCCESS) result = ProcessFile(handle, PK_EXTRACT, nullptr, out.data());
    const int reason = GetLastFailureReason(), subject = GetLastFailureSubject();
    CloseArchive(handle);
    // CloseArchive starts afresh; the caller reads what ProcessFile left.
    reason_ = reason;
    subject_ = subject;
    refusal_ = 0;
    return result;
  }
  int Recover(const fs::path& archive, const fs::path& folder, tRecoverInfo& info) {
    std::u16string name = platform::AnsiToWide(archive.string()), into = platform::AnsiToWide(folder.string());
    return RecoverArchiveW(reinterpret_cast<WCHAR*>(name.data()), reinterpret_cast<WCHAR*>(into.data()), nullptr,
                           nullptr, nullptr, &info);
  }
  // The archive's data, through the plug-in's own extraction.
  test::Bytes Unpacked(const fs::path& archive) {
    const fs::path out = dir_ / "check.out";
    EXPECT_EQ(Extract(archive, out), E_SUCCESS) << archive;
    test::Bytes bytes = test::ReadFileBytes(out);
    fs::remove(out);
    return bytes;
  }

  const test::ScratchDir scratch_{"jov-commit-fault"};
  const fs::path dir_ = scratch_.Path();
  const fs::path src_ = dir_ / "src";
  const fs::path source_ = src_ / "data.bin";
  const test::Bytes data_ = test::RandomBytes(200000, 57);
  int reason_ = 0;
  int subject_ = 0;
  int refusal_ = 0;
};

// A writer that appends to the source at the last moment before the delete
// takes its lock: the moment between a check on one descriptor and a delete
// through another.
ino_t gSourceInode = 0;
std::string gSourcePath;
bool gAppended = false;
int AppendBeforeExclusiveLock(int fd, int operation) {
  struct stat info {};
  if (!gAppended && (operation & LOCK_EX) != 0 && ::fstat(fd, &info) == 0 && info.st_ino == gSourceInode) {
    gAppended = true;
    const int writer = ::open(gSourcePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_EQ(::write(writer, "late", 4), 4);
    ::close(writer);
  }
  return reinterpret_cast<decltype(&::flock)>(platform::DefaultSystemCall("flock"))(fd, operation);
}

TEST_F(CommitFaultTest, AWriteRightBeforeAMovesDeleteKeepsTheSource) {
  struct stat info {};
  ASSERT_EQ(::stat(source_.c_str(), &info), 0);
  gSourceInode = info.st_ino;
  gSourcePath = source_.string();
  gAppended = false;
  const fs::path archive = dir_ / "data.jov";
  int result;
  {
    const StandIn appender("flock", reinterpret_cast<SystemCall>(&AppendBeforeExclusiveLock));
    result = Pack(archive, PK_PACK_MOVE_FILES);
  }
  EXPECT_TRUE(gAppended) << "the delete never locked the source";
  // The box has said why, so the host hears a cancel and adds nothing.
  EXPECT_EQ(result, E_EABORTED);
  EXPECT_EQ(GetLastRefusal(), E_ECLOSE);
  EXPECT_EQ(GetLastFailureSubject(), FAILURE_SUBJECT_STEP);
  ASSERT_TRUE(fs::exists(source_)) << "the appended bytes went with the source";
  test::Bytes expected = data_;
  expected.insert(expected.end(), {'l', 'a', 't', 'e'});
  EXPECT_EQ(test::ReadFileBytes(source_), expected);
  EXPECT_EQ(Unpacked(archive), data_) << "the archive holds what was packed";
  EXPECT_EQ(gBoxes.size(), 1u) << "the host's box says the source was kept";
}

// A folder that cannot be synced, while files sync as ever.
int FailForAFolder(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// The new file is complete and under its name: nothing else is left, the
// result says the name may not be on disk (E_ECLOSE, the folder-sync
// subject, the sync's own error), and a move keeps its source.
TEST_F(CommitFaultTest, AFolderThatCannotBeSyncedLeavesTheFileInPlaceAndSaysSo) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  const fs::path archive = dir_ / "data.jov";
  ASSERT_EQ(Pack(archive, 0), E_SUCCESS);
  test::Bytes damaged = test::ReadFileBytes(archive);
  damaged[damaged.size() / 2] ^= 0xFF;
  test::WriteFile(dir_ / "damaged.jov", damaged);
  struct Row {
    const char* what;
    std::function<int()> run;  // the call, with its reason and subject read right after it
    const char* made;          // the file it makes in out
    bool moved = false;
  };
  auto reasoned = [&](int result) {
    reason_ = GetLastFailureReason();
    subject_ = GetLastFailureSubject();
    refusal_ = GetLastRefusal();
    return result;
  };
  const Row rows[] = {
      {"p", [&] { return reasoned(Pack(out / "data.jov", 0)); }, "data.jov"},
      {"p with a move", [&] { return reasoned(Pack(out / "data.jov", PK_PACK_MOVE_FILES)); }, "data.jov", true},
      {"u", [&] { return Extract(archive, out / "data.bin"); }, "data.bin"},
      {"r",
       [&] {
         tRecoverInfo info{};
         return reasoned(Recover(dir_ / "damaged.jov", out, info));
       },
       "data.bin.recovered"},
  };
  for (const Row& row : rows) {
    gBoxes.clear();
    int result;
    {
      const StandIn failing("fsync", reinterpret_cast<SystemCall>(&FailForAFolder));
      result = row.run();
    }
    // A kept source's box has said why: the host hears a cancel.
    EXPECT_EQ(result, row.moved ? E_EABORTED : E_ECLOSE) << row.what;
    EXPECT_EQ(refusal_, row.moved ? E_ECLOSE : 0) << row.what;
    EXPECT_EQ(reason_, EIO) << row.what;
    EXPECT_EQ(subject_, FAILURE_SUBJECT_FOLDER_SYNC) << row.what;
    EXPECT_EQ(FolderNames(out), std::set<std::string>{row.made}) << row.what << ": the file, nothing else";
    const fs::path made = out / row.made;
    if (made.extension() == ".jov") {
      EXPECT_EQ(Unpacked(made), data_) << row.what;
    } else if (made.extension() == ".bin") {
      EXPECT_EQ(test::ReadFileBytes(made), data_) << row.what;
    } else {
      EXPECT_EQ(fs::file_size(made), data_.size()) << row.what;
    }
    EXPECT_EQ(test::ReadFileBytes(source_), data_) << row.what << ": the source stays";
    EXPECT_EQ(gBoxes.size(), row.moved ? 1u : 0u) << row.what << ": a kept source is explained, nothing else";
    fs::remove_all(out);
    fs::create_directories(out);
  }
}

}  // namespace
}  // namespace jov
