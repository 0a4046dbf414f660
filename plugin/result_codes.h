// The result codes of the host interface, which the operations return as
// they stand: written once here, included by the interface header
// (plugin/wcx/wcxhead.h) and by every operation.
#pragma once

// Result codes. Where this library returns which of the file codes:
// - E_NO_MEMORY: memory ran out, whether an allocation threw std::bad_alloc
//   or the codec's allocate hook refused (see plugin/stream_code.h).
// - E_EOPEN: a file cannot be opened; also an archive or source that is not a
//   regular file (a FIFO, a device, a socket), which is never read from.
// - E_ECREATE: a new file cannot be created or cannot take its final name;
//   also PackFiles asked to write the archive over the very file it packs
//   (the same file under any path: a link, another spelling). Nothing is
//   created, deleted or changed then.
// - E_EREAD / E_EWRITE: a read or write fails midway (a full disk); a source
//   that changes while it is packed is E_EREAD.
// - E_ECLOSE: PackFiles with PK_PACK_MOVE_FILES made the archive but kept
//   the source, which changed since it was read or cannot be deleted; also
//   a new file (extracted, packed, recovered) that stands complete under its
//   final name while its folder could not be synced (GetLastFailureSubject
//   tells it apart), a source to move then kept.
// - E_EABORTED: the host's progress callback answered 0; the operation
//   stopped within one block and removed what it had made.
// - E_BAD_ARCHIVE: the decoded data fails its CRC-32 or length check, the
//   head gives a header text longer than the file, or the header text lacks
//   a CRC or a SIZE that reads as a number (such an entry is still listed,
//   but never tested or extracted: there is nothing to check it against).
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

// Results of PackToMem besides the codes above.
enum : int { MEMPACK_OK = 0, MEMPACK_DONE = 1 };
