// The operating-system layer: files with share modes, attributes, times, paths,
// the temporary directory, the message box, text conversion, the module's own
// path, the process command line and libraries loaded at run time. One
// interface, a POSIX and a Win32 implementation; each call maps onto one
// Windows API call (named beside it) so the two stay alike.
//
// Wide text is UTF-16 in std::u16string on every platform. "ANSI" text is the
// system's 8-bit code page: CP_ACP on Windows, UTF-8 on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
// Wide -> UTF-8, whatever the system code page; a lone surrogate (on POSIX
// also a byte of a name that was not valid UTF-8) becomes U+FFFD, so the
// result is always valid UTF-8.
std::string WideToUtf8(std::u16string_view text);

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
// True in Windows builds: names follow the Windows rules below.
extern const bool kWindowsNameRules;
// The most a file system takes for one name: 255 bytes of what the POSIX
// conversion makes of it (WideToAnsi: UTF-8, a byte that was not UTF-8 back
// to one byte), 255 UTF-16 units on Windows.
inline constexpr std::size_t kMaxNameLength = 255;
// How a file system measures a name. Additive: a name measures the sum of its
// characters.
using NameMeasure = std::size_t (*)(std::u16string_view name);
// Bytes on POSIX, computed without converting, the same in every build.
std::size_t PosixNameBytes(std::u16string_view name);
// UTF-16 units, as Windows counts.
std::size_t Utf16NameUnits(std::u16string_view name);
// name, when it measures more than limit, cut to fit: between characters
// (never inside a surrogate pair), from the end of the part before the
// extension so that the extension stays, or from the end of the whole name
// when the extension alone is longer than 32 or leaves no room.
WString ShortenedName(std::u16string_view name, std::size_t limit, NameMeasure measure);
// The name under which an entry stored as stored is listed and extracted, so
// that a host joining its folder with it never leaves the folder, no file
// system refuses it, and it shows on screen as what it is:
// - only the last component: the text after the last '/' or '\', with a
//   drive prefix ("C:") removed;
// - control characters (below 0x20, 0x7F, and U+0080-U+009F), the characters
//   Windows forbids in a name (<>:"|?*) and those that reorder or hide text
//   (U+200B-U+200F, U+202A-U+202E, U+2060, U+2066-U+2069, U+FEFF) become '_';
// - a name that is then empty, "." or ".." becomes fallback (the archive's own
//   name without its extension), treated the same way, or "_";
// - a name longer than kMaxNameLength (UTF-16 units with windowsRules, else
//   POSIX bytes) less suffixRoom is shortened (ShortenedName), so the caller
//   can still append that many ASCII characters;
// - with windowsRules, a device name before the first dot, spaces before the
//   dot ignored (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9,
//   COM and LPT with a superscript 1, 2 or 3, any case), gets a '_' in front,
//   and a trailing dot or space becomes '_'.
WString EntryFileName(std::u16string_view stored, std::u16string_view fallback,
                      bool windowsRules = kWindowsNameRules, std::size_t suffixRoom = 0);
// The name without its extension: up to its last '.', unless that dot is the
// name's first character (".bashrc" has no extension).
WString WithoutExtension(std::u16string_view name);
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

// Who a file is, whatever the spelling of its path: (device, inode) on POSIX,
// (volume serial number, file index) on Windows. Two paths name the same file
// exactly when their identities are equal (hard links and symbolic links
// included).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What changes whenever a file's data does: its length and its last
// modification and change times, to the system's finest resolution.
struct FileStamp {
  std::int64_t length = 0;
  std::int64_t modified = 0;  // nanoseconds on POSIX, 100 ns units on Windows
  std::int64_t changed = 0;   // status change (POSIX) / ChangeTime (Windows)
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Who may use a file: its permission bits (mode & 0777) and its owner and
// group. POSIX only in meaning; Windows files have none of these here.
struct FileAccess {
  std::uint32_t mode = 0;
  std::uint64_t owner = 0;
  std::uint64_t group = 0;
};

// The error Error() reports when an open is refused because the path names
// something other than a regular file or a directory (a FIFO, a device, a
// socket): ENODEV on POSIX, ERROR_BAD_FILE_TYPE on Windows. A directory gives
// the system's own error (EISDIR / ERROR_ACCESS_DENIED).
extern const int kErrorNotRegularFile;

// True when error, from a failed open, says that nothing bears the name: ENOENT
// on POSIX (the file or a folder on its way is missing), ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND on Windows. The open's own answer, so a caller need not
// look at the name a second time, when another process may have put a file there.
bool IsNoSuchFile(int error);

// One piece of a scattered read or a gathered write: bytes at data.
struct IoSlice {
  std::uint8_t* data = nullptr;
  std::uint32_t bytes = 0;
};
struct ConstIoSlice {
  const std::uint8_t* data = nullptr;
  std::uint32_t bytes = 0;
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
  // Only regular files are opened, and the open never blocks: a FIFO, a device
  // or a socket is refused with kErrorNotRegularFile (POSIX opens with
  // O_NONBLOCK, checks fstat, then clears O_NONBLOCK; Windows checks
  // GetFileType), a directory with the system's own error.
  static File Open(std::u16string_view path, Mode mode, Share share, bool noFollow = false);

