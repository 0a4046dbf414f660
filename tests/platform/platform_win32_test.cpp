// Tests of the Win32 platform layer: text conversion, path parts and full
// paths, share modes, attributes, DOS times, the temporary directory, the
// module path and the command line. They run under wine as on Windows.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/platform/platform_test_util.h"
#include "tests/scratch.h"

namespace jov::platform {
namespace {

namespace fs = std::filesystem;
using namespace jov::test;

WString W(const fs::path& path) {
  const std::wstring text = path.wstring();
  return WString(text.begin(), text.end());
}

fs::path P(std::u16string_view text) { return fs::path(std::wstring(text.begin(), text.end())); }

void WriteText(const WString& path, const std::string& text) { jov::test::WriteText(P(path), text); }

// --- Text ------------------------------------------------------------------

TEST(Text, AsciiPassesThroughEveryCodePage) {
  std::string ascii;
  for (int ch = 1; ch < 128; ++ch) ascii += static_cast<char>(ch);
  const WString wide = Widen(ascii);
  EXPECT_EQ(AnsiToWide(ascii), wide);
  EXPECT_EQ(WideToAnsi(wide), ascii);
  EXPECT_EQ(AnsiToWide(""), u"");
  EXPECT_EQ(WideToAnsi(u""), "");
  // Long enough that a sizing mistake between the two calls would show.
  const std::string longText(100000, 'x');
  EXPECT_EQ(WideToAnsi(AnsiToWide(longText)), longText);
}

TEST(Text, LookAlikesNeverBecomePathDelimiters) {
  // Fullwidth '\' and '/', division slash, fraction slash, fullwidth ':'.
  const std::string ansi = WideToAnsi(u"a\uFF3C\uFF0F\u2215\u2044\uFF1Ab");
  EXPECT_EQ(ansi.find_first_of("\\/:"), std::string::npos) << testing::PrintToString(ansi);
}

// --- Paths -----------------------------------------------------------------

TEST(Paths, Parts) {
  EXPECT_EQ(kPathSeparator, u'\\');
  ExpectPathParts({
      {u"", u"", u"", u""},
      {u"name.txt", u"name.txt", u"", u"name.txt"},
      {u"C:\\dir\\name.txt", u"name.txt", u"C:\\dir\\", u"name.txt"},
      {u"C:name.txt", u"name.txt", u"C:", u"name.txt"},  // ':' ends a drive part
      {u"\\\\server\\share\\", u"", u"\\\\server\\share\\", u""},
      // A stored name loses every '/' part too: Windows would follow it.
      {u"dir/..\\sub/name.txt", u"sub/name.txt", u"dir/..\\", u"name.txt"},
  });
}

TEST(Paths, FullPathAgainstTheCurrentDirectory) {
  ScratchDir scratch;
  const WString cwd = W(scratch.Path());
  const fs::path oldCwd = fs::current_path();
  fs::current_path(scratch.Path());

  const struct {
    std::u16string path, expected;
  } kCases[] = {
      {u"", u""},
      {u"x", cwd + u"\\x"},
      {u".\\x\\.\\y", cwd + u"\\x\\y"},
      {u"missing\\..\\x", cwd + u"\\x"},  // no file system lookup for "missing"
      {u"sub\\", cwd + u"\\sub\\"},       // a trailing separator survives
      {u"C:\\a\\b\\..\\c", u"C:\\a\\c"},
      {u"C:/a/b", u"C:\\a\\b"},
      {u"C:\\..\\x", u"C:\\x"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FullPath(c.path), c.expected) << WideToAnsi(c.path);
  EXPECT_EQ(FullPath(WString(u"a\0b", 3)), u"") << "a NUL would cut the name short";

  fs::current_path(oldCwd);
}

// --- Files -----------------------------------------------------------------

class FileTest : public testing::Test {
 protected:
  WString PathOf(const std::u16string& name) const { return W(scratch_.Path()) + u'\\' + name; }

  ScratchDir scratch_;
};

TEST_F(FileTest, NamesOutsideTheAnsiCodePage) {
  const WString path = PathOf(u"\u0416\u00E9\u4E2D\U0001F600.txt");
  File file = File::Open(path, Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(file.IsOpen()) << ErrorText(file.Error());
  EXPECT_EQ(file.Write("x", 1), 1);
  file.Close();
  EXPECT_TRUE(fs::exists(P(path)));
  EXPECT_TRUE(IsExistingFile(path));
  EXPECT_NE(LastWriteDosTime(path), -1);
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_FALSE(fs::exists(P(path)));
}

TEST_F(FileTest, OpenFailuresReportTheSystemError) {
  fs::create_directory(P(PathOf(u"dir")));
  const struct {
    std::u16string name;
    Mode mode;
    int error;
  } kCases[] = {
      {u"missing", Mode::kOpenRead, ERROR_FILE_NOT_FOUND},
      {u"missing", Mode::kOpenWrite, ERROR_FILE_NOT_FOUND},
      {u"dir", Mode::kOpenRead, ERROR_ACCESS_DENIED},  // no backup semantics: no directory
      {u"no\\such\\dir\\f", Mode::kCreate, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : kCases) {
    const File file = File::Open(PathOf(c.name), c.mode, Share::kReadWrite);
    EXPECT_FALSE(file.IsOpen()) << WideToAnsi(c.name);
    EXPECT_EQ(file.Error(), c.error) << WideToAnsi(c.name);
    const std::string text = ErrorText(file.Error());
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  EXPECT_FALSE(fs::exists(P(PathOf(u"missing"))));
  EXPECT_FALSE(File::Open(WString(u"a\0b", 3), Mode::kCreate, Share::kReadWrite).IsOpen());
}

TEST_F(FileTest, ShareModes) {
  WriteText(PathOf(u"f"), "data");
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
    File first = File::Open(PathOf(u"f"), Mode::kOpenRead, c.first);
    ASSERT_TRUE(first.IsOpen());
    File second = File::Open(PathOf(u"f"), Mode::kOpenWrite, c.second);
    EXPECT_EQ(second.IsOpen(), c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(second.Error(), ERROR_SHARING_VIOLATION);
    }
    // Another holder's share mode does not hide the file's time.
    EXPECT_NE(LastWriteDosTime(PathOf(u"f")), -1);
    first.Close();
    second.Close();
    EXPECT_TRUE(File::Open(PathOf(u"f"), Mode::kOpenWrite, c.second).IsOpen());
  }
}

TEST_F(FileTest, FileKinds) {
  WriteText(PathOf(u"file"), "x");
  fs::create_directory(P(PathOf(u"dir")));
  const struct {
    std::u16string name;
    bool isFile, isDirectory;
  } kCases[] = {
      {u"file", true, false},
      {u"dir", false, true},
      {u"missing", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsExistingFile(PathOf(c.name)), c.isFile) << WideToAnsi(c.name);
    EXPECT_EQ(IsDirectory(PathOf(c.name)), c.isDirectory) << WideToAnsi(c.name);
  }
}

// Only the read-only attribute changes; the hidden one stands for the rest.
TEST_F(FileTest, ReadOnlyAttribute) {
  const WString path = PathOf(u"f");
  WriteText(path, "x");
  const std::wstring native(path.begin(), path.end());
  for (const DWORD start : {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_HIDDEN}}) {
    ASSERT_TRUE(::SetFileAttributesW(native.c_str(), start));
    // The file system may add its own (archive), so the start is what it reports.
    const DWORD before = ::GetFileAttributesW(native.c_str());
    EXPECT_FALSE(IsReadOnly(path));
    ASSERT_TRUE(SetReadOnly(path, true));
    EXPECT_TRUE(IsReadOnly(path));
    EXPECT_EQ(::GetFileAttributesW(native.c_str()), (before & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(SetReadOnly(path, true));  // already so
    ASSERT_TRUE(SetReadOnly(path, false));
    EXPECT_FALSE(IsReadOnly(path));
    EXPECT_EQ(::GetFileAttributesW(native.c_str()), before);
  }
  EXPECT_FALSE(SetReadOnly(PathOf(u"missing"), true));
  EXPECT_FALSE(IsReadOnly(PathOf(u"missing")));
}

// Times are set from a local time through LocalFileTimeToFileTime, the inverse
// of the conversion under test, so the expectations hold in any time zone.
TEST_F(FileTest, LastWriteDosTime) {
  const struct {
    int year, month, day, hour, minute, second;
    std::int32_t expected;
  } kCases[] = {
      {2024, 3, 15, 13, 45, 31, DosDateTime(2024, 3, 15, 13, 45, 31)},    // odd seconds round down
      {1980, 1, 1, 0, 0, 0, 0x00210000},                          // the first DOS time
      {2107, 12, 31, 23, 59, 58, DosDateTime(2107, 12, 31, 23, 59, 58)},  // the last; negative as int32
      {1980, 1, 1, 0, 0, 2, 0x00210001},                          // the first step past it
      {1979, 12, 31, 23, 59, 58, kFirstDosTime},                  // earlier: the first DOS time
      {1601, 1, 2, 0, 0, 0, kFirstDosTime},                       // near the first time a FILETIME holds
      {2108, 1, 1, 0, 0, 0, -1},
  };
  const WString path = PathOf(u"f");
  WriteText(path, "x");
  for (const auto& c : kCases) {
    SYSTEMTIME localFields = {};
    localFields.wYear = static_cast<WORD>(c.year);
    localFields.wMonth = static_cast<WORD>(c.month);
    localFields.wDay = static_cast<WORD>(c.day);
    localFields.wHour = static_cast<WORD>(c.hour);
    localFields.wMinute = static_cast<WORD>(c.minute);
    localFields.wSecond = static_cast<WORD>(c.second);
    FILETIME local, utc;
    ASSERT_TRUE(::SystemTimeToFileTime(&localFields, &local));
    ASSERT_TRUE(::LocalFileTimeToFileTime(&local, &utc));
    {
      const std::wstring native(path.begin(), path.end());
      const HANDLE handle = ::CreateFileW(native.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &utc));
      ::CloseHandle(handle);
    }
    EXPECT_EQ(LastWriteDosTime(path), c.expected) << c.year << "-" << c.month << "-" << c.day;
  }
  EXPECT_EQ(LastWriteDosTime(W(scratch_.Path())), -1) << "a directory";
  EXPECT_EQ(LastWriteDosTime(PathOf(u"missing")), -1);
}

// A device and a pipe open at once, without waiting for anything; neither is
// a file to archive.
TEST_F(FileTest, OpenRefusesDevicesAndPipes) {
  for (const Mode mode : {Mode::kOpenRead, Mode::kOpenWrite, Mode::kCreate}) {
    for (const WString& device : {WString(u"NUL"), WString(u"\\\\.\\NUL")}) {
      const File file = File::Open(device, mode, Share::kReadWrite);
      EXPECT_FALSE(file.IsOpen()) << WideToAnsi(device);
      EXPECT_EQ(file.Error(), kErrorNotRegularFile) << WideToAnsi(device);
    }
    // A pipe with a free instance: a client may connect before the server
    // asks for one, so the open succeeds and only the kind check stands in
    // the way. No connect is left pending: wine's server once dropped a test
    // whose pipe was closed under a pending overlapped connect.
    const std::wstring pipeName = L"\\\\.\\pipe\\jovplatform-test-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE server =
        ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    {
      const File file = File::Open(WString(pipeName.begin(), pipeName.end()), mode, Share::kReadWrite);
      EXPECT_FALSE(file.IsOpen());
      EXPECT_EQ(file.Error(), kErrorNotRegularFile);
    }
    ::CloseHandle(server);
  }
  EXPECT_EQ(kErrorNotRegularFile, ERROR_BAD_FILE_TYPE);
}

// Symbolic links need a privilege on Windows (or developer mode); the tests
// that plant one skip when the system refuses.
bool MakeFileLink(const WString& link, const WString& target) {
  const std::wstring apiLink(link.begin(), link.end());
  const std::wstring apiTarget(target.begin(), target.end());
  return ::CreateSymbolicLinkW(apiLink.c_str(), apiTarget.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
         ::CreateSymbolicLinkW(apiLink.c_str(), apiTarget.c_str(), 0);
}

TEST_F(FileTest, LinksAreFollowedForIdentityButNeverForChanges) {
  const WString target = PathOf(u"target");
  const WString link = PathOf(u"link");
  WriteText(target, "target");
  ASSERT_TRUE(SetReadOnly(target, true));
  // Some systems report success and make nothing.
  const bool made = MakeFileLink(link, target);
  const DWORD linkAttributes = ::GetFileAttributesW(std::wstring(link.begin(), link.end()).c_str());
  if (!made || linkAttributes == INVALID_FILE_ATTRIBUTES || (linkAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no symbolic links here";
  }

  EXPECT_EQ(IdentityOf(link), IdentityOf(target));
  EXPECT_FALSE(SetReadOnly(link, false));
  EXPECT_TRUE(IsReadOnly(target));

  WriteText(PathOf(u"from"), "new");
  EXPECT_TRUE(RenameOver(PathOf(u"from"), link));
  EXPECT_EQ((::GetFileAttributesW(std::wstring(link.begin(), link.end()).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT), 0u);
  EXPECT_EQ(ReadText(P(link)), "new");
  EXPECT_EQ(ReadText(P(target)), "target");
  EXPECT_TRUE(IsReadOnly(target));
}

// A holder that did not share delete access keeps the file where it is, and
// the read-only bit cleared for the attempt comes back.
TEST_F(FileTest, RenameOverAFileHeldOpenRestoresItsReadOnlyBit) {
  WriteText(PathOf(u"from"), "new");
  WriteText(PathOf(u"to"), "old");
  ASSERT_TRUE(SetReadOnly(PathOf(u"to"), true));
  {
    const File holder = File::Open(PathOf(u"to"), Mode::kOpenRead, Share::kReadWrite);
    ASSERT_TRUE(holder.IsOpen());
    EXPECT_FALSE(RenameOver(PathOf(u"from"), PathOf(u"to")));
    EXPECT_TRUE(IsReadOnly(PathOf(u"to")));
  }
  EXPECT_TRUE(IsExistingFile(PathOf(u"from")));
  EXPECT_TRUE(RenameOver(PathOf(u"from"), PathOf(u"to")));
  EXPECT_FALSE(IsExistingFile(PathOf(u"from")));
}

// Nothing at the name is ever replaced, whatever bears it: the result tells a
// taken name from a failure, and only a done rename changes anything. A link
// that leads nowhere is planted only where the system makes links.
TEST_F(FileTest, RenameNoReplaceTakesOnlyAFreeName) {
  const struct {
    const char* what;
    bool (*plant)(const WString& from, const WString& to);  // false: cannot be made here
    RenameResult result;
    DWORD error;  // GetLastError() after kFailed
  } kCases[] = {
      {"a free name", [](const WString&, const WString&) { return true; }, RenameResult::kDone, 0},
      {"an existing file",
       [](const WString&, const WString& to) {
         WriteText(to, "old");
         return true;
       },
       RenameResult::kTaken, 0},
      {"a link that leads nowhere",
       [](const WString& from, const WString& to) {
         const DWORD attributes = MakeFileLink(to, from + u".nowhere")
                                      ? ::GetFileAttributesW(std::wstring(to.begin(), to.end()).c_str())
                                      : INVALID_FILE_ATTRIBUTES;
         return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
       },
       RenameResult::kTaken, 0},
      {"a folder",
       [](const WString&, const WString& to) { return fs::create_directory(P(to)); },
       RenameResult::kTaken, 0},
      {"a missing source",
       [](const WString& from, const WString&) { return fs::remove(P(from)); },
       RenameResult::kFailed, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(P(PathOf(u"to")), ignored);
    WriteText(PathOf(u"from"), "new");
    if (!c.plant(PathOf(u"from"), PathOf(u"to"))) {
      std::cout << c.what << ": cannot be made here, skipped\n";
      continue;
    }
    const bool fromThere = IsExistingFile(PathOf(u"from"));
    const fs::file_status before = fs::symlink_status(P(PathOf(u"to")));

    ::SetLastError(0);
    const RenameResult result = RenameNoReplace(PathOf(u"from"), PathOf(u"to"));
    const DWORD error = ::GetLastError();
    EXPECT_EQ(result, c.result);
    if (c.result == RenameResult::kFailed) {
      EXPECT_EQ(error, c.error);
    }
    if (result == RenameResult::kDone) {
      EXPECT_EQ(ReadText(P(PathOf(u"to"))), "new");
      EXPECT_FALSE(IsExistingFile(PathOf(u"from")));
      continue;
    }
    EXPECT_EQ(IsExistingFile(PathOf(u"from")), fromThere);
    if (fromThere) {
      EXPECT_EQ(ReadText(P(PathOf(u"from"))), "new");
    }
    EXPECT_EQ(fs::symlink_status(P(PathOf(u"to"))).type(), before.type());
    if (fs::is_regular_file(before)) {
      EXPECT_EQ(ReadText(P(PathOf(u"to"))), "old");
    }
  }
}

// A stand-in in the table is what the layer calls, its last error is the
// layer's reason, and null puts the system's own call back.
BOOL WINAPI FailWithDiskFull(HANDLE) {
  ::SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

TEST_F(FileTest, AStandInSystemCallIsTheOneCalled) {
  File file = File::Open(PathOf(u"f"), Mode::kCreate, Share::kExclusive);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_TRUE(SetSystemCall("FlushFileBuffers", reinterpret_cast<SystemCall>(&FailWithDiskFull)));
  EXPECT_FALSE(file.Sync());
  EXPECT_EQ(file.Error(), ERROR_DISK_FULL);
  ASSERT_TRUE(SetSystemCall("FlushFileBuffers", nullptr));
  EXPECT_TRUE(file.Sync());
}

// FILE_TYPE_UNKNOWN is both a kind and what a failing GetFileType returns;
// only the last error tells them apart. A failure is the system's reason, and
// either way no handle stays open.
DWORD WINAPI FailToTellTheKind(HANDLE) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FILE_TYPE_UNKNOWN;
}

DWORD WINAPI AnUnknownKind(HANDLE) { return FILE_TYPE_UNKNOWN; }

TEST_F(FileTest, AFailingKindCheckGivesTheSystemsReason) {
  WriteText(PathOf(u"f"), "x");
  const struct {
    DWORD(WINAPI* getFileType)(HANDLE);
    int error;
  } kCases[] = {
      {&FailToTellTheKind, ERROR_ACCESS_DENIED},
      {&AnUnknownKind, kErrorNotRegularFile},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(SetSystemCall("GetFileType", reinterpret_cast<SystemCall>(c.getFileType)));
    const File file = File::Open(PathOf(u"f"), Mode::kOpenRead, Share::kExclusive);
    ASSERT_TRUE(SetSystemCall("GetFileType", nullptr));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Error(), c.error);
    // The exclusive open above left nothing behind that would refuse this one.
    EXPECT_TRUE(File::Open(PathOf(u"f"), Mode::kOpenRead, Share::kExclusive).IsOpen());
  }
}

// A move the system refuses leaves both names as they were, the read-only bit
// that RenameOver clears for the attempt included, and reports the system's
// reason; a taken name is told from a failure only by ERROR_ALREADY_EXISTS.
BOOL WINAPI RefuseMove(LPCWSTR, LPCWSTR, DWORD) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

BOOL WINAPI MoveOntoATakenName(LPCWSTR, LPCWSTR, DWORD) {
  ::SetLastError(ERROR_ALREADY_EXISTS);
  return FALSE;
}

TEST_F(FileTest, ARefusedMoveChangesNothing) {
  const struct {
    const char* what;
    BOOL(WINAPI* move)(LPCWSTR, LPCWSTR, DWORD);
    bool toExists, toReadOnly;
    RenameResult noReplace;
  } kCases[] = {
      {"over a file", &RefuseMove, true, false, RenameResult::kFailed},
      {"over a read-only file", &RefuseMove, true, true, RenameResult::kFailed},
      {"to a free name", &RefuseMove, false, false, RenameResult::kFailed},
      {"onto a name taken meanwhile", &MoveOntoATakenName, false, false, RenameResult::kTaken},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const WString from = PathOf(u"from");
    const WString to = PathOf(u"to");
    if (IsExistingFile(to)) {
      ASSERT_TRUE(SetReadOnly(to, false));
    }
    std::error_code ignored;
    fs::remove(P(to), ignored);
    WriteText(from, "new");
    if (c.toExists) WriteText(to, "old");
    if (c.toReadOnly) {
      ASSERT_TRUE(SetReadOnly(to, true));
    }
    ASSERT_TRUE(SetSystemCall("MoveFileExW", reinterpret_cast<SystemCall>(c.move)));
    ::SetLastError(0);
    const bool over = RenameOver(from, to);
    const DWORD overError = ::GetLastError();
    const RenameResult noReplace = RenameNoReplace(from, to);
    const DWORD noReplaceError = ::GetLastError();
    ASSERT_TRUE(SetSystemCall("MoveFileExW", nullptr));

    EXPECT_FALSE(over);
    EXPECT_EQ(overError, c.move == &RefuseMove ? DWORD{ERROR_ACCESS_DENIED} : DWORD{ERROR_ALREADY_EXISTS});
    EXPECT_EQ(noReplace, c.noReplace);
    if (noReplace == RenameResult::kFailed) {
      EXPECT_EQ(noReplaceError, DWORD{ERROR_ACCESS_DENIED});
    }
    EXPECT_EQ(ReadText(P(from)), "new");
    EXPECT_EQ(IsExistingFile(to), c.toExists);
    if (c.toExists) {
      EXPECT_EQ(ReadText(P(to)), "old");
      EXPECT_EQ(IsReadOnly(to), c.toReadOnly);
    }
  }
  // The system's own call is back: the same move now happens.
  EXPECT_EQ(RenameNoReplace(PathOf(u"from"), PathOf(u"to")), RenameResult::kDone);
  EXPECT_EQ(ReadText(P(PathOf(u"to"))), "new");
}

TEST_F(FileTest, PermissionBitsHaveNoMeaningHere) {
  WriteText(PathOf(u"f"), "x");
  EXPECT_EQ(PermissionBits(PathOf(u"f")), -1);
}

// --- Temporary directory, standard error, module, command line ---------------

TEST(TempDirectory, IsAnExistingDirectoryEndingWithTheSeparator) {
  bool fresh = true;
  const WString dir = TempDirectory(&fresh);
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), u'\\');
  EXPECT_TRUE(IsDirectory(dir));
  EXPECT_FALSE(fresh);
}

// The temporary path is never cut: a path as long as the system allows is
// used whole, and a longer one, if the system refuses it, gives nothing at
// all. The directories need not exist for the question.
TEST(TempDirectory, LongPathIsUsedWholeOrNotAtAll) {
  const auto pathOfLength = [](std::size_t length) {
    std::wstring path = L"C:\\";
    while (path.size() < length) path += path.size() % 40 == 39 ? L'\\' : L'd';
    return path;
  };
  const struct {
    std::size_t length;
    bool mustFit;
  } kCases[] = {
      {MAX_PATH - 2, true},  // with its separator, the longest MAX_PATH holds
      {MAX_PATH + 40, false},
      {1000, false},
  };
  for (const auto& c : kCases) {
    const std::wstring path = pathOfLength(c.length);
    const EnvGuard tmp(L"TMP", path);
    const EnvGuard temp(L"TEMP", path);
    const WString dir = TempDirectory();
    const WString expected = WString(path.begin(), path.end()) + u'\\';
    if (c.mustFit || !dir.empty()) {
      EXPECT_EQ(dir, expected) << c.length;
    }
  }
}

// Standard error pointed at a file: no console, and the bytes arrive as given.
TEST(StandardError, WritesTextAsItStandsAndIsNoConsoleWhenRedirected) {
  ScratchDir scratch;
  const std::wstring path = (scratch.Path() / L"stderr.txt").native();
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, file);
  constexpr char kText[] = "line\r\nwith \0 inside\n";
  const std::string text(kText, sizeof kText - 1);
  const bool terminal = StandardErrorIsTerminal();
  WriteStandardError(text);
  WriteStandardError("");
  ::SetStdHandle(STD_ERROR_HANDLE, saved);
  ::CloseHandle(file);
  EXPECT_FALSE(terminal);
  EXPECT_EQ(ReadText(scratch.Path() / L"stderr.txt"), text);
}

// The console ends its lines with CR LF itself; a text-mode stream would
// write CR CR LF.
TEST(StandardStreams, PassBytesAsWritten) {
  UseBinaryStandardStreams();
  EXPECT_EQ(::_setmode(::_fileno(stdout), _O_BINARY), _O_BINARY);
  EXPECT_EQ(::_setmode(::_fileno(stderr), _O_BINARY), _O_BINARY);
}

// Standard output on a file is that file, whichever name reaches it; on
// another file, or with none, it is not.
TEST(StandardStreams, StandardOutputIsTheFileItLeadsTo) {
  ScratchDir scratch;
  const fs::path path = scratch.Path() / L"out.txt", link = scratch.Path() / L"link.txt";
  jov::test::WriteText(path, "x");
  jov::test::WriteText(scratch.Path() / L"other.txt", "y");
  const bool linked = ::CreateHardLinkW(link.c_str(), path.c_str(), nullptr) != 0;
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
  const std::optional<FileIdentity> onFile = StandardOutputIdentity();
  ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  const std::optional<FileIdentity> onNothing = StandardOutputIdentity();
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(file);
  ASSERT_TRUE(onFile.has_value());
  EXPECT_EQ(onFile, IdentityOf(W(path)));
  if (linked) {
    EXPECT_EQ(onFile, IdentityOf(W(link)));
  }
  EXPECT_NE(onFile, IdentityOf(W(scratch.Path() / L"other.txt")));
  EXPECT_FALSE(onNothing.has_value());
}

// A standard handle whose value names no open handle is the fault: the next
// file opened takes that value, and what is written to standard error lands
// in it. Filled, the standard handle and the C runtime's descriptor 2 lead to
// NUL, and a file opened afterwards receives nothing. The other two streams
// are open and stay as they are.
TEST(StandardStreams, AHandleThatNamesNothingGetsTheNullDevice) {
  ScratchDir scratch;
  const fs::path probe = scratch.Path() / L"probe.txt", file = scratch.Path() / L"file.txt";
  std::fflush(stderr);
  const int savedErr = ::_dup(2);
  ASSERT_GE(savedErr, 0);
  // Closed last before the fill: any handle opened after it may take its value.
  const HANDLE gone = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(gone, INVALID_HANDLE_VALUE);
  ::CloseHandle(gone);
  const HANDLE savedIn = ::GetStdHandle(STD_INPUT_HANDLE), savedOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, gone);
  const std::optional<ClosedStandardStreams> closed = FillClosedStandardStreams();
  const HANDLE filled = ::GetStdHandle(STD_ERROR_HANDLE);
  const DWORD filledType = ::GetFileType(filled);
  const intptr_t runtimeHandle = ::_get_osfhandle(2);
  const HANDLE opened = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  WriteStandardError("words that belong to no file");
  std::fputs("nor these", stderr);
  std::fflush(stderr);
  const HANDLE inAfter = ::GetStdHandle(STD_INPUT_HANDLE), outAfter = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (opened != INVALID_HANDLE_VALUE) ::CloseHandle(opened);
  ::_dup2(savedErr, 2);
  ::_close(savedErr);
  ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(2)));
  ASSERT_TRUE(closed.has_value());
  EXPECT_FALSE(closed->input);
  EXPECT_FALSE(closed->output);
  EXPECT_TRUE(closed->error);
  EXPECT_EQ(filledType, static_cast<DWORD>(FILE_TYPE_CHAR)) << "NUL is a character device";
  EXPECT_EQ(reinterpret_cast<HANDLE>(runtimeHandle), filled) << "stderr writes where the standard handle leads";
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  EXPECT_NE(opened, filled);
  EXPECT_EQ(ReadText(file), "");
  EXPECT_EQ(inAfter, savedIn);
  EXPECT_EQ(outAfter, savedOut);
}

TEST(Module, PathNamesThisProgram) {
  // This test program links the platform layer statically, so the module is the program.
  wchar_t buffer[MAX_PATH * 4] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  ASSERT_GT(length, 0u);
  EXPECT_EQ(ModulePath(), WString(buffer, buffer + length));
}

// A library is opened by its full path or not at all: a bare name that the
// loader would search for is refused; a missing file gives the system's
// reason. KERNEL32, opened from the system folder, hands out its functions.
TEST(Library, OpensOnlyByFullPath) {
  wchar_t system[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  const WString folder = WString(system, system + length) + u"\\";
  for (const WString& path : {WString(u"kernel32.dll"), WString(u".\\kernel32.dll"), WString()}) {
    std::string error;
    EXPECT_EQ(OpenLibrary(path, error), nullptr) << WideToAnsi(path);
    EXPECT_NE(error.find("not a full path"), std::string::npos) << error;
  }
  std::string error;
  EXPECT_EQ(OpenLibrary(folder + u"no-such-library-here.dll", error), nullptr);
  EXPECT_NE(error.find("no-such-library-here.dll: "), std::string::npos) << error;
  void* library = OpenLibrary(folder + u"kernel32.dll", error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(LibrarySymbol(library, "GetTickCount"),
            reinterpret_cast<LibraryFunction>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTickCount")));
  EXPECT_EQ(LibrarySymbol(library, "NoSuchFunctionAnywhere"), nullptr);
}

// ctest passes only options without spaces or quotes, which every splitting
// rule agrees on, so the C runtime's argv is the reference.
TEST(CommandLine, ArgumentsComeFromTheProcessCommandLine) {
  const std::vector<std::string> argv = testing::internal::GetArgvs();
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(CommandLineArguments(0, nullptr), std::vector<std::string>(argv.begin() + 1, argv.end()));
}

}  // namespace
}  // namespace jov::platform
