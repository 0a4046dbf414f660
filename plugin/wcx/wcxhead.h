// The packer plug-in interface between a file-manager host and this library:
// result codes, constants, the records the two exchange, callback types, and
// the exported functions.
//
// Handles: OpenArchive and StartMemPack return a handle per archive and per
// job, a pointer-sized value that is never null or -1 and is not given again.
// Each holds its own state, so the exports may be called from several threads
// at once. A handle that is not live (never given, already closed, null)
// gives E_EOPEN from ReadHeader, ProcessFile and PackToMem, and E_ECLOSE from
// CloseArchive and DoneMemPack. SetProcessDataProc with a live archive handle
// sets that archive's callback, with a live in-memory job's handle that job's
// (a job starts with none); with any other value (hosts pass -1, the console
// 0) it sets the callback for PackFiles and for archives opened later, the
// last one set on the calling thread, or else the last one set by any.
//
// PackFiles packs one file into an archive that holds one file. It refuses,
// before anything is written and with a message box: a list of more than one
// name (E_TOO_MANY_FILES); an existing archive whose stored name is not the
// source's file name exactly (E_NOT_SUPPORTED), so packing again replaces
// only the same file's archive; an existing file that is no JOV archive
// (E_UNKNOWN_FORMAT) or cannot be read (E_EOPEN); a source that exists but
// cannot be opened (E_EOPEN). A move whose source must stay (E_ECLOSE) says
// so in a box too. Each of these returns E_EABORTED, the code with which
// hosts end quietly, since the user has read why in the box already; the
// code in brackets is the cause, which GetLastRefusal gives. Nothing of the
// source is deleted in any of them.
//
// In-memory jobs: an error or a cancel ends a job for good; every later
// PackToMem on its handle returns the same code until DoneMemPack. A negative
// InLen or OutLen, or a positive InLen with no BufIn, is E_BAD_DATA; input
// after the end of input is E_EWRITE. A missing or empty output buffer once
// the input has ended is E_SMALL_BUF, which does not end the job: the call may
// be repeated with room. DoneMemPack
// called from the job's own progress callback ends it too: the running
// PackToMem returns E_EABORTED and the job's files are removed. The file name
// given to StartMemPack is only a label for the stored name: its last
// component (after '\' or '/') is used, and no part of it names a file.
//
// Names listed by ReadHeader(Ex)(W) are one plain component that stays inside
// any folder a host joins it with, short enough for the file system to take
// (see platform::EntryFileName).
//
// Ownership: every string and record the host passes stays the host's; the
// library copies what it keeps. The library never frees what it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/host_callbacks.h"
#include "plugin/result_codes.h"

#if defined(_WIN32)
#define WCX_EXPORT __declspec(dllexport)
#else
#define WCX_EXPORT __attribute__((visibility("default")))
#endif

// Result codes (E_*) and the in-memory packing results (MEMPACK_*), with
// where this library returns which: plugin/result_codes.h.

// Operations of ProcessFile.
enum : int { PK_SKIP = 0, PK_TEST = 1, PK_EXTRACT = 2 };
// Open modes of OpenArchive.
enum : int { PK_OM_LIST = 0, PK_OM_EXTRACT = 1 };
// Flags of PackFiles. Only PK_PACK_MOVE_FILES is acted on: the source is
// deleted once its archive is in place (E_EABORTED, the refusal E_ECLOSE, when
// it is kept).
enum : int { PK_PACK_MOVE_FILES = 1, PK_PACK_SAVE_PATHS = 2, PK_PACK_ENCRYPT = 4 };

// Capability bits of GetPackerCaps.
enum : int {
  PK_CAPS_NEW = 1,
  PK_CAPS_MODIFY = 2,
  PK_CAPS_MULTIPLE = 4,
  PK_CAPS_DELETE = 8,
  PK_CAPS_OPTIONS = 16,
  PK_CAPS_MEMPACK = 32,
  PK_CAPS_BY_CONTENT = 64,
  PK_CAPS_SEARCHTEXT = 128,
  PK_CAPS_HIDE = 256,
  PK_CAPS_ENCRYPT = 512,
};

// Bits of GetBackgroundFlags: the calls a host may make from background
// threads, several at once.
enum : int { BACKGROUND_UNPACK = 1, BACKGROUND_PACK = 2, BACKGROUND_MEMPACK = 4 };

// In-memory packing options.
enum : int { MEM_OPTIONS_WANTHEADERS = 1 };