  // Creates a new, empty regular file whose name no file had: directory +
  // prefix + a part made of the process id, a per-process counter and random
  // bits + suffix. On POSIX it is created 0600, so nobody else can read what
  // goes into it before its owner gives it its final mode. Opened for reading
  // and writing without sharing, with
  // O_CREAT|O_EXCL|O_NOFOLLOW (CREATE_NEW), retried with a new name when the
  // name is taken. directory ends with the separator. On success path receives
  // the full name; on failure IsOpen() is false, Error() tells why and path is
  // empty. When the name would pass the file system's limit on one name (255
  // bytes on Linux, 255 UTF-16 units on Windows), prefix is cut short, at a
  // character boundary. Nothing that existed before is ever opened, changed or removed.
  static File CreateUnique(std::u16string_view directory, std::u16string_view prefix,
                           std::u16string_view suffix, WString& path);

  bool IsOpen() const;
  // The system error code of the failed open, or of the last failed call.
  int Error() const { return error_; }

  // Bytes read (0 at the end), or -1 on failure (ReadFile).
  std::int64_t Read(void* buffer, std::uint32_t count);
  // Bytes written, or -1 on failure (WriteFile).
  std::int64_t Write(const void* buffer, std::uint32_t count);
  // Reads from offset into the slices in turn, one system call where the
  // system gathers (preadv; on Windows one ReadFile at the offset per slice):
  // the bytes read, fewer than the slices hold only at the end of the file, or
  // -1 on failure. Where the file position is afterwards is unspecified.
  std::int64_t ReadAt(std::int64_t offset, const IoSlice* slices, std::size_t count);
  // Writes the slices in turn at the file position, one system call where
  // the system gathers (writev; on Windows one WriteFile per slice): the bytes
  // written, or -1 on failure (a full disk included).
  std::int64_t WriteGathered(const ConstIoSlice* slices, std::size_t count);
  // Asks the system to start putting the written bytes in [offset, offset +
  // length) on the disk now, without waiting, so that a later Sync has less
  // left to wait for (sync_file_range; nothing on Windows). Only a hint: it
  // fails silently and Sync still decides what is on disk.
  void StartWriteBack(std::int64_t offset, std::int64_t length);
  bool Seek(std::int64_t offset);         // from the start (SetFilePointerEx)
  bool SetLength(std::int64_t length);    // (SetEndOfFile at length)
  std::int64_t Length();                  // -1 on failure (GetFileSizeEx)
  bool Sync();                            // data and size on disk (fsync; FlushFileBuffers)
  // Identity of the open file (fstat; GetFileInformationByHandle).
  std::optional<FileIdentity> Identity();
  // The open file's stamp (fstat; GetFileInformationByHandleEx FileBasicInfo
  // and GetFileSizeEx), so a reader can tell whether the file changed while
  // it read.
  std::optional<FileStamp> Stamp();
  // The open file's permission bits, owner and group (fstat); nullopt on
  // failure and always on Windows.
  std::optional<FileAccess> Access();
  // Gives the open file access's permission bits and, when the process runs
  // as root, its owner and group first (fchown, fchmod). True on Windows,
  // where there is nothing to set.
  bool SetAccess(const FileAccess& access);
  // Gives the open file the permission bits of mode (mode & 0777: set-id and
  // sticky bits never pass) and nothing else: owner and group stay whoever
  // made the file (fchmod). True on Windows, where there is nothing to set.
  bool SetPermissions(std::uint32_t mode);
  // The last-write time as a local MS-DOS date-time, as LastWriteDosTime
  // gives it for a path: kFirstDosTime for any time before it, -1 when
  // unknown or past 2107.
  std::int32_t LastWriteDosTime();
  // Sets the last-write time from a local MS-DOS date-time, as DATE stores it
  // (futimens; DosDateTimeToFileTime, LocalFileTimeToFileTime, SetFileTime).
  // False, and nothing changed, when the value is no valid date.
  bool SetLastWriteDosTime(std::int32_t dosTime);
  // Sets the last-write time to modified, in the units of FileStamp::modified
  // (another file's Stamp), to the system's finest resolution; the last-access
  // time stays (futimens; SetFileTime). False, with Error() set, when the
  // system refuses.
  bool SetLastWriteTime(std::int64_t modified);
  void Close();                           // (CloseHandle); closing twice is fine

