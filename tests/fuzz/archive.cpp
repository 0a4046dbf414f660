// Fuzz target: a whole archive from outside, written to a file and driven
// through the exports as a host drives them: open, read the header, test,
// extract, read past the end. The plug-in is linked in, not loaded.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "plugin/header_text.h"
#include "plugin/temp_dir.h"
#include "plugin/wcx/wcxhead.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_work_dir.h"
#include "tests/reference_crc.h"

namespace {

using jov::fuzz::WorkDir;

std::uint32_t FileCrc(const std::string& path) {
  std::uint32_t r = 0xFFFFFFFFu;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(f != nullptr);
  for (int c; (c = std::fgetc(f)) != EOF;) {
    const auto byte = static_cast<std::uint8_t>(c);
    r = jov::test::BitwiseCrcExtend(r, &byte, 1);
  }
  std::fclose(f);
  return ~r;
}

bool IsEmptyDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_empty(path, ec) && !ec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string tempDir = jov::platform::WideToAnsi(jov::TempDir());
  FUZZ_CHECK(tempDir.rfind(WorkDir() + "/", 0) == 0);
  std::string archive = WorkDir() + "/a.jov";
  std::string outDir = WorkDir() + "/out";
  std::string outName = "x.bin";
  ::mkdir(outDir.c_str(), 0700);
  jov::fuzz::WriteInput(archive, data, size);

  tOpenArchiveData open{};
  open.ArcName = archive.data();
  open.OpenMode = PK_OM_EXTRACT;
  const HANDLE handle = OpenArchive(&open);
  FUZZ_CHECK((handle != nullptr) == (open.OpenResult == E_SUCCESS));
  if (handle != nullptr) {
    tHeaderData header{};
    const int read = ReadHeader(handle, &header);
    FUZZ_CHECK(read == E_SUCCESS);
    FUZZ_CHECK(std::memchr(header.FileName, '\0', sizeof header.FileName) != nullptr);
    const int tested = ProcessFile(handle, PK_TEST, nullptr, nullptr);
    const int extracted = ProcessFile(handle, PK_EXTRACT, outDir.data(), outName.data());
    // Both decode the same payload and judge it by the same CRC.
    FUZZ_CHECK(tested == extracted);
    // Reported good means the data on disk is the data that was stored; a
    // failure leaves nothing behind.
    if (extracted == E_SUCCESS) {
      jov::ArchiveEntry stored;
      const std::size_t textBytes = size >= 10 ? static_cast<std::size_t>(static_cast<std::int16_t>(data[8] | data[9] << 8)) : 0;
      if (size >= 10 + textBytes) stored.recdata.assign(reinterpret_cast<const char*>(data) + 10, textBytes);
      jov::ParseHeaderText(stored);
      FUZZ_CHECK(FileCrc(outDir + "/" + outName) == stored.crc32);
    } else {
      FUZZ_CHECK(IsEmptyDirectory(outDir));
    }
    FUZZ_CHECK(ReadHeader(handle, &header) == E_END_ARCHIVE);
    FUZZ_CHECK(CloseArchive(handle) == E_SUCCESS);
  }
  // The payload copy and the test's target never outlive the call.
  FUZZ_CHECK(IsEmptyDirectory(tempDir));

  std::error_code ec;
  std::filesystem::remove_all(outDir, ec);
  std::filesystem::remove(archive, ec);
  return 0;
}
