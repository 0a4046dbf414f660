// Tests of the POSIX platform layer: lossless text conversion, path parts,
// share-mode locks, attributes, DOS times, the private temporary directory,
// the message line and the module path.
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <gnu/libc-version.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_detail.h"
#include "tests/platform/platform_test_util.h"
#include "tests/scratch.h"

namespace jov::platform {
namespace {

namespace fs = std::filesystem;
using namespace jov::test;

WString W(const std::string& path) { return AnsiToWide(path); }

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

// --- Text ------------------------------------------------------------------

TEST(Text, ValidUtf8DecodesToUtf16AndBack) {
  const struct {
    std::string_view ansi;
    std::u16string_view wide;
  } kCases[] = {
      {{"\0", 1}, {u"\0", 1}},               // NUL is a character like any other
      {"plain.txt", u"plain.txt"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},  // 2-byte
      {"\xE2\x82\xAC", u"\u20AC"},               // 3-byte
      {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},  // either side of the surrogates
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},  // 4-byte: a surrogate pair
      {"a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},  // the last code point
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AnsiToWide(c.ansi), c.wide) << c.ansi;
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi) << c.ansi;
  }
}

TEST(Text, InvalidBytesBecomeEscapesThatConvertBack) {
  const struct {
    std::string_view ansi;
    std::u16string_view wide;
  } kCases[] = {
      {"\x80", u"\xDC80"},                                   // lone continuation
      {"\xFF", u"\xDCFF"},                                   // never a lead byte
      {"\xC0\x80", u"\xDCC0\xDC80"},                         // overlong NUL
      {"\xC1\xBF", u"\xDCC1\xDCBF"},                         // overlong ASCII
      {"\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},               // overlong 3-byte '/'
      {"\xF0\x8F\xBF\xBF", u"\xDCF0\xDC8F\xDCBF\xDCBF"},     // overlong 4-byte
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},               // encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},     // above U+10FFFF
      {"\xF5\x80\x80\x80", u"\xDCF5\xDC80\xDC80\xDC80"},
      {"\xE2\x82", u"\xDCE2\xDC82"},                         // truncated at the end
      {"\xE2\x82z", u"\xDCE2\xDC82z"},                       // truncated by ASCII
      {"\xE2\xC3\xA9", u"\xDCE2\u00E9"},                     // a cut sequence spares the next character
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", u"\xDCF0\xDC9F\xDC98\U0001F600"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AnsiToWide(c.ansi), c.wide) << testing::PrintToString(std::string(c.ansi));
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi) << testing::PrintToString(std::string(c.ansi));
  }
}

TEST(Text, EveryByteStringRoundTrips) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(WideToAnsi(AnsiToWide(one)), one) << byte;
  }
  // Random strings over all bytes, and over bytes that often form (nearly)
  // valid sequences, where a decoder's boundary mistakes show up.
  const std::string kNearUtf8 = "a\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFF";
  std::mt19937 gen(1251);
  for (int round = 0; round < 4000; ++round) {
    std::string text(gen() % 24, '\0');
    for (char& ch : text) {
      ch = round % 2 == 0 ? static_cast<char>(gen()) : kNearUtf8[gen() % kNearUtf8.size()];
    }
    ASSERT_EQ(WideToAnsi(AnsiToWide(text)), text) << testing::PrintToString(text);
  }
}

// Names are shortened by PosixNameBytes without converting them; it must
// count exactly the bytes the conversion makes, for any UTF-16 text.
TEST(Text, NameBytesAreTheBytesOfTheConversion) {
  const std::u16string_view kUnits = u"a\u007F\u0080\u07FF\u0800\uFFFF\xD800\xDBFF\xDC00\xDC7F\xDC80\xDCFF\xDD00\xDFFF";
  std::mt19937 gen(255);
  for (int round = 0; round < 4000; ++round) {
    WString text(gen() % 24, u'\0');
    for (char16_t& unit : text) unit = round % 2 == 0 ? static_cast<char16_t>(gen()) : kUnits[gen() % kUnits.size()];
    ASSERT_EQ(PosixNameBytes(text), WideToAnsi(text).size()) << testing::PrintToString(WideToUtf8(text));
  }
}

TEST(Text, LoneSurrogatesOtherThanEscapesBecomeQuestionMarks) {
  const struct {
    std::u16string_view wide;
    std::string_view ansi;
  } kCases[] = {
      {u"\xD800", "?"},           // high surrogate at the end
      {u"\xDBFFz", "?z"},         // high surrogate before a non-surrogate
      {u"\xDC7F", "?"},           // low surrogate below the escapes
      {u"\xDD00", "?"},           // and above them
      {u"\xD800\xDC80", "\xF0\x90\x82\x80"},  // a pair (U+10080) wins over the escape reading
      {u"\xDC80\xDCFF", "\x80\xFF"},
  };
  for (const auto& c : kCases) EXPECT_EQ(WideToAnsi(c.wide), c.ansi);
}

// --- Paths -----------------------------------------------------------------

TEST(Paths, Parts) {
  EXPECT_EQ(kPathSeparator, u'/');
  ExpectPathParts({
      {u"", u"", u"", u""},
      {u"name.txt", u"name.txt", u"", u"name.txt"},
      {u"a/b/name.txt", u"name.txt", u"a/b/", u"name.txt"},
      {u"/dir/", u"", u"/dir/", u""},
      {u"/", u"", u"/", u""},
      // '\' and ':' are ordinary characters in a POSIX name ...
      {u"C:name", u"C:name", u"", u"C:name"},
      {u"x/dir\\sub\\name.txt", u"dir\\sub\\name.txt", u"x/", u"name.txt"},
      // ... but a stored name still loses everything up to its last one.
      {u"dir\\sub/name.txt", u"name.txt", u"dir\\sub/", u"name.txt"},
      {u"dir/sub\\", u"sub\\", u"dir/", u""},
  });
}

