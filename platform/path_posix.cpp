// Paths on POSIX: '/' is the only delimiter, and a full path is made by
// text from the current directory.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/platform.h"
#include "platform/system_calls_posix.h"

namespace jov::platform {

const char16_t kPathSeparator = u'/';

bool IsPathDelimiter(char16_t ch) { return ch == u'/'; }

namespace {

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (posix::gSystem.getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

// FullPath("") is empty, as GetFullPathNameW fails on an empty name. A
// trailing '/' survives (it marks a directory the caller will append to),
// except that the root stays "/".
WString FullPath(std::u16string_view path) {
  if (path.empty()) return {};
  WString joined;
  if (path.front() != u'/') {
    const std::string cwd = CurrentDirectory();
    if (cwd.empty()) return {};
    joined = AnsiToWide(cwd) + u'/';
  }
  joined += path;

  std::vector<std::u16string_view> parts;
  const std::u16string_view rest = joined;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find(u'/', start);
    if (end == std::u16string_view::npos) end = rest.size();
    const std::u16string_view part = rest.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();  // ".." at the root stays at the root
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }

  WString out;
  for (const auto part : parts) {
    out += u'/';
    out += part;
  }
  if (out.empty() || path.back() == u'/') out += u'/';
  return out;
}

}  // namespace jov::platform
