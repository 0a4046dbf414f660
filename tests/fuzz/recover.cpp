// Fuzz target: recovery of an archive from outside, written to a file and
// given to RecoverArchiveW as JOV gives it. Whatever the bytes, the call
// returns one of its codes, reports lost runs in order and inside the file it
// wrote, leaves zeros in them, reports progress that never goes back or past
// the archive's length, and leaves no file when it reports failure.
// The plug-in is linked in, not loaded.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"
#include "tests/file_util.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_work_dir.h"

namespace {

using jov::fuzz::WorkDir;

struct Lost {
  std::uint64_t offset, length;
  int flags;
};

// What the callbacks heard.
struct Heard {
  std::vector<Lost> lost;
  std::uint64_t done = 0;
  bool progressSound = true;  // never back, never past the archive's length
  std::uint64_t archiveBytes = 0;
};

void WCX_API Collect(std::uint64_t offset, std::uint64_t length, int flags, void* userData) {
  static_cast<Heard*>(userData)->lost.push_back({offset, length, flags});
}

int WCX_API Follow(std::uint64_t done, std::uint64_t total, void* userData) {
  Heard& heard = *static_cast<Heard*>(userData);
  heard.progressSound = heard.progressSound && done >= heard.done && done <= total && total == heard.archiveBytes;
  heard.done = done;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive = WorkDir() + "/a.jov";
  const std::string outDir = WorkDir() + "/out";
  ::mkdir(outDir.c_str(), 0700);
  jov::fuzz::WriteInput(archive, data, size);
  std::u16string archiveName = jov::platform::AnsiToWide(archive);
  std::u16string target = jov::platform::AnsiToWide(outDir);
  Heard heard;
  heard.archiveBytes = size;
  const std::vector<Lost>& lost = heard.lost;
  tRecoverInfo info{};
  const int result = RecoverArchiveW(reinterpret_cast<WCHAR*>(archiveName.data()), reinterpret_cast<WCHAR*>(target.data()),
                                     &Collect, &Follow, &heard, &info);
  FUZZ_CHECK(heard.progressSound);
  std::vector<std::filesystem::path> made;
  for (const auto& entry : std::filesystem::directory_iterator(outDir)) made.push_back(entry.path());
  if (result != E_SUCCESS) {
    FUZZ_CHECK(result == E_BAD_ARCHIVE || result == E_UNKNOWN_FORMAT);
    FUZZ_CHECK(made.empty());
  } else {
    FUZZ_CHECK(made.size() == 1);
    // No block at all only for the sound archive of an empty file.
    FUZZ_CHECK(info.BlocksFound <= info.BlocksTotal);
    FUZZ_CHECK(info.BlocksFound >= 1 || (info.BlocksTotal == 0 && info.BytesWritten == 0 && info.CrcState == RECOVER_CRC_MATCHES));
    FUZZ_CHECK(info.BytesWritten <= info.BlocksTotal * 65536);
    FUZZ_CHECK(std::filesystem::file_size(made[0]) == info.BytesWritten);
    // Through the platform's own conversion: a name from the archive need not
    // be valid UTF-8, which std::filesystem refuses to convert.
    FUZZ_CHECK(jov::platform::AnsiToWide(made[0].native()) ==
               std::u16string(reinterpret_cast<const char16_t*>(info.FileName)));
    // A header may claim gigabytes that are lost; only the runs are checked
    // then, not their bytes.
    std::vector<std::uint8_t> bytes;
    if (info.BytesWritten <= (1u << 20)) {
      bytes = jov::test::ReadFileBytes(made[0]);
      FUZZ_CHECK(bytes.size() == info.BytesWritten);
    }
    std::uint64_t end = 0;
    std::uint64_t lostBytes = 0;
    for (const Lost& l : lost) {
      FUZZ_CHECK(l.offset >= end && l.offset + l.length <= info.BytesWritten);
      for (std::uint64_t i = l.offset; i < l.offset + l.length && !bytes.empty(); ++i) FUZZ_CHECK(bytes[i] == 0);
      end = l.offset + l.length;
      lostBytes += l.length;
    }
    FUZZ_CHECK(lostBytes == info.BytesLost);
    FUZZ_CHECK(info.CrcState != RECOVER_CRC_MATCHES || lost.empty());
  }
  std::error_code ec;
  std::filesystem::remove_all(outDir, ec);
  std::filesystem::remove(archive, ec);
  return 0;
}