TEST(Paths, FullPathResolvesDotsByText) {
  ScratchDir scratch;
  const std::string cwd = scratch.Path("work");
  ASSERT_EQ(::mkdir(cwd.c_str(), 0700), 0);
  const std::string oldCwd = fs::current_path().string();
  ASSERT_EQ(::chdir(cwd.c_str()), 0);

  const struct {
    std::string path, expected;
  } kCases[] = {
      {"", ""},
      {"x", cwd + "/x"},
      {"./x/./y", cwd + "/x/y"},
      {".", cwd},
      {"..", scratch.Path()},
      {"missing/../x", cwd + "/x"},  // no file system lookup for "missing"
      {"sub/", cwd + "/sub/"},       // a trailing separator survives
      {"/", "/"},
      {"//a///b//", "/a/b/"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/..", "/a"},
      {"/..", "/"},
      {"/../../x", "/x"},            // ".." at the root stays there
      {"/a/../..", "/"},
      {"/a/.hidden/..x", "/a/.hidden/..x"},  // dots inside names are names
  };
  for (const auto& c : kCases) EXPECT_EQ(WideToAnsi(FullPath(W(c.path))), c.expected) << c.path;

  ASSERT_EQ(::chdir(oldCwd.c_str()), 0);
}

// --- Files -----------------------------------------------------------------

class FileTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return scratch_.Path(name); }
  WString WPathOf(const std::string& name) const { return W(scratch_.Path(name)); }

  ScratchDir scratch_;
};

TEST_F(FileTest, OpenFailuresReportTheSystemError) {
  ASSERT_EQ(::mkdir(PathOf("dir").c_str(), 0700), 0);
  const struct {
    std::string name;
    Mode mode;
    int error;
  } kCases[] = {
      {"missing", Mode::kOpenRead, ENOENT},
      {"missing", Mode::kOpenWrite, ENOENT},
      {"dir", Mode::kOpenRead, EISDIR},  // as CreateFileW refuses a directory
      {"dir", Mode::kCreate, EISDIR},
      {"no/such/dir/f", Mode::kCreate, ENOENT},
  };
  for (const auto& c : kCases) {
    const File file = File::Open(WPathOf(c.name), c.mode, Share::kReadWrite);
    EXPECT_FALSE(file.IsOpen()) << c.name;
    EXPECT_EQ(file.Error(), c.error) << c.name;
    EXPECT_FALSE(ErrorText(file.Error()).empty());
  }
  EXPECT_FALSE(fs::exists(PathOf("missing")));
}

TEST_F(FileTest, ShareModesConflictLikeSharingViolations) {
  WriteText(PathOf("f"), "data");
  const struct {
    Share first, second;
    bool secondOpens;
  } kCases[] = {
      {Share::kExclusive, Share::kExclusive, false},
      {Share::kExclusive, Share::kReadWrite, false},
      {Share::kReadWrite, Share::kExclusive, false},
      {Share::kReadWrite, Share::kReadWrite, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.first) << " then " << static_cast<int>(c.second));
    File first = File::Open(WPathOf("f"), Mode::kOpenRead, c.first);
    ASSERT_TRUE(first.IsOpen());
    File second = File::Open(WPathOf("f"), Mode::kOpenWrite, c.second);
    EXPECT_EQ(second.IsOpen(), c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(second.Error(), EWOULDBLOCK);
    }
    first.Close();
    second.Close();
    EXPECT_TRUE(File::Open(WPathOf("f"), Mode::kOpenWrite, c.second).IsOpen());  // the lock went with the close
  }
}

// How long a momentary lock is held in the rows below: a moment, and a
// moment that a busy machine stretches by keeping the holder off the
// processor in its midst, as it does for well over 100 ms with every core
// loaded.
constexpr int kMomentMs[] = {10, 300};

// A rename over the name or a removal holds its exclusive lock for a moment
// only: a reader that meets it waits it out and reads the file it opened.
// A holder that keeps the lock still makes the open fail.
TEST_F(FileTest, AReaderWaitsOutTheMomentOfAnExclusiveLock) {
  WriteText(PathOf("f"), "data");
  for (const int momentMs : kMomentMs) {
    File holder = File::Open(WPathOf("f"), Mode::kOpenRead, Share::kExclusive);
    ASSERT_TRUE(holder.IsOpen());
    std::thread release([&holder, momentMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(momentMs));
      holder.Close();
    });
    const File reader = File::Open(WPathOf("f"), Mode::kOpenRead, Share::kReadWrite);
    release.join();
    EXPECT_TRUE(reader.IsOpen()) << momentMs << " ms: " << reader.Error();
  }

  const File keeper = File::Open(WPathOf("g"), Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(keeper.IsOpen());
  const File refused = File::Open(WPathOf("g"), Mode::kOpenRead, Share::kReadWrite);
  EXPECT_FALSE(refused.IsOpen());
  EXPECT_EQ(refused.Error(), EWOULDBLOCK);
}