 private:
  // A file descriptor on POSIX, a HANDLE on Windows; -1 is closed on both
  // (INVALID_HANDLE_VALUE).
  static constexpr std::intptr_t kClosed = -1;

  // The check before each operation: true when the file is open, else false
  // with Error() set to the system's code for a bad handle.
  bool Ready();
  // One system read or write of at most count bytes: the bytes moved (0 at
  // the end of the file, or when nothing could be written), or -1 with
  // Error() set. Read and Write repeat them until count bytes have moved.
  std::int64_t ReadOnce(void* buffer, std::uint32_t count);
  std::int64_t WriteOnce(const void* buffer, std::uint32_t count);
  // The same for slices: one system read at offset into at most count slices
  // (0 at the end of the file, -1 with Error() set), and one system write of
  // them at the file position. ReadAt and WriteGathered repeat them.
  std::int64_t ReadAtOnce(std::int64_t offset, const IoSlice* slices, std::size_t count);
  std::int64_t WriteGatheredOnce(const ConstIoSlice* slices, std::size_t count);
  // CreateUnique's step, on a closed File: creates path as a new file, never
  // opening one that exists, and keeps it open. kTaken, with Error() set,
  // when something holds the name, so that another name is drawn; kFailed,
  // with Error() set, when the create fails otherwise.
  enum class Creation { kCreated, kTaken, kFailed };
  // folder is the open folder (Folder) that path is relative to, or
  // kNoFolder for a path that stands on its own; Windows takes full paths
  // only and ignores it.
  static constexpr std::intptr_t kNoFolder = -1;
  Creation CreateNew(std::intptr_t folder, const WString& path);
  // CreateUnique's loop, with the names made in folder (as CreateNew takes
  // it): directory + prefix + unique part + suffix, into path.
  static File CreateUniqueIn(std::intptr_t folder, std::u16string_view directory, std::u16string_view prefix,
                             std::u16string_view suffix, WString& path);
  friend class Folder;
  // The system half of SetLength, for an open file and length >= 0: cuts or
  // extends the file to length and leaves the position there.
  bool Resize(std::int64_t length);

