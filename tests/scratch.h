// A folder and an environment variable that a test may change freely: both are
// put back as they were when the object goes, whatever the test did to them.
// No GoogleTest here, so the fuzz targets use the same pieces.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace jov::test {

// A folder of its own (a new, unique name under parent), removed with all it
// holds. Whatever the test made read-only, in the folder or below, is made
// writable again first, or the removal would stop at it.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "jov-test",
                      const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    namespace fs = std::filesystem;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate = parent / (std::string(prefix) + "-" + std::to_string(random()));
      if (fs::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("no new scratch folder under " + parent.string());
    // Others on the machine have no business in it, as with mkdtemp.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
    path_ = fs::canonical(path_);
  }
  ~ScratchDir() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    MakeWritable(path_);
    for (auto it = fs::recursive_directory_iterator(path_, ignored); !ignored && it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      // A link is removed as a name; what it points to is not ours to change.
      if (!it->is_symlink(ignored)) MakeWritable(it->path());
    }
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path Path(const std::string& name) const { return path_ / name; }

 private:
  static void MakeWritable(const std::filesystem::path& path) {
#ifdef _WIN32
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
#endif
  }

  std::filesystem::path path_;
};

// Sets (or, given no value, unsets) one environment variable and restores
// its old value, or its absence, on destruction. Names and values are the
// system's own text: char on POSIX, wchar_t on Windows.
class EnvGuard {
 public:
  using Text = std::filesystem::path::string_type;

  EnvGuard(Text name, const std::optional<Text>& value) : name_(std::move(name)), old_(Get(name_)) { Set(name_, value); }
  ~EnvGuard() { Set(name_, old_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
#ifdef _WIN32
  static std::optional<Text> Get(const Text& name) {
    wchar_t buffer[32768];
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
    if (length == 0 || length >= std::size(buffer)) return std::nullopt;
    return Text(buffer, length);
  }
  static void Set(const Text& name, const std::optional<Text>& value) {
    ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
#else
  static std::optional<Text> Get(const Text& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::nullopt : std::optional<Text>(value);
  }
  static void Set(const Text& name, const std::optional<Text>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
    // The C library reads TZ only in tzset (localtime_r does not call it):
    // local time follows the variable from here on, and again once restored.
    ::tzset();
  }
#endif

  Text name_;
  std::optional<Text> old_;
};

}  // namespace jov::test
