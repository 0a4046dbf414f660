// What the platform tests of both systems share: the path-part check each
// system runs on its own table, DOS date-times, and (through file_util.h)
// small files by content.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "tests/file_util.h"

namespace jov::test {

// A path and the parts the platform layer must find in it.
struct PathParts {
  std::u16string_view path, file, directory, stored;
};

inline void ExpectPathParts(std::initializer_list<PathParts> cases) {
  for (const PathParts& c : cases) {
    const std::string shown = platform::WideToAnsi(c.path);
    EXPECT_EQ(platform::FileNamePart(c.path), c.file) << shown;
    EXPECT_EQ(platform::DirectoryPart(c.path), c.directory) << shown;
    EXPECT_EQ(platform::StoredNamePart(c.path), c.stored) << shown;
  }
}

// The MS-DOS date and time of a local time, as LastWriteDosTime gives it.
inline std::int32_t DosDateTime(int year, int month, int day, int hour, int minute, int second) {
  const std::uint32_t date = (year - 1980) << 9 | month << 5 | day;
  const std::uint32_t time = hour << 11 | minute << 5 | second / 2;
  return static_cast<std::int32_t>(date << 16 | time);
}

}  // namespace jov::test