  std::intptr_t handle_ = kClosed;
  int error_ = 0;
};

// The system's description of an error code (FormatMessageW).
std::string ErrorText(int error);
// The error code of the calling thread's last failed system call (errno;
// GetLastError), for a call that reports only success or failure.
int LastError();

// Deletes a file (DeleteFileW). Fails when another holder keeps it open
// without delete sharing. On POSIX an exclusive lock that conflicts stands in.
// Not named DeleteFile: windows.h defines that name as a macro.
bool RemoveFile(std::u16string_view path);
// What RemoveFileIfUnchanged did.
enum class RemoveResult {
  kRemoved,  // the file is gone
  kChanged,  // path holds another file now, or the file's stamp moved on: it is kept
  kFailed,   // it cannot be opened or deleted (held by another, no permission); LastError() tells which
};
// Deletes the file at path only while it is still the file identity names,
// with the stamp stamp, checked on the very open file that the delete then
// holds, so a writer that comes between the check and the delete is shut
// out or seen. POSIX: open with O_NOFOLLOW, the exclusive flock of
// RemoveFile (a holder of any flock keeps the file), fstat on that
// descriptor, and unlink while the lock is held, once the name still leads
// to the locked file. Windows: opened with DELETE access and only read
// sharing, GetFileInformationByHandle(Ex) on that handle, the read-only
// attribute cleared on it, then deleted through it (FileDispositionInfo);
// on failure the attribute is set again. A link is never followed: a link
// at path is another file.
RemoveResult RemoveFileIfUnchanged(std::u16string_view path, const FileIdentity& identity, const FileStamp& stamp);
// Moves the file from over the path to in one step, replacing any file there,
// a read-only one included (rename; MoveFileExW with MOVEFILE_REPLACE_EXISTING,
// after clearing the read-only attribute of to, never through a link). A
// symbolic link at to is itself replaced; its target is never touched. Like
// RemoveFile, it fails while another holder keeps the file at to open against
// deletion (on POSIX: an exclusive flock that conflicts). On failure both files
// are as they were (a read-only bit cleared on Windows is set again). On
// Windows the move is written through (MOVEFILE_WRITE_THROUGH): it is on disk
// when the call returns. On POSIX SyncFolderOf(to) does that part.
bool RenameOver(std::u16string_view from, std::u16string_view to);
// What RenameNoReplace did; on kTaken and kFailed both names are as they were.
enum class RenameResult {
  kDone,    // the file is at to, and no longer at from
  kTaken,   // something bears the name to already: a file, a folder, or a link, one that leads nowhere too
  kFailed,  // any other failure; LastError() tells which
};
// Moves the file from to the name to in one step, only while nothing bears
// that name, so that nothing made there meanwhile is ever replaced: asking
// first and renaming over after leaves a moment in which a file made at to
// would be lost, and a link that leads nowhere would pass as free. POSIX:
// renameat2 with RENAME_NOREPLACE, or, where the kernel or file system
// refuses the flag (EINVAL, ENOSYS), link then unlink, which refuses a taken
// name as well. Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING,
// written through (MOVEFILE_WRITE_THROUGH); on POSIX SyncFolderOf(to) does
// that part.
RenameResult RenameNoReplace(std::u16string_view from, std::u16string_view to);
// Puts the entries of the folder that holds path on disk, so that a rename
// or a new name in it survives a power cut (fsync of the folder on POSIX).
// False when the sync fails. A file system that cannot sync a folder
// (EINVAL, ENOTSUP) and a folder the caller may not open for reading count
// as nothing to do. Always true on Windows, where RenameOver and
// RenameNoReplace write through.
bool SyncFolderOf(std::u16string_view path);

// A folder held open, so that a new file takes its name, or goes again, in
// the very folder that was opened, whatever happens to the folder's path
// meanwhile: a folder moved away, and a link put in its place, must not
// draw the file after it, nor leave it behind. Move-only; the destructor
// closes it. Names given to it are plain names in the folder.
// POSIX: the folder's descriptor (O_DIRECTORY, O_RDONLY, or O_PATH for a
// folder the caller may write into but not read), and every call relative
// to it (openat, renameat, renameat2, linkat, unlinkat, fsync).
// Windows: a handle without delete sharing (CreateFileW with
// FILE_FLAG_BACKUP_SEMANTICS), which keeps the folder from being moved or
// deleted while it is open, so the calls by path under it reach it.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { Close(); }

  // Opens the folder at path (empty: the current folder); a link to a folder
  // is followed, once, here. On failure IsOpen() is false and Error() tells why.
  static Folder Open(std::u16string_view path);
  bool IsOpen() const { return handle_ != kClosed; }
  int Error() const { return error_; }
  // The path it was opened by, ending with the separator (empty for the
  // current folder): for messages, and for the calls by path on Windows.
  const WString& path() const { return path_; }

  // File::CreateUnique in this folder: name receives the new file's name.
  File CreateUnique(std::u16string_view prefix, std::u16string_view suffix, WString& name);
  // RenameOver, RenameNoReplace and RemoveFile between names in this folder,
  // with the same contracts; LastError() tells why one failed.
  bool RenameOver(std::u16string_view from, std::u16string_view to);
  RenameResult RenameNoReplace(std::u16string_view from, std::u16string_view to);
  bool Remove(std::u16string_view name);
  // Puts the folder's entries on disk (fsync of the folder), as SyncFolderOf
  // does: a file system that cannot sync a folder, and a folder opened
  // without read access, count as nothing to do. Always true on Windows.
  bool Sync();
  void Close();

 private:
  static constexpr std::intptr_t kClosed = -1;