TEST_F(FileTest, CreateTruncatesOnlyWhenItGetsTheLock) {
  WriteText(PathOf("f"), "keep me");
  ASSERT_EQ(::chmod(PathOf("f").c_str(), 0640), 0);
  {
    const File holder = File::Open(WPathOf("f"), Mode::kOpenRead, Share::kReadWrite);
    ASSERT_TRUE(holder.IsOpen());
    const File loser = File::Open(WPathOf("f"), Mode::kCreate, Share::kExclusive);
    EXPECT_FALSE(loser.IsOpen());
    EXPECT_EQ(loser.Error(), EWOULDBLOCK);
    EXPECT_EQ(ReadText(PathOf("f")), "keep me");
  }
  File winner = File::Open(WPathOf("f"), Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(winner.IsOpen());
  EXPECT_EQ(winner.Length(), 0);
  EXPECT_EQ(ModeOf(PathOf("f")) & 0777, 0640u);  // existing mode untouched by the create
}

TEST_F(FileTest, NoFollowRefusesASymbolicLink) {
  WriteText(PathOf("target"), "x");
  ASSERT_EQ(::symlink(PathOf("target").c_str(), PathOf("link").c_str()), 0);
  const File refused = File::Open(WPathOf("link"), Mode::kOpenRead, Share::kReadWrite, true);
  EXPECT_FALSE(refused.IsOpen());
  EXPECT_EQ(refused.Error(), ELOOP);
  EXPECT_TRUE(File::Open(WPathOf("link"), Mode::kOpenRead, Share::kReadWrite).IsOpen());
  EXPECT_TRUE(File::Open(WPathOf("target"), Mode::kOpenRead, Share::kReadWrite, true).IsOpen());
}

TEST_F(FileTest, DeleteRemovesALinkNotItsTarget) {
  WriteText(PathOf("target"), "x");
  ASSERT_EQ(::symlink(PathOf("target").c_str(), PathOf("link").c_str()), 0);
  // Even a locked target does not stand in the way: only the link goes.
  const File holder = File::Open(WPathOf("target"), Mode::kOpenRead, Share::kExclusive);
  EXPECT_TRUE(RemoveFile(WPathOf("link")));
  EXPECT_FALSE(fs::is_symlink(PathOf("link")));
  EXPECT_EQ(ReadText(PathOf("target")), "x");
}

TEST_F(FileTest, FileKinds) {
  WriteText(PathOf("file"), "x");
  ASSERT_EQ(::mkdir(PathOf("dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(PathOf("file").c_str(), PathOf("to-file").c_str()), 0);
  ASSERT_EQ(::symlink(PathOf("dir").c_str(), PathOf("to-dir").c_str()), 0);
  ASSERT_EQ(::symlink(PathOf("gone").c_str(), PathOf("dangling").c_str()), 0);
  const struct {
    std::string name;
    bool isFile, isDirectory;
  } kCases[] = {
      {"file", true, false},     {"dir", false, true},        {"missing", false, false},
      {"to-file", true, false},  {"to-dir", false, true},     {"dangling", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsExistingFile(WPathOf(c.name)), c.isFile) << c.name;
    EXPECT_EQ(IsDirectory(WPathOf(c.name)), c.isDirectory) << c.name;
  }
}

TEST_F(FileTest, ReadOnlyTogglesOnlyTheOwnerWriteBit) {
  const std::string path = PathOf("f");
  WriteText(path, "x");
  for (const mode_t start : {0644, 0755, 04750, 0600, 0200}) {
    ASSERT_EQ(::chmod(path.c_str(), start), 0);
    EXPECT_FALSE(IsReadOnly(W(path)));
    ASSERT_TRUE(SetReadOnly(W(path), true));
    EXPECT_TRUE(IsReadOnly(W(path)));
    EXPECT_EQ(ModeOf(path) & 07777, start & ~mode_t{S_IWUSR}) << std::oct << start;
    ASSERT_TRUE(SetReadOnly(W(path), false));
    EXPECT_EQ(ModeOf(path) & 07777, start) << std::oct << start;
  }
  EXPECT_FALSE(SetReadOnly(WPathOf("missing"), true));
  EXPECT_FALSE(IsReadOnly(WPathOf("missing")));
}

TEST_F(FileTest, LastWriteDosTime) {
  const EnvGuard utc("TZ", "UTC");
  const auto at = [](int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return ::timegm(&when);
  };
  const struct {
    std::time_t mtime;
    std::int32_t expected;
  } kCases[] = {
      {at(2024, 3, 15, 13, 45, 31), DosDateTime(2024, 3, 15, 13, 45, 31)},  // odd seconds round down
      {at(1980, 1, 1, 0, 0, 0), 0x00210000},                        // the first DOS time
      {at(2107, 12, 31, 23, 59, 58), DosDateTime(2107, 12, 31, 23, 59, 58)},  // the last; negative as int32
      {at(1980, 1, 1, 0, 0, 2), 0x00210001},                        // the first second past it
      {at(1979, 12, 31, 23, 59, 59), kFirstDosTime},                // earlier: the first DOS time
      {at(1970, 1, 1, 0, 0, 0), kFirstDosTime},
      {at(1969, 7, 20, 20, 17, 40), kFirstDosTime},                 // before 1970: a negative time
      {at(2108, 1, 1, 0, 0, 0), -1},
  };
  const std::string path = PathOf("f");
  WriteText(path, "x");
  ASSERT_EQ(::symlink(path.c_str(), PathOf("link").c_str()), 0);
  for (const auto& c : kCases) {
    const timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(LastWriteDosTime(W(path)), c.expected) << c.mtime;
    EXPECT_EQ(LastWriteDosTime(WPathOf("link")), c.expected) << "through a link";
  }
  {
    // The local time counts, not UTC.
    const EnvGuard east("TZ", "UTC-3");
    const timespec times[2] = {{at(2024, 3, 15, 22, 0, 0), 0}, {at(2024, 3, 15, 22, 0, 0), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(LastWriteDosTime(W(path)), DosDateTime(2024, 3, 16, 1, 0, 0));
    // 1979-12-31 22:00 UTC is 1980-01-01 01:00 there, and 21:00 UTC (the
    // year before, there) the first DOS time.
    for (const auto& [when, expected] : {std::pair{at(1979, 12, 31, 22, 0, 0), DosDateTime(1980, 1, 1, 1, 0, 0)},
                                         std::pair{at(1979, 12, 31, 20, 59, 59), kFirstDosTime}}) {
      const timespec early[2] = {{when, 0}, {when, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), early, 0), 0);
      EXPECT_EQ(LastWriteDosTime(W(path)), expected) << when;
    }
  }
  EXPECT_EQ(LastWriteDosTime(W(scratch_.Path())), -1);
  EXPECT_EQ(LastWriteDosTime(WPathOf("missing")), -1);
}

// Everything but a regular file is refused at once: a FIFO with nobody at the
// other end would block open() for good in any mode without O_NONBLOCK.
TEST_F(FileTest, OpenRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(PathOf("fifo").c_str(), PathOf("to-fifo").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = PathOf("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const std::string kPaths[] = {PathOf("fifo"), PathOf("to-fifo"), socketPath, "/dev/null", "/dev/zero"};
  for (const std::string& path : kPaths) {
    for (const Mode mode : {Mode::kOpenRead, Mode::kOpenWrite, Mode::kCreate}) {
      for (const Share share : {Share::kExclusive, Share::kReadWrite}) {
        const File file = File::Open(W(path), mode, share);
        EXPECT_FALSE(file.IsOpen()) << path << " mode " << static_cast<int>(mode);
        EXPECT_EQ(file.Error(), kErrorNotRegularFile) << path << " mode " << static_cast<int>(mode);
      }
    }
  }
  ::close(sock);
  EXPECT_TRUE(S_ISFIFO(ModeOf(PathOf("fifo"))));
  EXPECT_NE(kErrorNotRegularFile, EISDIR);
}

// The descriptor behind an open File, found through /proc by the file it names.
int DescriptorOf(const std::string& path) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// O_NONBLOCK only guards the open: a File that stayed non-blocking would hand
// EAGAIN to callers that never expect it should the file be swapped for a
// FIFO behind a link later (and does on file systems that honour it).
TEST_F(FileTest, OpenLeavesTheDescriptorBlocking) {
  WriteText(PathOf("f"), "x");
  for (const Mode mode : {Mode::kOpenRead, Mode::kOpenWrite, Mode::kCreate}) {
    const File file = File::Open(WPathOf("f"), mode, Share::kExclusive);
    ASSERT_TRUE(file.IsOpen());
    const int fd = DescriptorOf(PathOf("f"));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << static_cast<int>(mode);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST_F(FileTest, CreateUniqueIsPrivateAndLocksTheFile) {
  ASSERT_EQ(::symlink(PathOf("target").c_str(), PathOf("dangling").c_str()), 0);
  const mode_t oldMask = ::umask(0);
  WString path;
  File file = File::CreateUnique(W(scratch_.Path().string() + "/"), u"t", u"", path);
  ::umask(oldMask);
  ASSERT_TRUE(file.IsOpen()) << ErrorText(file.Error());
  EXPECT_EQ(ModeOf(WideToAnsi(path)) & 07777, 0600u) << "private whatever the umask, until its owner says otherwise";
  const File other = File::Open(path, Mode::kOpenRead, Share::kReadWrite);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(other.Error(), EWOULDBLOCK);
  EXPECT_NE(DescriptorOf(WideToAnsi(path)), -1);
  EXPECT_NE(::fcntl(DescriptorOf(WideToAnsi(path)), F_GETFD) & FD_CLOEXEC, 0);
  // A planted link stays a dangling link: nothing was created through it.
  EXPECT_FALSE(fs::exists(PathOf("target")));
  EXPECT_TRUE(fs::is_symlink(PathOf("dangling")));
}

TEST_F(FileTest, IdentityFollowsSymbolicLinks) {
  WriteText(PathOf("f"), "x");
  ASSERT_EQ(::symlink(PathOf("f").c_str(), PathOf("link").c_str()), 0);
  ASSERT_EQ(::symlink("link", PathOf("link2").c_str()), 0);
  ASSERT_EQ(::symlink(PathOf("gone").c_str(), PathOf("dangling").c_str()), 0);
  const auto identity = IdentityOf(WPathOf("f"));
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(IdentityOf(WPathOf("link")), identity);
  EXPECT_EQ(IdentityOf(WPathOf("link2")), identity);
  EXPECT_EQ(IdentityOf(WPathOf("dangling")), std::nullopt);
  EXPECT_EQ(IdentityOf(WString(u"a\0b", 3)), std::nullopt);
  // A FIFO has an identity too, and asking for it does not block.
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
  EXPECT_TRUE(IdentityOf(WPathOf("fifo")).has_value());
}

// rename() never looks through what it replaces: a link at to goes, and its
// target keeps its content and mode; a FIFO there is replaced, not opened.
TEST_F(FileTest, RenameOverReplacesALinkOrFifoItself) {
  const struct {
    const char* what;
    void (*plant)(const std::string& to, const std::string& target);
  } kCases[] = {
      {"a link to a read-only file",
       [](const std::string& to, const std::string& target) { ASSERT_EQ(::symlink(target.c_str(), to.c_str()), 0); }},
      {"a FIFO", [](const std::string& to, const std::string&) { ASSERT_EQ(::mkfifo(to.c_str(), 0600), 0); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove(PathOf("to"));
    fs::remove(PathOf("target"));
    WriteText(PathOf("target"), "target");
    ASSERT_EQ(::chmod(PathOf("target").c_str(), 0444), 0);
    WriteText(PathOf("from"), "new");
    c.plant(PathOf("to"), PathOf("target"));

    EXPECT_TRUE(RenameOver(WPathOf("from"), WPathOf("to")));
    EXPECT_TRUE(S_ISREG(ModeOf(PathOf("to"))));
    EXPECT_EQ(ReadText(PathOf("to")), "new");
    EXPECT_FALSE(fs::exists(PathOf("from")));
    EXPECT_EQ(ReadText(PathOf("target")), "target");
    EXPECT_EQ(ModeOf(PathOf("target")) & 07777, 0444u);
  }
}

// A rename is on disk only once its folder is synced: a folder that cannot be
// reached fails, one that can be is synced, whether named or implied.
TEST_F(FileTest, SyncFolderOfReportsAFolderItCannotSync) {
  ASSERT_EQ(::mkdir(PathOf("dropbox").c_str(), 0300), 0);  // write and search only
  WriteText(PathOf("plain"), "a file, not a folder");
  const struct {
    const char* what;
    WString path;
    bool synced;
  } kCases[] = {
      {"a file in the scratch folder", WPathOf("x"), true},
      {"a bare name: the current folder", u"x", true},
      {"a folder that cannot be read", WPathOf("dropbox/x"), true},
      {"a folder that does not exist", WPathOf("missing/x"), false},
      {"a file where the folder should be", WPathOf("plain/x"), false},
  };
  for (const auto& c : kCases) EXPECT_EQ(SyncFolderOf(c.path), c.synced) << c.what;
}

// Only the permission bits pass, never set-id or sticky bits, and the file
// stays its maker's.
TEST_F(FileTest, SetPermissionsSetsOnlyThePermissionBits) {
  WString path;
  File file = File::CreateUnique(W(scratch_.Path().string() + "/"), u"p.", u".tmp", path);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_TRUE(file.SetPermissions(07751));
  const std::string native = WideToAnsi(path);
  EXPECT_EQ(ModeOf(native) & 07777, 0751u);
  struct stat info {};
  ASSERT_EQ(::stat(native.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

// A reader holds its shared lock while it reads a head: a rename over the
// name waits that moment out too, stretched or not.
TEST_F(FileTest, RenameOverWaitsOutTheMomentOfAReader) {
  for (const int momentMs : kMomentMs) {
    WriteText(PathOf("from"), "new " + std::to_string(momentMs));
    WriteText(PathOf("to"), "old");
    File reader = File::Open(WPathOf("to"), Mode::kOpenRead, Share::kReadWrite);
    ASSERT_TRUE(reader.IsOpen());
    std::thread release([&reader, momentMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(momentMs));
      reader.Close();
    });
    const bool renamed = RenameOver(WPathOf("from"), WPathOf("to"));
    const int error = errno;
    release.join();
    EXPECT_TRUE(renamed) << momentMs << " ms: " << error;
    EXPECT_EQ(ReadText(PathOf("to")), "new " + std::to_string(momentMs));
  }
}

TEST_F(FileTest, RenameOverFailsAgainstAnExclusiveHolder) {
  WriteText(PathOf("from"), "new");
  WriteText(PathOf("to"), "old");
  File holder = File::Open(WPathOf("to"), Mode::kOpenRead, Share::kExclusive);
  ASSERT_TRUE(holder.IsOpen());
  EXPECT_FALSE(RenameOver(WPathOf("from"), WPathOf("to")));
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(ReadText(PathOf("from")), "new");
  EXPECT_EQ(ReadText(PathOf("to")), "old");
  holder.Close();
  EXPECT_TRUE(RenameOver(WPathOf("from"), WPathOf("to")));
  EXPECT_EQ(ReadText(PathOf("to")), "new");
}

// The system call standing in for a kernel or file system that refuses
// RENAME_NOREPLACE, so the link-and-unlink way runs here too.
int RefuseTheFlag(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}
int KnowNoRenameat2(int, const char*, int, const char*, unsigned) {
  errno = ENOSYS;
  return -1;
}

// Nothing at the name is ever replaced, whatever bears it and whichever way
// the rename goes: the result tells a taken name from a failure, and only a
// done rename changes anything.
TEST_F(FileTest, RenameNoReplaceTakesOnlyAFreeName) {
  const struct {
    const char* what;
    void (*plant)(const std::string& from, const std::string& to);
    RenameResult result;
    int error;  // errno after kFailed
    bool needsNonRoot;
  } kCases[] = {
      {"a free name", [](const std::string&, const std::string&) {}, RenameResult::kDone, 0, false},
      {"an existing file", [](const std::string&, const std::string& to) { WriteText(to, "old"); },
       RenameResult::kTaken, 0, false},
      {"a link that leads nowhere",
       [](const std::string&, const std::string& to) { ASSERT_EQ(::symlink("nowhere", to.c_str()), 0); },
       RenameResult::kTaken, 0, false},
      {"a folder", [](const std::string&, const std::string& to) { ASSERT_EQ(::mkdir(to.c_str(), 0700), 0); },
       RenameResult::kTaken, 0, false},
      {"a missing source", [](const std::string& from, const std::string&) { fs::remove(from); },
       RenameResult::kFailed, ENOENT, false},
      // The link in the new folder succeeds, the unlink in the old one
      // cannot: the new name goes again.
      {"a source in a folder that cannot be written",
       [](const std::string& from, const std::string&) {
         ASSERT_EQ(::chmod(fs::path(from).parent_path().c_str(), 0500), 0);
       },
       RenameResult::kFailed, EACCES, true},
  };
  using RenameCall = int (*)(int, const char*, int, const char*, unsigned);
  const struct {
    const char* way;
    RenameCall call;
  } kWays[] = {
      {"renameat2", nullptr},
      {"link and unlink, the flag refused", &RefuseTheFlag},
      {"link and unlink, no renameat2", &KnowNoRenameat2},
  };
  for (const auto& way : kWays) {
    SetSystemCall("renameat2", reinterpret_cast<SystemCall>(way.call));
    for (const auto& c : kCases) {
      if (c.needsNonRoot && ::geteuid() == 0) continue;
      SCOPED_TRACE(std::string(way.way) + ": " + c.what);
      fs::remove_all(PathOf("src"));
      fs::remove_all(PathOf("to"));
      fs::create_directory(PathOf("src"));
      WriteText(PathOf("src/from"), "new");
      c.plant(PathOf("src/from"), PathOf("to"));
      const bool fromThere = fs::exists(PathOf("src/from"));
      const fs::file_status before = fs::symlink_status(PathOf("to"));

      errno = 0;
      const RenameResult result = RenameNoReplace(WPathOf("src/from"), WPathOf("to"));
      const int error = errno;
      ::chmod(PathOf("src").c_str(), 0700);
      EXPECT_EQ(result, c.result);
      if (c.result == RenameResult::kFailed) {
        EXPECT_EQ(error, c.error) << std::strerror(error);
      }
      if (result == RenameResult::kDone) {
        EXPECT_EQ(ReadText(PathOf("to")), "new");
        EXPECT_FALSE(fs::exists(PathOf("src/from")));
        continue;
      }
      EXPECT_EQ(fs::exists(PathOf("src/from")), fromThere);
      if (fromThere) {
        EXPECT_EQ(ReadText(PathOf("src/from")), "new");
      }
      EXPECT_EQ(fs::symlink_status(PathOf("to")).type(), before.type());
      if (fs::is_regular_file(before)) {
        EXPECT_EQ(ReadText(PathOf("to")), "old");
      }
    }
  }
  SetSystemCall("renameat2", nullptr);
}

// A stand-in in the table is what the layer calls, its errno is the
// layer's reason, and null puts the system's own call back.
int FailWithEio(int) {
  errno = EIO;
  return -1;
}

TEST_F(FileTest, AStandInSystemCallIsTheOneCalled) {
  File file = File::Open(WPathOf("f"), Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_TRUE(SetSystemCall("fsync", reinterpret_cast<SystemCall>(&FailWithEio)));
  EXPECT_FALSE(file.Sync());
  EXPECT_EQ(file.Error(), EIO);
  EXPECT_FALSE(SyncFolderOf(WPathOf("f")));
  ASSERT_TRUE(SetSystemCall("fsync", nullptr));
  EXPECT_TRUE(file.Sync());
  EXPECT_TRUE(SyncFolderOf(WPathOf("f")));
}

TEST_F(FileTest, SetReadOnlyNeverFollowsALink) {
  const struct {
    mode_t targetMode;
    bool readOnly;
  } kCases[] = {
      {0444, false},  // would make a file someone pointed us at writable
      {0644, true},
  };
  for (const auto& c : kCases) {
    fs::remove(PathOf("link"));
    WriteText(PathOf("target"), "x");
    ASSERT_EQ(::chmod(PathOf("target").c_str(), c.targetMode), 0);
    ASSERT_EQ(::symlink(PathOf("target").c_str(), PathOf("link").c_str()), 0);
    EXPECT_FALSE(SetReadOnly(WPathOf("link"), c.readOnly)) << std::oct << c.targetMode;
    EXPECT_EQ(ModeOf(PathOf("target")) & 07777, c.targetMode) << std::oct << c.targetMode;
    EXPECT_TRUE(fs::is_symlink(PathOf("link")));
  }
  // Asking still follows the link.
  EXPECT_FALSE(IsReadOnly(WPathOf("link")));
}

TEST_F(FileTest, PermissionBits) {
  WriteText(PathOf("f"), "x");
  ASSERT_EQ(::symlink(PathOf("f").c_str(), PathOf("link").c_str()), 0);
  for (const mode_t mode : {0644, 0400, 04755, 01777, 0}) {
    ASSERT_EQ(::chmod(PathOf("f").c_str(), mode), 0);
    EXPECT_EQ(PermissionBits(WPathOf("f")), static_cast<std::int32_t>(mode)) << std::oct << mode;
    EXPECT_EQ(PermissionBits(WPathOf("link")), static_cast<std::int32_t>(mode)) << "through a link";
  }
  EXPECT_EQ(PermissionBits(WPathOf("missing")), -1);
}

// --- Temporary directory ---------------------------------------------------

class TempDirectoryTest : public testing::Test {
 protected:
  TempDirectoryTest() : tmpdir_("TMPDIR", scratch_.Path().string()) {}

  std::string PrivatePath() const { return scratch_.Path("jovpacktc-" + std::to_string(::geteuid())); }

  // A usable result: ends with '/', a real private directory of ours inside
  // the scratch directory.
  void ExpectPrivateDirectory(const std::string& dir) const {
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(DirectoryPart(W(dir.substr(0, dir.size() - 1))), W(scratch_.Path().string() + "/"));
    struct stat info {};
    ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }

  ScratchDir scratch_;
  EnvGuard tmpdir_;
};

TEST_F(TempDirectoryTest, CreatesAndReusesThePrivateDirectory) {
  bool fresh = true;
  const std::string dir = WideToAnsi(TempDirectory(&fresh));
  EXPECT_EQ(dir, PrivatePath() + "/");
  EXPECT_FALSE(fresh);
  ExpectPrivateDirectory(dir);
  fresh = true;
  EXPECT_EQ(WideToAnsi(TempDirectory(&fresh)), dir);
  EXPECT_FALSE(fresh);
}

// A directory of our own that others could enter is closed again and used: no
// new directory is made for it, so none piles up in the temporary folder.
TEST_F(TempDirectoryTest, RepairsTheModeOfOurOwnDirectory) {
  for (const mode_t mode : {0770, 0701, 0777, 0500, 0300}) {
    fs::remove_all(PrivatePath());
    ASSERT_EQ(::mkdir(PrivatePath().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(PrivatePath().c_str(), mode), 0);
    bool fresh = true;
    const std::string dir = WideToAnsi(TempDirectory(&fresh));
    EXPECT_EQ(dir, PrivatePath() + "/") << std::oct << mode;
    EXPECT_FALSE(fresh);
    ExpectPrivateDirectory(dir);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.Path()), fs::directory_iterator()), 1);
  }
}

TEST_F(TempDirectoryTest, ReplacesAnUntrustworthyPrivatePath) {
  const std::string elsewhere = scratch_.Path("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  struct Case {
    const char* what;
    void (*plant)(const std::string& path, const std::string& elsewhere);
  };
  std::vector<Case> cases = {
      {"a link to a private directory",
       [](const std::string& path, const std::string& target) { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); }},
      {"a file", [](const std::string& path, const std::string&) { WriteText(path, ""); }},
  };
  // Only root can give a directory away to somebody else.
  if (::geteuid() == 0) {
    cases.push_back({"a directory of another user", [](const std::string& path, const std::string&) {
                       ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                       ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(PrivatePath());
    c.plant(PrivatePath(), elsewhere);
    const mode_t plantedMode = ModeOf(PrivatePath());
    bool fresh = false;
    const std::string dir = WideToAnsi(TempDirectory(&fresh));
    ExpectPrivateDirectory(dir);
    EXPECT_TRUE(fresh);
    EXPECT_NE(dir, PrivatePath() + "/");
    EXPECT_EQ(FileNamePart(W(dir.substr(0, dir.size() - 1))).size(), std::string("jovpacktc-XXXXXX").size());
    EXPECT_EQ(ModeOf(PrivatePath()), plantedMode) << "the planted path is left as it was";
    EXPECT_TRUE(RemoveEmptyDirectory(W(dir)));
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// TMPDIR as it is set, against where the private directory must land.
TEST(TempDirectoryBase, FromTmpdir) {
  ScratchDir scratch;
  // Nested directories past 300 characters: the path is used whole, never cut.
  std::string deep = scratch.Path().string();
  while (deep.size() < 320) {
    deep += "/directory-with-a-long-name";
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  const std::string uidPart = "jovpacktc-" + std::to_string(::geteuid());
  const struct {
    std::optional<std::string> tmpdir;
    std::string expected;
  } kCases[] = {
      {scratch.Path().string(), scratch.Path().string() + "/" + uidPart + "/"},
      {scratch.Path().string() + "///", scratch.Path().string() + "/" + uidPart + "/"},  // trailing slashes go
      {deep, deep + "/" + uidPart + "/"},
      {std::nullopt, "/tmp/" + uidPart + "/"},
      {"", "/tmp/" + uidPart + "/"},
      {"relative/dir", "/tmp/" + uidPart + "/"},
      {"/", "/tmp/" + uidPart + "/"},  // never in the root
      {"//", "/tmp/" + uidPart + "/"},
  };
  for (const auto& c : kCases) {
    const EnvGuard tmpdir("TMPDIR", c.tmpdir);
    bool fresh = false;
    const std::string dir = WideToAnsi(TempDirectory(&fresh));
    const std::string shown = c.tmpdir.value_or("(unset)");
    ASSERT_FALSE(dir.empty()) << shown;
    EXPECT_TRUE(IsDirectory(W(dir))) << shown;
    // /tmp may hold a private directory some earlier run left untrustworthy.
    if (fresh) {
      EXPECT_EQ(dir.rfind("/tmp/jovpacktc-", 0), 0u) << shown;
      EXPECT_TRUE(RemoveEmptyDirectory(W(dir))) << shown;
    } else {
      EXPECT_EQ(dir, c.expected) << shown;
    }
  }
}

// --- Messages and the module -------------------------------------------------

TEST(Message, WithoutAHookOneLineGoesToStderr) {
  testing::internal::CaptureStderr();
  ShowMessage(nullptr, u"line one\r\nline two\n\u00E9t\u00E9", u"Error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: line one  line two \xC3\xA9t\xC3\xA9\n");

  SetMessageHook([](void*, std::u16string_view, std::u16string_view) {});
  testing::internal::CaptureStderr();
  ShowMessage(nullptr, u"text", u"caption");
  SetMessageHook(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a hook replaces the line";
}

TEST(StandardError, WritesTextAsItStands) {
  constexpr char kText[] = "line\r\nwith \0 inside\n";
  const std::string text(kText, sizeof kText - 1);
  testing::internal::CaptureStderr();
  const bool terminal = StandardErrorIsTerminal();
  WriteStandardError(text);
  WriteStandardError("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text);
  EXPECT_FALSE(terminal) << "captured into a file";
}

// A pseudo-terminal on descriptor 2 stands in for the user's terminal.
TEST(StandardError, IsTerminalOnlyForATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(slave, STDERR_FILENO), STDERR_FILENO);
  const bool onTerminal = StandardErrorIsTerminal();
  ASSERT_EQ(::dup2(saved, STDERR_FILENO), STDERR_FILENO);
  ::close(saved);
  ::close(slave);
  ::close(master);
  EXPECT_TRUE(onTerminal);
}

// Closed standard streams get the null device, each on its own descriptor,
// and only those: an open one keeps what it leads to. Descriptors 0 and 2 are
// closed here (1 stays, gtest writes there), then put back.
TEST(StandardStreams, ClosedOnesGetTheNullDeviceOpenOnesStay) {
  std::fflush(stderr);
  const int savedIn = ::dup(STDIN_FILENO), savedErr = ::dup(STDERR_FILENO);
  ASSERT_GE(savedIn, 0);
  ASSERT_GE(savedErr, 0);
  const std::optional<FileIdentity> outBefore = StandardOutputIdentity();
  ::close(STDIN_FILENO);
  ::close(STDERR_FILENO);
  const std::optional<ClosedStandardStreams> closed = FillClosedStandardStreams();
  struct stat in {}, err {};
  const bool inOpen = ::fstat(STDIN_FILENO, &in) == 0, errOpen = ::fstat(STDERR_FILENO, &err) == 0;
  const int inFlags = ::fcntl(STDIN_FILENO, F_GETFL);
  const std::optional<FileIdentity> outAfter = StandardOutputIdentity();
  ::dup2(savedIn, STDIN_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedIn);
  ::close(savedErr);
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->input);
  EXPECT_FALSE(closed->output);
  EXPECT_TRUE(closed->error);
  const std::optional<FileIdentity> null = IdentityOf(u"/dev/null");
  ASSERT_TRUE(inOpen && errOpen && null);
  EXPECT_EQ((FileIdentity{static_cast<std::uint64_t>(in.st_dev), static_cast<std::uint64_t>(in.st_ino)}), *null);
  EXPECT_EQ((FileIdentity{static_cast<std::uint64_t>(err.st_dev), static_cast<std::uint64_t>(err.st_ino)}), *null);
  EXPECT_EQ(inFlags & O_ACCMODE, O_RDWR);
  EXPECT_EQ(outAfter, outBefore) << "an open stream is left as it is";

  const std::optional<ClosedStandardStreams> none = FillClosedStandardStreams();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->input || none->output || none->error);
}

// Standard output on a file is that file, whichever name reaches it; on
// another file, or closed, it is not.
TEST_F(FileTest, StandardOutputIsTheFileItLeadsTo) {
  const WString path = WPathOf("out.txt"), link = WPathOf("link.txt"), other = WPathOf("other.txt");
  WriteText(PathOf("out.txt"), "x");
  WriteText(PathOf("other.txt"), "y");
  ASSERT_EQ(::link(PathOf("out.txt").c_str(), PathOf("link.txt").c_str()), 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  const int fd = ::open(PathOf("out.txt").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  const std::optional<FileIdentity> onFile = StandardOutputIdentity();
  ::close(STDOUT_FILENO);
  const std::optional<FileIdentity> onNothing = StandardOutputIdentity();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ASSERT_TRUE(onFile.has_value());
  EXPECT_EQ(onFile, IdentityOf(path));
  EXPECT_EQ(onFile, IdentityOf(link));
  EXPECT_NE(onFile, IdentityOf(other));
  EXPECT_FALSE(onNothing.has_value());
}

std::atomic<int> interrupts{0};
std::atomic<int> lastSignal{0};

// Every stop that can be caught takes the same way, and says which it was.
TEST(Interrupt, SignalReachesTheCallbackUntilRemoved) {
  InstallInterruptHandler([](int signal) {
    interrupts.fetch_add(1);
    lastSignal.store(signal);
  });
  int expected = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(interrupts.load(), ++expected);
    EXPECT_EQ(lastSignal.load(), signal);
  }

  InstallInterruptHandler(nullptr);
  struct sigaction current {};
  for (const int signal : {SIGTERM, SIGHUP}) {
    ASSERT_EQ(::sigaction(signal, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
  }
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(CommandLine, ArgumentsAreArgvAsTheShellSplitIt) {
  char program[] = "prog", spaced[] = "a \"b\"", empty[] = "";
  char* argv[] = {program, spaced, empty, nullptr};
  EXPECT_EQ(CommandLineArguments(3, argv), (std::vector<std::string>{"a \"b\"", ""}));
  EXPECT_TRUE(CommandLineArguments(1, argv).empty());
  EXPECT_TRUE(CommandLineArguments(0, nullptr).empty());
}

TEST(Module, PathNamesThisProgram) {
  const std::string path = WideToAnsi(ModulePath());
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(IsExistingFile(W(path)));
  // This test program links the library statically, so the module is the program.
  EXPECT_EQ(path, fs::canonical("/proc/self/exe").string());
}

// A library is opened by its full path or not at all: a bare name that the
// loader would find in the system's folders is refused, as is a relative
// path; a missing or foreign file gives the loader's reason. The C library,
// opened by its full path, hands out its own functions and no others.
TEST(Library, OpensOnlyByFullPath) {
  ScratchDir scratch;
  const fs::path notLibrary = scratch.Path() / "not-a-library.so";
  WriteText(notLibrary, "text");
  struct Row {
    std::string path;
    std::string reason;  // part of the error text
  };
  const Row rows[] = {
      {"libc.so.6", "not a full path"},
      {"./libc.so.6", "not a full path"},
      {"", "not a full path"},
      {(scratch.Path() / "missing.so").string(), "No such file"},
      {notLibrary.string(), notLibrary.string()},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_EQ(OpenLibrary(W(row.path), error), nullptr) << row.path;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.path << ": " << error;
  }
#ifdef __GLIBC__
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info), 0);
  const std::string libc = fs::canonical(info.dli_fname).string();
  std::string error;
  void* library = OpenLibrary(W(libc), error);
  ASSERT_NE(library, nullptr) << libc << ": " << error;
  EXPECT_EQ(LibrarySymbol(library, "gnu_get_libc_version"), reinterpret_cast<LibraryFunction>(&gnu_get_libc_version));
  EXPECT_EQ(LibrarySymbol(library, "NoSuchFunctionAnywhere"), nullptr);
#endif
}

// A folder the caller may write into but not read (mode -wx; refused here
// through the table, as root reads every folder) is still held open, with
// O_PATH, and serves every step; having no read access it cannot be
// synced, which counts as nothing to do, as SyncFolderOf counts it. A folder
// opened for reading reports a failing sync, unless the file system cannot
// sync folders at all.
int RefuseReadingAFolder(const char* path, int flags, mode_t mode) {
  if ((flags & O_DIRECTORY) != 0 && (flags & O_PATH) == 0) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}
int FailWithEinval(int) {
  errno = EINVAL;
  return -1;
}

TEST_F(FileTest, AFolderHeldOpenWorksWithoutReadAccessAndSyncsWhatItCan) {
  const struct {
    const char* what;
    bool readable;
    int (*fsync)(int);
    bool synced;
  } kCases[] = {
      {"readable, synced", true, nullptr, true},
      {"readable, the sync fails", true, &FailWithEio, false},
      {"readable, the file system syncs no folder", true, &FailWithEinval, true},
      {"write and search only: nothing to sync", false, &FailWithEio, true},
  };
  for (const auto& c : kCases) {
    SetSystemCall("open", c.readable ? nullptr : reinterpret_cast<SystemCall>(&RefuseReadingAFolder));
    Folder folder = Folder::Open(W(scratch_.Path()));
    SetSystemCall("open", nullptr);
    ASSERT_TRUE(folder.IsOpen()) << c.what << ": " << ErrorText(folder.Error());
    WString name;
    File file = folder.CreateUnique(u"f.", u".tmp", name);
    ASSERT_TRUE(file.IsOpen()) << c.what;
    EXPECT_EQ(file.Write("new", 3), 3) << c.what;
    file.Close();
    EXPECT_EQ(folder.RenameNoReplace(name, u"a"), RenameResult::kDone) << c.what;
    WriteText(PathOf("b"), "old");
    EXPECT_EQ(folder.RenameNoReplace(u"a", u"b"), RenameResult::kTaken) << c.what;
    EXPECT_TRUE(folder.RenameOver(u"a", u"b")) << c.what;
    EXPECT_EQ(ReadText(PathOf("b")), "new") << c.what;
    SetSystemCall("fsync", reinterpret_cast<SystemCall>(c.fsync));
    errno = 0;
    const bool synced = folder.Sync();
    const int error = errno;
    EXPECT_EQ(synced, c.synced) << c.what;
    EXPECT_EQ(error, synced ? error : EIO) << c.what;
    SetSystemCall("fsync", nullptr);
    EXPECT_TRUE(folder.Remove(u"b")) << c.what;
    EXPECT_TRUE(fs::is_empty(scratch_.Path())) << c.what;
  }
}

}  // namespace
}  // namespace jov::platform
