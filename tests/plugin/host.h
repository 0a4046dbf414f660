// A stand-in host: the fixture and the files of the host-level tests, which
// reach the built library through its exports only (host_calls.h). Each test
// gets a fresh working folder; the library's temporary directory is a folder
// of the test run, so tests can see what it leaves behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "blockstream/block_stream.h"
#include "plugin/archive_format.h"
#include "plugin/wcx/wcxhead.h"
#include "tests/memory_stream.h"
#include "tests/plugin/host_calls.h"
#include "tests/file_util.h"
#include "tests/reference_crc.h"
#include "tests/test_util.h"

namespace jov::test {

namespace fs = std::filesystem;

// Holds a flock on a file for as long as it lives, as another process would.
class FileLock {
 public:
  FileLock(const fs::path& path, bool exclusive) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, exclusive ? LOCK_EX : LOCK_SH), 0);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

inline std::uint32_t Crc(const Bytes& data) { return BitwiseCrc(data); }

// The names in a directory, for checking that a call left nothing behind.
inline std::set<std::string> DirectoryNames(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

inline bool IsReadOnly(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}
inline void MakeReadOnly(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
}

// Local time for the test process and the library in it: a POSIX TZ value
// for as long as the guard lives. UTC makes DOS dates fixed.
inline constexpr const char* kUtc = "UTC0";

inline void SetMtime(const fs::path& path, std::time_t when) {
  const struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// A block stream of data with 64 KiB blocks at level 10, as the packer writes it.
inline Bytes Payload(const Bytes& data) {
  const auto stream = EncodeStream(data);
  EXPECT_TRUE(stream.has_value());
  return stream.value_or(Bytes());
}

inline std::string Hex12(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "$0000%08X", v);
  return text;
}

// An archive assembled from a head, a header text and a payload.
inline Bytes Archive(const std::string& headerText, const Bytes& payload) {
  Bytes a(kHeadBytes + headerText.size() + payload.size());
  std::memcpy(a.data(), kMagic, sizeof kMagic);
  a[8] = static_cast<std::uint8_t>(headerText.size());
  a[9] = static_cast<std::uint8_t>(headerText.size() >> 8);
  std::copy(headerText.begin(), headerText.end(), a.begin() + kHeadBytes);
  std::copy(payload.begin(), payload.end(), a.begin() + kHeadBytes + static_cast<std::ptrdiff_t>(headerText.size()));
  return a;
}

// Where the payload of a well-formed archive starts: after the head and the
// header text whose length the head gives.
inline std::size_t PayloadStart(const Bytes& archive) { return kHeadBytes + (archive[8] | archive[9] << 8); }

// The header text a packer writes for data stored under name.
inline std::string HeaderFor(const std::string& name, const Bytes& data, const Bytes& payload, std::uint32_t date = 0x5A8F6B2Cu) {
  return "URL=http://x.example/,ORIG=/src/" + name + ",NAME=" + name + ",CRC=" + Hex12(Crc(data)) + ",DATE=" + Hex12(date) +
         ",SIZE=" + Hex12(static_cast<std::uint32_t>(data.size())) + ",CSIZE=" + Hex12(static_cast<std::uint32_t>(payload.size()));
}

inline std::string CurrentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests
  return name;
}

// Each test gets a fresh working folder, dir_, removed with all it holds.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Library().module, nullptr);
    Library().setProcessDataProc(nullptr, nullptr);
  }
  void TearDown() override { Library().setProcessDataProc(nullptr, nullptr); }

  // Files the library left in its temporary directory.
  static std::vector<std::string> TempLeftovers() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(LibraryTempDir(), ec)) names.push_back(entry.path().filename().string());
    return names;
  }

  // dir_/file: an archive of data stored under name, as a packer writes it.
  fs::path MakeArchive(const Bytes& data, const std::string& file = "a.jov", const std::string& name = "data.bin") {
    const Bytes payload = Payload(data);
    const fs::path arc = dir_ / file;
    WriteFile(arc, Archive(HeaderFor(name, data, payload), payload));
    return arc;
  }

  // Opens path as an archive; returns the handle and the open result.
  std::pair<HANDLE, int> Open(const fs::path& path, int mode = PK_OM_EXTRACT) {
    const Opened opened = HostOpen(path, mode);
    if (opened.handle != nullptr) handle_ = opened.handle;
    return {opened.handle, opened.result};
  }

  // Read, Process and Close work on the archive the last Open opened.
  int Read(tHeaderData& header) { return HostRead(handle_, header); }

  int Process(int op, const char* destPath, const std::string& destName) {
    return HostProcess(handle_, op, destPath, destName.c_str());
  }

  int Close() { return Library().closeArchive(handle_); }

  HANDLE handle_ = nullptr;
  const ScratchDir scratch_{CurrentTestName(), LibraryTempRoot()};
  const fs::path dir_ = scratch_.Path();
};

}  // namespace jov::test