using HANDLE = void*;
using BOOL = int;
#if defined(_WIN32)
// The same types as the system headers' strict handles, so a host may include
// both.
struct HWND__;
struct HINSTANCE__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
#else
using HWND = void*;
using HINSTANCE = void*;
#endif

// The calling convention (WCX_API), WCHAR and the progress callbacks
// (tProcessDataProc, tProcessDataProcW): plugin/host_callbacks.h.
using tChangeVolProc = int(WCX_API*)(char* ArcName, int Mode);

struct tOpenArchiveData {
  char* ArcName;
  int OpenMode;
  int OpenResult;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

struct tHeaderData {
  char ArcName[260];
  char FileName[260];
  int Flags;
  int PackSize;
  int UnpSize;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

// The host depends on these offsets byte for byte.
static_assert(offsetof(tOpenArchiveData, ArcName) == 0);
static_assert(offsetof(tOpenArchiveData, OpenMode) == sizeof(void*));
static_assert(offsetof(tOpenArchiveData, OpenResult) == sizeof(void*) + 4);
static_assert(offsetof(tOpenArchiveData, CmtBuf) == (sizeof(void*) == 4 ? 12 : 16));
static_assert(sizeof(void*) != 4 || sizeof(tOpenArchiveData) == 28);
static_assert(offsetof(tHeaderData, ArcName) == 0);
static_assert(offsetof(tHeaderData, FileName) == 260);
static_assert(offsetof(tHeaderData, Flags) == 520);
static_assert(offsetof(tHeaderData, PackSize) == 524);
static_assert(offsetof(tHeaderData, UnpSize) == 528);
static_assert(offsetof(tHeaderData, HostOS) == 532);
static_assert(offsetof(tHeaderData, FileCRC) == 536);
static_assert(offsetof(tHeaderData, FileTime) == 540);
static_assert(offsetof(tHeaderData, UnpVer) == 544);
static_assert(offsetof(tHeaderData, Method) == 548);
static_assert(offsetof(tHeaderData, FileAttr) == 552);
static_assert(offsetof(tHeaderData, CmtBuf) >= 556);
static_assert(sizeof(void*) != 4 || sizeof(tHeaderData) == 572);

struct tOpenArchiveDataW {
  WCHAR* ArcName;
  int OpenMode;
  int OpenResult;
  WCHAR* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
};

// The header record with 64-bit sizes, each as a low and a high half.
struct tHeaderDataEx {
  char ArcName[1024];
  char FileName[1024];
  int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  char* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
  char Reserved[1024];
};

struct tHeaderDataExW {
  WCHAR ArcName[1024];
  WCHAR FileName[1024];
  int Flags;
  unsigned int PackSize;
  unsigned int PackSizeHigh;
  unsigned int UnpSize;
  unsigned int UnpSizeHigh;
  int HostOS;
  int FileCRC;
  int FileTime;
  int UnpVer;
  int Method;
  int FileAttr;
  WCHAR* CmtBuf;
  int CmtBufSize;
  int CmtSize;
  int CmtState;
  char Reserved[1024];
};

static_assert(offsetof(tOpenArchiveDataW, ArcName) == 0);
static_assert(offsetof(tOpenArchiveDataW, OpenMode) == sizeof(void*));
static_assert(offsetof(tOpenArchiveDataW, OpenResult) == sizeof(void*) + 4);
static_assert(offsetof(tOpenArchiveDataW, CmtBuf) == (sizeof(void*) == 4 ? 12 : 16));
static_assert(sizeof(void*) != 4 || sizeof(tOpenArchiveDataW) == 28);

// The two Ex records differ only in the width of the names, which shifts
// every field behind them by 2048 bytes.
template <typename Record, std::size_t kNames>
constexpr bool HeaderExLayoutHolds() {
  constexpr std::size_t kPointerEnd = sizeof(void*) == 4 ? kNames + 48 : kNames + 56;
  return offsetof(Record, ArcName) == 0 && offsetof(Record, FileName) == kNames / 2 &&
         offsetof(Record, Flags) == kNames && offsetof(Record, PackSize) == kNames + 4 &&
         offsetof(Record, PackSizeHigh) == kNames + 8 && offsetof(Record, UnpSize) == kNames + 12 &&
         offsetof(Record, UnpSizeHigh) == kNames + 16 && offsetof(Record, HostOS) == kNames + 20 &&
         offsetof(Record, FileCRC) == kNames + 24 && offsetof(Record, FileTime) == kNames + 28 &&
         offsetof(Record, UnpVer) == kNames + 32 && offsetof(Record, Method) == kNames + 36 &&
         offsetof(Record, FileAttr) == kNames + 40 &&
         offsetof(Record, CmtBuf) == (sizeof(void*) == 4 ? kNames + 44 : kNames + 48) &&
         offsetof(Record, CmtBufSize) == kPointerEnd && offsetof(Record, CmtSize) == kPointerEnd + 4 &&
         offsetof(Record, CmtState) == kPointerEnd + 8 && offsetof(Record, Reserved) == kPointerEnd + 12;
}
static_assert(HeaderExLayoutHolds<tHeaderDataEx, 2048>());
static_assert(HeaderExLayoutHolds<tHeaderDataExW, 4096>());
static_assert(sizeof(void*) != 4 || sizeof(tHeaderDataEx) == 3132);
static_assert(sizeof(void*) != 4 || sizeof(tHeaderDataExW) == 5180);

// Recovery of a damaged archive, this library's own call (no host makes it).
// Each run of original bytes that did not come back is passed to the
// callback as it is found, on the calling thread, in order of Offset: Length
// bytes, which the recovered file holds as zeros. Flags of a run:
// RECOVER_UNCERTAIN when how many blocks it stands for is an estimate (the
// split between several runs is then unsure); RECOVER_END_UNKNOWN when it
// reaches to an end nothing tells (Length is then 0 and nothing was written
// for it).
enum : int { RECOVER_UNCERTAIN = 1, RECOVER_END_UNKNOWN = 2 };
// What the recovered file holds.
enum : int { RECOVER_CRC_MATCHES = 0, RECOVER_CRC_DIFFERS = 1, RECOVER_CRC_UNKNOWN = 2 };
using tRecoverLostProc = void(WCX_API*)(std::uint64_t Offset, std::uint64_t Length, int Flags, void* UserData);
// How far the recovery is: Done of the archive's Total bytes searched so far,
// on the calling thread, after each block found and at least once per MiB of
// archive. Returning 0 stops the recovery: the call then returns E_EABORTED
// and leaves no file behind; any other value lets it go on.
using tRecoverProgressProc = int(WCX_API*)(std::uint64_t Done, std::uint64_t Total, void* UserData);
struct tRecoverInfo {
  std::uint64_t BlocksFound;   // blocks that decoded and were written, less any surplus over the stored size
  std::uint64_t BlocksTotal;   // BlocksFound plus the blocks counted as lost, or the stored size's count
  std::uint64_t BytesWritten;  // the recovered file's length
  std::uint64_t BytesLost;     // zeros written for lost blocks
  int CrcState;                // RECOVER_CRC_*: unknown when the header text is damaged
  int HeaderDamaged;           // 1: no name, size or CRC could be read from the archive
  int Uncertain;               // 1: some run's block count, or the place of the blocks after one, is an estimate
  WCHAR FileName[1024];        // the recovered file's path, NUL-terminated (cut to fit)
};
static_assert(offsetof(tRecoverInfo, CrcState) == 32);
static_assert(offsetof(tRecoverInfo, FileName) == 44);

// The extension interface that Linux hosts offer beside the packer
// interface: ExtensionInitialize hands the plug-in the host's own dialogs, so
// that a message reaches the user instead of the host's standard error. The
// record is packed to 1-byte alignment; strings are UTF-8. Only MessageBox is
// used, and only when StructSize covers it.
using tExtensionMessageBoxProc = int(WCX_API*)(char* Text, char* Caption, long Flags);
#pragma pack(push, 1)
struct ExtensionStartupInfo {
  std::uint32_t StructSize;  // bytes of the record the host filled
  char PluginDir[16384];
  char PluginConfDir[16384];
  void* InputBox;
  tExtensionMessageBoxProc MessageBox;  // returns the button pressed
  void* DialogBoxLFM;
  void* DialogBoxLRS;
  void* DialogBoxLFMFile;
  void* SendDlgMsg;
  unsigned char Reserved[4096 * sizeof(void*)];
};
#pragma pack(pop)
static_assert(offsetof(ExtensionStartupInfo, InputBox) == 4 + 2 * 16384);
static_assert(offsetof(ExtensionStartupInfo, MessageBox) == 4 + 2 * 16384 + sizeof(void*));
static_assert(offsetof(ExtensionStartupInfo, Reserved) == 4 + 2 * 16384 + 6 * sizeof(void*));
static_assert(sizeof(ExtensionStartupInfo) == 4 + 2 * 16384 + 6 * sizeof(void*) + 4096 * sizeof(void*));

extern "C" {
WCX_EXPORT int WCX_API GetPackerCaps();
WCX_EXPORT HANDLE WCX_API OpenArchive(tOpenArchiveData* ArchiveData);
WCX_EXPORT int WCX_API ReadHeader(HANDLE hArcData, tHeaderData* HeaderData);
WCX_EXPORT int WCX_API ProcessFile(HANDLE hArcData, int Operation, char* DestPath, char* DestName);
WCX_EXPORT int WCX_API CloseArchive(HANDLE hArcData);
WCX_EXPORT int WCX_API PackFiles(char* PackedFile, char* SubPath, char* SrcPath, char* AddList, int Flags);
WCX_EXPORT void WCX_API SetChangeVolProc(HANDLE hArcData, tChangeVolProc pChangeVolProc);
WCX_EXPORT void WCX_API SetProcessDataProc(HANDLE hArcData, tProcessDataProc pProcessDataProc);
WCX_EXPORT void WCX_API ConfigurePacker(HWND Parent, HINSTANCE DllInstance);
WCX_EXPORT BOOL WCX_API CanYouHandleThisFile(char* FileName);
WCX_EXPORT HANDLE WCX_API StartMemPack(int Options, char* FileName);
WCX_EXPORT int WCX_API PackToMem(HANDLE hMemPack, char* BufIn, int InLen, int* Taken, char* BufOut,
                                 int OutLen, int* Written, int* SeekBy);
WCX_EXPORT int WCX_API DoneMemPack(HANDLE hMemPack);
WCX_EXPORT int WCX_API GetBackgroundFlags();

// The Unicode exports: the same behaviour as their 8-bit namesakes, with
// names in UTF-16. A name holding a lone surrogate names no file and is
// refused: E_EOPEN for a name to read, E_ECREATE for one to create, a null
// handle from StartMemPackW. ReadHeaderEx and ReadHeaderExW report sizes of 4 GiB and
// more in full, and the stored CRC-32 in FileCRC (ReadHeader keeps it 0); on POSIX builds FileAttr is a Unix mode (S_IFREG and the
// archive's own permission bits) and FileTime a Unix time (0 for an entry
// without a valid date) in every header record, on Windows 32 and the
// MS-DOS date-time.
WCX_EXPORT HANDLE WCX_API OpenArchiveW(tOpenArchiveDataW* ArchiveData);
WCX_EXPORT int WCX_API ReadHeaderEx(HANDLE hArcData, tHeaderDataEx* HeaderData);
WCX_EXPORT int WCX_API ReadHeaderExW(HANDLE hArcData, tHeaderDataExW* HeaderData);
WCX_EXPORT int WCX_API ProcessFileW(HANDLE hArcData, int Operation, WCHAR* DestPath, WCHAR* DestName);
WCX_EXPORT int WCX_API PackFilesW(WCHAR* PackedFile, WCHAR* SubPath, WCHAR* SrcPath, WCHAR* AddList, int Flags);
WCX_EXPORT void WCX_API SetProcessDataProcW(HANDLE hArcData, tProcessDataProcW pProcessDataProc);
WCX_EXPORT BOOL WCX_API CanYouHandleThisFileW(WCHAR* FileName);
WCX_EXPORT HANDLE WCX_API StartMemPackW(int Options, WCHAR* FileName);

// RecoverArchiveW reads the archive ArchiveName and writes every block that
// still decodes, at its original offset, into a new file in the folder
// TargetDir: the entry's name (the archive's name without its extension when
// the header text is damaged) with ".recovered" appended, or ".N.recovered"
// with the first free N when that name is taken (E_ECREATE, with the
// system's "file exists" as the failure reason, when every N up to 4095 is
// taken too); no existing file is ever
// replaced: each name is taken by a rename that refuses to replace, so a file
// or link that appears at it during the call stays as it is and the next N is
// taken. Both callbacks get UserData; LostProc, ProgressProc, UserData and
// Info may be null. Returns E_SUCCESS when at least one block came back (Info
// tells how much, and whether the result's CRC-32 matches the stored one),
// E_EABORTED when ProgressProc returned 0 (no file is left), E_BAD_ARCHIVE
// when no block came back and E_UNKNOWN_FORMAT when the file does not even
// begin with the magic (no file is left then), E_EOPEN, E_ECREATE, E_EREAD,
// E_EWRITE for a failing file (what the call created is removed); E_ECLOSE
// when the recovered file is in place but its folder could not be synced
// (GetLastFailureSubject). Memory
// stays bounded whatever the archive's size: the payload is read through one
// window of 1 MiB.
WCX_EXPORT int WCX_API RecoverArchiveW(WCHAR* ArchiveName, WCHAR* TargetDir, tRecoverLostProc LostProc,
                                       tRecoverProgressProc ProgressProc, void* UserData, tRecoverInfo* Info);

// ProcessFileToProc decodes the entry of an archive opened with OpenArchive
// or OpenArchiveW, as ProcessFile does for PK_TEST, and hands the decoded
// bytes to WriteProc in order, as they come: Data and Size (never more than
// 2^30 bytes a call), and UserData. WriteProc returns 0 when it could not
// take them all, which ends the call with E_EWRITE (with no failure reason:
// the caller knows its own). The bytes are checked against the stored CRC-32
// and length only at the end, when WriteProc has had every one, so the result
// tells whether they were the file: E_SUCCESS, or E_BAD_ARCHIVE for data that
// fails the check or does not decode; E_EOPEN for a handle that is not live
// or an archive that cannot be opened again; E_EREAD, E_NO_MEMORY; E_EABORTED
// when the archive's progress callback answered 0; E_ECREATE for a null
// WriteProc. Nothing is written anywhere else.
using tWriteDataProc = int(WCX_API*)(const void* Data, int Size, void* UserData);
WCX_EXPORT int WCX_API ProcessFileToProc(HANDLE hArcData, tWriteDataProc WriteProc, void* UserData);

// GetLastFailureReason tells why the calling thread's last call of another
// export failed, as the system gave it: the error code of the system call
// whose failure the export turned into its result (errno on POSIX, the
// GetLastError value on Windows; ENODEV on POSIX and ERROR_BAD_FILE_TYPE on
// Windows for a path that names something other than a regular file or a
// folder, such as a FIFO or a device, which is never opened). It goes with
// E_EOPEN, E_ECREATE, E_EREAD and E_EWRITE; with PackFiles' E_NO_FILES (the
// source is not there, or is a folder); with PackFiles' E_EABORTED for a
// refusal whose cause (GetLastRefusal) is E_EOPEN or E_ECLOSE; with OpenArchive's E_UNKNOWN_FORMAT
// only when the path names no file at all (not there, a folder), 0 for a file
// that is no archive. 0 when the call succeeded or failed for a cause of its
// own (a damaged archive, a cancel, a refused name, a source that changed),
// and when a later step left no reason. Every other export clears it when it
// starts, so it is read right after the call it explains; calls on other
// threads never touch it. A number rather than text: host and plug-in run on
// one system, whose own text for the code (strerror, FormatMessage) suits the
// host's language and character width, so one export serves both widths.
WCX_EXPORT int WCX_API GetLastFailureReason();

// GetLastFailureSubject tells what GetLastFailureReason's reason concerns,
// read at the same moment: FAILURE_SUBJECT_STEP (0) for the step the result
// code names, and always when there is no reason; FAILURE_SUBJECT_FOLDER_SYNC
// when the new file (an extracted file, an archive, a recovered file) is
// complete and stands under its final name, but its folder could not be
// synced, so the name may not survive a power cut: ProcessFile,
// RecoverArchiveW and PackFiles then return E_ECLOSE, the reason is the
// sync's error, and PackFiles keeps a source it was asked to move (and then
// returns E_EABORTED with the refusal E_ECLOSE, as it has shown why).
enum : int { FAILURE_SUBJECT_STEP = 0, FAILURE_SUBJECT_FOLDER_SYNC = 1 };
WCX_EXPORT int WCX_API GetLastFailureSubject();

// GetLastRefusal tells what the calling thread's last call of another export
// refused in the plug-in's own message box, as an interface code: after
// PackFiles or PackFilesW returned E_EABORTED for such a refusal, the code
// that names its cause (E_TOO_MANY_FILES, E_NOT_SUPPORTED, E_UNKNOWN_FORMAT,
// E_EOPEN, E_ECLOSE; see PackFiles); 0 after any other result, a cancel by
// the progress callback included. For a caller that names failures itself
// (and keeps the boxes from the user through ExtensionInitialize). Cleared
// as GetLastFailureReason is.
WCX_EXPORT int WCX_API GetLastRefusal();

// The extension interface. ExtensionInitialize keeps the host's MessageBox
// when the record covers it and it is not null (and forgets an earlier one
// otherwise); from then on every message of the plug-in goes through it, on
// Windows too. ExtensionFinalize forgets it: messages go to the system's box
// (standard error on POSIX) again.
WCX_EXPORT void WCX_API ExtensionInitialize(ExtensionStartupInfo* StartupInfo);
WCX_EXPORT void WCX_API ExtensionFinalize(void* Reserved);
}
