// The operating-system layer: files with share modes, attributes, times, paths,
// the temporary directory, the message box, text conversion, the module's own
// path and the process command line. One interface, a POSIX and a Win32
// implementation; each call maps onto one Windows API call (named beside it)
// so the two stay alike.
//
// Wide text is UTF-16 in std::u16string on every platform. "ANSI" text is the
// system's 8-bit code page: CP_ACP on Windows, UTF-8 on POSIX.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jov::platform {

using WString = std::u16string;

// --- Text ------------------------------------------------------------------

// ANSI -> wide (MultiByteToWideChar, CP_ACP). On POSIX lossless for any byte
// string: a byte that is not part of valid UTF-8 becomes the code unit
// 0xDC00 + byte, which WideToAnsi turns back into the same byte.
WString AnsiToWide(std::string_view text);
// Wide -> ANSI (WideCharToMultiByte, CP_ACP); characters the code page lacks
// become '?'.
std::string WideToAnsi(std::u16string_view text);
// Code page 1251 -> wide (MultiByteToWideChar, 1251).
WString Cp1251ToWide(std::string_view text);
// ASCII-only convenience for literals.
WString Widen(std::string_view ascii);

// --- Paths -----------------------------------------------------------------

// The separator appended to directories: '\' on Windows, '/' on POSIX.
extern const char16_t kPathSeparator;
// True for a character that ends a directory part: '\' and ':' on Windows,
// '/' on POSIX.
bool IsPathDelimiter(char16_t ch);
// Everything after the last delimiter (the whole path when there is none).
WString FileNamePart(std::u16string_view path);
// Everything up to and including the last delimiter (empty when none).
WString DirectoryPart(std::u16string_view path);
// The file-name part of a name stored in an archive: additionally drops
// everything up to its last '\' or '/', so names written on Windows extract
// cleanly on POSIX and no name can reach outside the target directory.
WString StoredNamePart(std::u16string_view name);
// Full path of a relative path against the current directory, '.' and '..'
// resolved by text (GetFullPathNameW). Empty on failure.
WString FullPath(std::u16string_view path);

// --- Files -----------------------------------------------------------------

enum class Share {
  kExclusive,  // no other process may open the file while it is open
  kReadWrite,  // others may read and write meanwhile
};

enum class Mode {
  kOpenRead,   // existing file, read only               (OPEN_EXISTING, GENERIC_READ)
  kOpenWrite,  // existing file, write only              (OPEN_EXISTING, GENERIC_WRITE)
  kCreate,     // create or truncate, read and write     (CREATE_ALWAYS)
};

// An open file (CreateFileW). Move-only; the destructor closes it.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens path; on failure IsOpen() is false and Error() tells why. On POSIX
  // temporary files may pass noFollow to refuse a symbolic link (O_NOFOLLOW);
  // Windows has no such flag and ignores it.
  static File Open(std::u16string_view path, Mode mode, Share share, bool noFollow = false);

  bool IsOpen() const;
  // The system error code of the failed open, or of the last failed call.
  int Error() const { return error_; }

  // Bytes read (0 at the end), or -1 on failure (ReadFile).
  std::int64_t Read(void* buffer, std::uint32_t count);
  // Bytes written, or -1 on failure (WriteFile).
  std::int64_t Write(const void* buffer, std::uint32_t count);
  bool Seek(std::int64_t offset);         // from the start (SetFilePointerEx)
  bool SetLength(std::int64_t length);    // (SetEndOfFile at length)
  std::int64_t Length();                  // -1 on failure (GetFileSizeEx)
  void Close();                           // (CloseHandle); closing twice is fine

 private:
  std::intptr_t handle_ = -1;
  int error_ = 0;
};

// The system's description of an error code (FormatMessageW).
std::string ErrorText(int error);

// Deletes a file (DeleteFileW). Fails when another holder keeps it open
// without delete sharing. On POSIX an exclusive lock that conflicts stands in.
// Not named DeleteFile: windows.h defines that name as a macro.
bool RemoveFile(std::u16string_view path);
// True when path names an existing file that is not a directory, following
// links (GetFileAttributesW).
bool IsExistingFile(std::u16string_view path);
// True when path names an existing directory.
bool IsDirectory(std::u16string_view path);
// Read-only attribute (FILE_ATTRIBUTE_READONLY; the owner-write bit on POSIX).
bool IsReadOnly(std::u16string_view path);
// Sets or clears only the read-only attribute, keeping the others
// (GetFileAttributesW + SetFileAttributesW). False when they cannot be read or
// written.
bool SetReadOnly(std::u16string_view path, bool readOnly);
// The last-write time as a local MS-DOS date-time (date in the high 16 bits),
// following links (GetFileTime, FileTimeToLocalFileTime, FileTimeToDosDateTime);
// -1 on any failure, for a directory, or for years outside 1980-2107.
std::int32_t LastWriteDosTime(std::u16string_view path);

// The user's temporary directory, ending with the separator (GetTempPathW with
// a 261-character buffer). On POSIX a private directory
// ${TMPDIR:-/tmp}/jovpacktc-<uid>/ with mode 0700, used only when it is a
// real directory owned by the user with no group or other access, otherwise a
// fresh mkdtemp directory. Empty when none can be had.
WString TempDirectory();

// --- User interface and process ---------------------------------------------

// A modal message box with owner window, caption, information icon and one OK
// button (MessageBoxW). On POSIX the caption and text go to standard error as
// one line.
void ShowMessage(void* owner, std::u16string_view text, std::u16string_view caption);
// Tests install a hook that records the call instead; null restores the box.
using MessageHook = void (*)(void* owner, std::u16string_view text, std::u16string_view caption);
void SetMessageHook(MessageHook hook);

// The path of the module that holds this code: the program, or the library
// when linked into one (GetModuleFileNameW).
WString ModulePath();

// The program's arguments, without the program's own path, in the ANSI code
// page. On POSIX argv[1..argc-1] as the shell split them. On Windows argc and
// argv are ignored and the process command line (GetCommandLineA) is split
// by SplitCommandLine with IsDBCSLeadByte.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Splits a command line into arguments, with no system call:
// - arguments end at a space or a control character (bytes 1..32) outside
//   double quotes;
// - a double quote switches quoting on or off and is itself dropped, so
//   `a"b c"d` is the one argument `ab cd`; there is no escape for a quote;
// - an argument exists only once it has a character: `""` adds nothing, so
//   `a "" b` gives a, b (there is no way to pass an empty argument);
// - a quote left open runs to the end of the line;
// - a byte for which isLeadByte is true is taken together with the byte after
//   it, so the trail byte of a double-byte character is never read as a quote
//   or a space (a lead byte at the very end is taken alone).
// The program's own path is the first argument, if the line has one.
std::vector<std::string> SplitCommandLine(std::string_view line, bool (*isLeadByte)(unsigned char));

}  // namespace jov::platform
