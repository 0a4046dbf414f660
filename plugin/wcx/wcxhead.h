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
// sets that archive's callback; with any other value (hosts pass -1, the
// console 0) it sets the callback for packing and for archives opened later,
// the last one set on the calling thread, or else the last one set by any.
//
// Ownership: every string and record the host passes stays the host's; the
// library copies what it keeps. The library never frees what it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define WCX_API __stdcall
#else
#define WCX_API
#endif

#if defined(_WIN32)
#define WCX_EXPORT __declspec(dllexport)
#else
#define WCX_EXPORT __attribute__((visibility("default")))
#endif

// Result codes. Where this library returns which of the file codes:
// - E_EOPEN: a file cannot be opened; also an archive or source that is not a
//   regular file (a FIFO, a device, a socket), which is never read from.
// - E_ECREATE: a new file cannot be created or cannot take its final name;
//   also PackFiles asked to write the archive over the very file it packs
//   (the same file under any path: a link, another spelling). Nothing is
//   created, deleted or changed then.
// - E_EREAD / E_EWRITE: a read or write fails midway (a full disk); a source
//   that changes while it is packed is E_EREAD.
// - E_BAD_ARCHIVE: the decoded data fails its CRC-32 or length check, or the
//   head gives a header text longer than the file.
// A failing call leaves every file that existed before as it was and removes
// whatever it created itself. Archives and sources are read while others may
// read them too, so several hosts can list, test, extract and pack the same
// files at once; a program that holds a file without sharing still keeps it.
enum : int {
  E_SUCCESS = 0,
  E_END_ARCHIVE = 10,
  E_NO_MEMORY = 11,
  E_BAD_DATA = 12,
  E_BAD_ARCHIVE = 13,
  E_UNKNOWN_FORMAT = 14,
  E_EOPEN = 15,
  E_ECREATE = 16,
  E_ECLOSE = 17,
  E_EREAD = 18,
  E_EWRITE = 19,
  E_SMALL_BUF = 20,
  E_EABORTED = 21,
  E_NO_FILES = 22,
  E_TOO_MANY_FILES = 23,
  E_NOT_SUPPORTED = 24,
};

// Operations of ProcessFile.
enum : int { PK_SKIP = 0, PK_TEST = 1, PK_EXTRACT = 2 };
// Open modes of OpenArchive.
enum : int { PK_OM_LIST = 0, PK_OM_EXTRACT = 1 };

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

// In-memory packing.
enum : int { MEM_OPTIONS_WANTHEADERS = 1 };
enum : int { MEMPACK_OK = 0, MEMPACK_DONE = 1 };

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

// Progress: the host is told that size more bytes were processed; a zero
// result asks to abort (this library never aborts).
using tProcessDataProc = int(WCX_API*)(char* FileName, int Size);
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
}
