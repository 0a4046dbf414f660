// A sparse source of just over 4 GiB, packed, tested and extracted through
// the exports: lengths above 32 bits work; SIZE keeps the low 32 bits.
#include <fstream>

#include "tests/plugin/host.h"

namespace jov::test {
namespace {

using LargeTest = HostTest;

TEST_F(LargeTest, SparseFileOver4GiB) {
  // That is 4294968296 bytes: the low 32 bits hold 1000 and the high half 1, as checked below.
  const std::uint64_t length = (std::uint64_t{1} << 32) + 1000;
  const fs::path source = dir_ / "big.bin";
  WriteText(source, "A");
  fs::resize_file(source, length);
  {
    // Opening with in as well as out keeps the contents; out alone would cut the file to nothing.
    std::fstream f(source, std::ios::binary | std::ios::in | std::ios::out);
    // Offset length - 1 is the last byte, so the size stays as set.
    f.seekp(static_cast<std::streamoff>(length - 1));
    f.put('Z');
  }
  ASSERT_EQ(Pack(dir_ / "big.jov", dir_, "big.bin"), E_SUCCESS);
  tHeaderData header;
  ASSERT_EQ(Open(dir_ / "big.jov").second, E_SUCCESS);
  ASSERT_EQ(Read(header), E_SUCCESS);
  EXPECT_EQ(header.UnpSize, 1000);
  EXPECT_EQ(Process(PK_TEST, nullptr, ""), E_SUCCESS);
  ASSERT_EQ(Read(header), E_END_ARCHIVE);
  // The same handle is read on after E_END_ARCHIVE and must give the entry again, now with the
  // high halves of its sizes.
  tHeaderDataEx ex;
  ASSERT_EQ(HostRead(handle_, ex), E_SUCCESS);
  EXPECT_EQ(ex.UnpSize, 1000u);
  EXPECT_EQ(ex.UnpSizeHigh, 1u) << "the true size, 4 GiB + 1000, from the frame count and SIZE";
  const std::uint64_t packedBytes = fs::file_size(dir_ / "big.jov") - PayloadStart(ReadFileBytes(dir_ / "big.jov"));
  EXPECT_EQ(ex.PackSize | std::uint64_t{ex.PackSizeHigh} << 32, packedBytes);
  EXPECT_EQ(Process(PK_EXTRACT, nullptr, (dir_ / "back.bin").string()), E_SUCCESS) << "the CRC of the extracted file matches";
  Close();
  // Only the length is compared, which spares reading 4 GiB back.
  EXPECT_EQ(fs::file_size(dir_ / "back.bin"), length);
}

}  // namespace
}  // namespace jov::test