  std::intptr_t handle_ = kClosed;
  int error_ = 0;
  // POSIX: opened with O_PATH, which fsync refuses (EBADF).
  bool pathOnly_ = false;
  WString path_;
};
// The identity of the file at path, following links; nullopt when there is no
// such file or it cannot be examined. Never opens anything in a way that can
// block (stat on POSIX; CreateFileW with no access and full sharing on Windows).
std::optional<FileIdentity> IdentityOf(std::u16string_view path);
// True when path names an existing file that is not a directory, following
// links (GetFileAttributesW).
bool IsExistingFile(std::u16string_view path);
// True when path names an existing directory.
bool IsDirectory(std::u16string_view path);
// Read-only attribute (FILE_ATTRIBUTE_READONLY; the owner-write bit on POSIX).
bool IsReadOnly(std::u16string_view path);
// Sets or clears only the read-only attribute, keeping the others
// (GetFileAttributesW + SetFileAttributesW). False when they cannot be read or
// written. Never follows a symbolic link: a link (POSIX lstat; a reparse point
// on Windows) is left alone and gives false, and its target keeps its mode.
bool SetReadOnly(std::u16string_view path, bool readOnly);
// The earliest local MS-DOS date-time, 1980-01-01 00:00:00: the date field
// counts years from 1980.
inline constexpr std::int32_t kFirstDosTime = 0x00210000;
// The last-write time as a local MS-DOS date-time (date in the high 16 bits),
// following links (GetFileTime, FileTimeToLocalFileTime, FileTimeToDosDateTime).
// A time before 1980 gives kFirstDosTime, the nearest date the field holds:
// a file from 1975 is still a file with a date, and the earliest one says
// "old" where -1 would list as no date at all. -1 on any failure, for a
// directory, or for years past 2107.
std::int32_t LastWriteDosTime(std::u16string_view path);
// The fields of a local MS-DOS date-time, or nullopt when they name no
// date: month 1-12, a day that month has, hour 0-23, minute 0-59, second
// 0-58 (stored halved). -1, DATE's "unknown", names month 15.
struct DosFields {
  int year, month, day, hour, minute, second;
};
std::optional<DosFields> DecodeDosTime(std::int32_t dosTime);
// The Unix time (seconds since 1970, UTC) of a local MS-DOS date-time, with
// the daylight saving time in force on that date (mktime;
// DosDateTimeToFileTime, LocalFileTimeToFileTime); nullopt when the value
// is no valid date.
std::optional<std::int64_t> UnixTimeOfLocalDosTime(std::int32_t dosTime);

// The permission bits of the file at path (st_mode & 07777, following links),
// or -1 when they cannot be read. POSIX only in meaning: Windows gives -1.
std::int32_t PermissionBits(std::u16string_view path);

// The user's temporary directory, ending with the separator, never cut short
// (GetTempPathW, with a buffer as long as it asks for). On POSIX a private
// directory ${TMPDIR:-/tmp}/jovpacktc-<uid>/ with mode 0700 (TMPDIR unset,
// empty or relative means /tmp); a real directory of the user's own with a
// wrong mode is set to 0700 and used; anything else (a link, another owner)
// makes it fall back to a fresh mkdtemp directory, and fresh is then set true
// so the caller can remove it when done. Empty when none can be had (never the
// root).
WString TempDirectory(bool* fresh = nullptr);
// Removes an empty directory (rmdir; RemoveDirectoryW). False otherwise.
bool RemoveEmptyDirectory(std::u16string_view path);
// A new, empty folder of this process alone inside TempDirectory(), ending
// with the separator: mkdtemp, mode 0700, a name no folder had. Its owner
// removes it. Empty with error set when it cannot be made; Windows gives
// empty (ERROR_NOT_SUPPORTED).
WString CreateScratchFolder(int& error);

// --- User interface and process ---------------------------------------------

// A modal message box with owner window, caption, information icon and one OK
// button (MessageBoxW). On POSIX the caption and text go to standard error as
// one line.
void ShowMessage(void* owner, std::u16string_view text, std::u16string_view caption);
// Tests install a hook that records the call instead; null restores the box.
using MessageHook = void (*)(void* owner, std::u16string_view text, std::u16string_view caption);
void SetMessageHook(MessageHook hook);

// Every call this layer makes to the system for files and folders goes
// through one table of function pointers, one entry a call, named as the call
// (POSIX: "open", "fsync", "renameat2", ...; Win32: "CreateFileW",
// "FlushFileBuffers", "MoveFileExW", ...). Tests put a stand-in in an entry to
// count calls or make one fail; the product never changes the table. Change
// it only while no operation runs: the entries are read without a lock.
// An entry's function, cast to the entry's own type by whoever calls it.
using SystemCall = void (*)();
// The entries' names, in table order.
std::vector<std::string_view> SystemCallNames();
// The system's own function for the entry name; null when no entry has it.
SystemCall DefaultSystemCall(std::string_view name);
// Puts call in the entry name (null puts the system's own back). False, and
// nothing changed, when no entry has that name.
bool SetSystemCall(std::string_view name, SystemCall call);

