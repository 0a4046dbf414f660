// File behaviour that both implementations of the platform layer share; only
// the system's error codes differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/platform.h"

#if defined(_WIN32)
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

// A directory of its own in the temporary directory, removed with everything
// in it.
class SharedScratchDir {
 public:
  SharedScratchDir() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("jovplatform-shared-" + std::to_string(random()));
    if (!fs::create_directory(path_)) throw std::runtime_error("scratch directory exists");
  }
  ~SharedScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  SharedScratchDir(const SharedScratchDir&) = delete;
  SharedScratchDir& operator=(const SharedScratchDir&) = delete;

  fs::path Path(const std::string& name) const { return path_ / name; }
  WString WPath(const std::string& name) const { return Path(name).u16string(); }

 private:
  fs::path path_;
};

class SharedFileTest : public testing::Test {
 protected:
  SharedScratchDir scratch_;
};

TEST_F(SharedFileTest, ReadWriteSeekAndMove) {
  File file = File::Open(scratch_.WPath("f"), Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(file.IsOpen()) << ErrorText(file.Error());
  EXPECT_EQ(file.Write("hello world", 11), 11);
  EXPECT_EQ(file.Length(), 11);
  ASSERT_TRUE(file.Seek(6));
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);  // short only at the end
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
  EXPECT_FALSE(file.Seek(-1));
  EXPECT_EQ(file.Error(), kNegativeSeekError);

  File moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  ASSERT_TRUE(moved.IsOpen());
  // Assigning over an open File closes it, which ends its exclusive share.
  moved = File();
  EXPECT_FALSE(moved.IsOpen());
  File again = File::Open(scratch_.WPath("f"), Mode::kOpenRead, Share::kExclusive);
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ(again.Write("x", 1), -1);  // opened for reading only
  EXPECT_EQ(again.Error(), kNotOpenForWritingError);
  again.Close();
  again.Close();
  EXPECT_FALSE(again.IsOpen());
}

TEST_F(SharedFileTest, OffsetsBeyond4GiB) {
  constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;
  File file = File::Open(scratch_.WPath("sparse"), Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_TRUE(file.SetLength(kFourGiB + 10));
  EXPECT_EQ(file.Length(), kFourGiB + 10);
  // SetLength leaves the position at the new end, as SetEndOfFile does.
  EXPECT_EQ(file.Write("end", 3), 3);
  EXPECT_EQ(file.Length(), kFourGiB + 13);
  ASSERT_TRUE(file.Seek(kFourGiB + 9));
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), std::string("\0end", 4));
  ASSERT_TRUE(file.SetLength(3));
  EXPECT_EQ(file.Length(), 3);
  EXPECT_FALSE(file.SetLength(-1));
}

TEST_F(SharedFileTest, RemoveFailsWhileAnotherHolderHasTheFileOpen) {
  std::ofstream(scratch_.Path("f"), std::ios::binary) << "x";
  File holder = File::Open(scratch_.WPath("f"), Mode::kOpenRead, Share::kReadWrite);
  ASSERT_TRUE(holder.IsOpen());
  EXPECT_FALSE(RemoveFile(scratch_.WPath("f")));
  EXPECT_TRUE(fs::exists(scratch_.Path("f")));
  holder.Close();
  EXPECT_TRUE(RemoveFile(scratch_.WPath("f")));
  EXPECT_FALSE(fs::exists(scratch_.Path("f")));
  EXPECT_FALSE(RemoveFile(scratch_.WPath("f")));
}

}  // namespace
}  // namespace jov::platform
