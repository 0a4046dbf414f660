// Allocation hooks, the checked allocation entry points and OutputBound.
#include <gtest/gtest.h>

#include <vector>

#include "codec/codec.h"
#include "tests/alloc_hooks_guard.h"

namespace jov {
namespace {

// Byte counts that reached the allocation hook, in call order. The hooks are plain functions with
// no context argument, so what they record sits in globals that SetUp clears before the next test.
std::vector<std::uint32_t> gRequests;
int gReleases = 0;

void* RecordingAllocate(std::uint32_t count) {
  gRequests.push_back(count);
  return ::operator new(count);
}
void RecordingRelease(void* block) {
  ++gReleases;
  ::operator delete(block);
}

class AllocHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gRequests.clear();
    gReleases = 0;
  }
  // A member, so the recording hooks are already installed when SetUp runs.
  const test::AllocHooksGuard hooks_{&RecordingAllocate, &RecordingRelease};
};

TEST_F(AllocHooksTest, RefusedCountsNeverReachTheHook) {
  struct Case {
    std::uint32_t count, size;
    const char* why;
  };
  // The two overflow rows differ: 0x10000 * 0x10000 wraps to exactly 0, while 0x10001 * 0x10001
  // wraps to 0x20001, a plausible count that a test for zero would let through.
  const Case refused[] = {
      {0, 16, "zero count"},
      {16, 0, "zero size"},
      {0x10000, 0x10000, "product wraps to 0"},
      {0x10001, 0x10001, "product overflows, caught by the division test"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(CodecAlloc(c.count, c.size), nullptr) << c.why;
  }
  EXPECT_EQ(CodecAllocBytes(0), nullptr);
  EXPECT_TRUE(gRequests.empty());
}

TEST_F(AllocHooksTest, ProductAndByteCountsGoToTheHook) {
  void* a = CodecAlloc(3, 5);
  void* b = CodecAllocBytes(7);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(gRequests, (std::vector<std::uint32_t>{15, 7}));
  CodecFree(a);
  CodecFree(b);
  // Null must not reach the release hook, so the count below stays at 2.
  CodecFree(nullptr);
  EXPECT_EQ(gReleases, 2);
}

TEST_F(AllocHooksTest, NullArgumentInstallsThatDefault) {
  SetAllocHooks(&RecordingAllocate, nullptr);
  AllocateProc allocate = nullptr;
  ReleaseProc release = nullptr;
  GetAllocHooks(&allocate, &release);
  EXPECT_EQ(allocate, &RecordingAllocate);
  EXPECT_EQ(release, &DefaultRelease);
  void* block = CodecAllocBytes(32);
  CodecFree(block);
  // The first half of the mixed pair: the block still came from the recording hook.
  EXPECT_EQ(gRequests.size(), 1u);
  EXPECT_EQ(gReleases, 0);  // went to the default release

  SetAllocHooks(nullptr, nullptr);
  GetAllocHooks(&allocate, nullptr);  // a null out-argument is skipped
  GetAllocHooks(nullptr, &release);
  EXPECT_EQ(allocate, &DefaultAllocate);
  EXPECT_EQ(release, &DefaultRelease);
}

TEST(DefaultAllocateTest, LargeCountsFollowTheBuildWidth) {
  if constexpr (sizeof(void*) == 4) {
    EXPECT_EQ(DefaultAllocate(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(DefaultAllocate(0x80000000u), nullptr);
  } else {
    // The 64-bit build hands the count to the heap.
    void* block = DefaultAllocate(0x80000000u);
    ASSERT_NE(block, nullptr);
    DefaultRelease(block);
  }
  void* small = DefaultAllocate(1);
  EXPECT_NE(small, nullptr);
  DefaultRelease(small);
  DefaultRelease(nullptr);
}

TEST(OutputBoundTest, Values) {
  // The values fit n + n / 8 + 256 with integer division: 7 gives 7 + 0 + 256, 8 gives 8 + 1 +
  // 256, and 65536 gives 65536 + 8192 + 256.
  EXPECT_EQ(OutputBound(0), 256u);
  EXPECT_EQ(OutputBound(7), 263u);
  EXPECT_EQ(OutputBound(8), 265u);
  EXPECT_EQ(OutputBound(65536), 73984u);
}

}  // namespace
}  // namespace jov