// Which of the three standard streams were closed when the program started.
struct ClosedStandardStreams {
  bool input = false;   // descriptor 0, STD_INPUT_HANDLE
  bool output = false;  // descriptor 1, STD_OUTPUT_HANDLE
  bool error = false;   // descriptor 2, STD_ERROR_HANDLE
};
// Puts the null device in the place of every closed standard stream, so that
// no file the program opens later becomes one: a file that took descriptor 1
// or 2 would receive the program's words, one that took 0 what it reads.
// POSIX: each of descriptors 0, 1 and 2 that fcntl(F_GETFD) finds closed gets
// /dev/null opened read-write onto it, lowest first, so each open lands on
// its own descriptor. Windows: each standard handle that is missing (null,
// INVALID_HANDLE_VALUE) or names no open handle, whose value a file opened
// later could take, gets NUL, both as the standard handle (SetStdHandle) and
// as the C runtime's descriptor that stdin, stdout and stderr write through.
// Returns which were closed, or nullopt, with LastError() set, when the null
// device could not be put in place: the program must then stop before it
// opens any file. Call it first, before anything is opened.
std::optional<ClosedStandardStreams> FillClosedStandardStreams();
// The identity of what standard output leads to (fstat of descriptor 1;
// GetFileInformationByHandle of the standard output handle), so that a
// program can tell that it would write into a file it reads; nullopt when it
// has none (closed, or on Windows a console).
std::optional<FileIdentity> StandardOutputIdentity();

// Makes standard output and error pass bytes as written: the Windows C
// runtime would otherwise turn each "\n" into "\r\n", so a line ended with
// CR LF would reach a file as CR CR LF. Nothing to do on POSIX.
void UseBinaryStandardStreams();
// True when standard error is a terminal (isatty; GetConsoleMode on the
// standard error handle).
bool StandardErrorIsTerminal();
// Writes text to standard error as it stands, unbuffered (write; WriteFile).
void WriteStandardError(std::string_view text);
// True when standard input is a terminal (isatty; GetConsoleMode on the
// standard input handle).
bool StandardInputIsTerminal();
// Copies standard input into a private temporary file that has no name from
// the start (unlinked at once), so nothing of it is left on any path out of
// the program, a signal's included, and gives a path that opens it while
// the program runs (/proc/self/fd/N). Empty with error set when it cannot;
// Windows gives empty (ERROR_NOT_SUPPORTED).
WString SpooledStandardInput(int& error);
// True when standard output is a terminal (isatty; GetConsoleMode on the
// standard output handle).
bool StandardOutputIsTerminal();
// Calls onInterrupt with the signal's number for every stop that can be
// caught: Ctrl-C, SIGTERM and SIGHUP on POSIX; on Windows (SetConsoleCtrlHandler)
// Ctrl-C, Ctrl-Break and the console's close, log-off and shut-down events,
// all reported as SIGINT. For the last three Windows ends the process once the
// routine returns, so the routine then waits (up to the time Windows grants)
// for the program to finish its clean-up and exit by itself. onInterrupt runs
// in a signal handler or on the system's control thread: it may only set
// atomic flags. Installing null restores the default behaviour.
void InstallInterruptHandler(void (*onInterrupt)(int signal));

// The path of the module that holds this code: the program, or the library
// when linked into one (GetModuleFileNameW).
WString ModulePath();

// --- Libraries ---------------------------------------------------------------

// An exported function as the system hands it out; the caller casts it to the
// function's own type.
using LibraryFunction = void (*)();
// Loads the library at path, a full path, and nothing found by a search
// (dlopen with RTLD_NOW | RTLD_LOCAL; LoadLibraryExW with
// LOAD_WITH_ALTERED_SEARCH_PATH). Returns its handle, which stays valid for the
// life of the process, or null with error set to the system's reason; a path
// that is not a full one is refused without asking the system.
void* OpenLibrary(std::u16string_view path, std::string& error);
// The function library exports under name, or null (dlsym; GetProcAddress).
LibraryFunction LibrarySymbol(void* library, const char* name);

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
