// A stand-in host: loads the built plug-in library by its file name, as a file
// manager does, and calls its exports through the interface's records only.
// Each test gets a fresh working directory; the library's temporary directory
// is a folder of the test run, so tests can see what it leaves behind.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "blockstream/block_stream.h"
#include "plugin/wcx/wcxhead.h"
#include "tests/memory_stream.h"
#include "tests/test_util.h"
#include "tests/reference_crc.h"

namespace jov::test {

namespace fs = std::filesystem;

struct Exports {
  void* module = nullptr;
  decltype(&::GetPackerCaps) getPackerCaps = nullptr;
  decltype(&::OpenArchive) openArchive = nullptr;
  decltype(&::ReadHeader) readHeader = nullptr;
  decltype(&::ProcessFile) processFile = nullptr;
  decltype(&::CloseArchive) closeArchive = nullptr;
  decltype(&::PackFiles) packFiles = nullptr;
  decltype(&::SetChangeVolProc) setChangeVolProc = nullptr;
  decltype(&::SetProcessDataProc) setProcessDataProc = nullptr;
  decltype(&::ConfigurePacker) configurePacker = nullptr;
  decltype(&::CanYouHandleThisFile) canYouHandleThisFile = nullptr;
  decltype(&::StartMemPack) startMemPack = nullptr;
  decltype(&::PackToMem) packToMem = nullptr;
  decltype(&::DoneMemPack) doneMemPack = nullptr;
  decltype(&::GetBackgroundFlags) getBackgroundFlags = nullptr;
  decltype(&::OpenArchiveW) openArchiveW = nullptr;
  decltype(&::ReadHeaderEx) readHeaderEx = nullptr;
  decltype(&::ReadHeaderExW) readHeaderExW = nullptr;
  decltype(&::ProcessFileW) processFileW = nullptr;
  decltype(&::PackFilesW) packFilesW = nullptr;
  decltype(&::SetProcessDataProcW) setProcessDataProcW = nullptr;
  decltype(&::CanYouHandleThisFileW) canYouHandleThisFileW = nullptr;
  decltype(&::StartMemPackW) startMemPackW = nullptr;
  decltype(&::ExtensionInitialize) extensionInitialize = nullptr;
  decltype(&::ExtensionFinalize) extensionFinalize = nullptr;
};

// The library's temporary directory for this test process.
inline fs::path LibraryTempRoot() {
  static const fs::path root = fs::temp_directory_path() / ("jov-host-" + std::to_string(::getpid()));
  return root;
}
inline fs::path LibraryTempDir() { return LibraryTempRoot() / ("jovpacktc-" + std::to_string(::getuid())); }

inline Exports& Library() {
  static Exports e = [] {
    fs::create_directories(LibraryTempRoot());
    ::setenv("TMPDIR", LibraryTempRoot().c_str(), 1);
    Exports x;
    x.module = ::dlopen(JOV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (x.module == nullptr) {
      ADD_FAILURE() << "cannot load " << JOV_PLUGIN_PATH << ": " << ::dlerror();
      return x;
    }
    auto bind = [&](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(x.module, name)); };
    bind(x.getPackerCaps, "GetPackerCaps");
    bind(x.openArchive, "OpenArchive");
    bind(x.readHeader, "ReadHeader");
    bind(x.processFile, "ProcessFile");
    bind(x.closeArchive, "CloseArchive");
    bind(x.packFiles, "PackFiles");
    bind(x.setChangeVolProc, "SetChangeVolProc");
    bind(x.setProcessDataProc, "SetProcessDataProc");
    bind(x.configurePacker, "ConfigurePacker");
    bind(x.canYouHandleThisFile, "CanYouHandleThisFile");
    bind(x.startMemPack, "StartMemPack");
    bind(x.packToMem, "PackToMem");
    bind(x.doneMemPack, "DoneMemPack");
    bind(x.getBackgroundFlags, "GetBackgroundFlags");
    bind(x.openArchiveW, "OpenArchiveW");
    bind(x.readHeaderEx, "ReadHeaderEx");
    bind(x.readHeaderExW, "ReadHeaderExW");
    bind(x.processFileW, "ProcessFileW");
    bind(x.packFilesW, "PackFilesW");
    bind(x.setProcessDataProcW, "SetProcessDataProcW");
    bind(x.canYouHandleThisFileW, "CanYouHandleThisFileW");
    bind(x.startMemPackW, "StartMemPackW");
    bind(x.extensionInitialize, "ExtensionInitialize");
    bind(x.extensionFinalize, "ExtensionFinalize");
    return x;
  }();
  return e;
}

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

inline void WriteFile(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
inline void WriteText(const fs::path& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }
inline std::string ReadText(const fs::path& path) {
  const Bytes b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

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

// Local time is the zone tz (a POSIX TZ value) for the test process and the
// library in it; UseUtc makes DOS dates fixed.
inline void UseTimeZone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}
inline void UseUtc() { UseTimeZone("UTC0"); }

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
  Bytes a(10 + headerText.size() + payload.size());
  std::memcpy(a.data(), "JOVPACK", 7);
  a[8] = static_cast<std::uint8_t>(headerText.size());
  a[9] = static_cast<std::uint8_t>(headerText.size() >> 8);
  std::copy(headerText.begin(), headerText.end(), a.begin() + 10);
  std::copy(payload.begin(), payload.end(), a.begin() + 10 + static_cast<std::ptrdiff_t>(headerText.size()));
  return a;
}

// The header text a packer writes for data stored under name.
inline std::string HeaderFor(const std::string& name, const Bytes& data, const Bytes& payload, std::uint32_t date = 0x5A8F6B2Cu) {
  return "URL=http://x.example/,ORIG=/src/" + name + ",NAME=" + name + ",CRC=" + Hex12(Crc(data)) + ",DATE=" + Hex12(date) +
         ",SIZE=" + Hex12(static_cast<std::uint32_t>(data.size())) + ",CSIZE=" + Hex12(static_cast<std::uint32_t>(payload.size()));
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Library().module, nullptr);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = LibraryTempRoot() / "work" / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Library().setProcessDataProc(nullptr, nullptr);
  }
  void TearDown() override {
    Library().setProcessDataProc(nullptr, nullptr);
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_, ec);
  }

  // Files the library left in its temporary directory.
  static std::vector<std::string> TempLeftovers() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(LibraryTempDir(), ec)) names.push_back(entry.path().filename().string());
    return names;
  }

  // Opens path as an archive; returns the handle and the open result.
  std::pair<HANDLE, int> Open(const fs::path& path, int mode = PK_OM_EXTRACT) {
    std::string name = path.string();
    tOpenArchiveData data{};
    data.ArcName = name.data();
    data.OpenMode = mode;
    HANDLE h = Library().openArchive(&data);
    if (h != nullptr) handle_ = h;
    return {h, data.OpenResult};
  }

  // Read, Process and Close work on the archive the last Open opened.
  int Read(tHeaderData& header) {
    header = tHeaderData{};
    return Library().readHeader(handle_, &header);
  }

  int Process(int op, const char* destPath, const std::string& destName) {
    std::string path = destPath == nullptr ? std::string() : destPath;
    std::string name = destName;
    return Library().processFile(handle_, op, destPath == nullptr ? nullptr : path.data(), name.data());
  }

  int Close() { return Library().closeArchive(handle_); }

  HANDLE handle_ = nullptr;
  fs::path dir_;
};

}  // namespace jov::test
