// Reading an archive's head and header text: recognising an archive by its
// magic, and the one entry that ReadHeader reports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "plugin/archive_entry.h"
#include "plugin/archive_session.h"

namespace jov {

enum class Recognition {
  kArchive,   // a regular file that begins with the magic
  kOther,     // a file that was opened and is no archive
  kAbsent,    // nothing there: the open found no such file, or nothing that is not a folder
  kNotAFile,  // a FIFO, a device or a socket: never read from
  kUnreadable,  // a file that exists but cannot be opened (held without sharing, no permission)
};

// Opens path for reading, without ever blocking, and reads its first bytes.
// The file stays open in file, when it could be opened, for the caller's
// next reads; when it cannot be opened, file.Error() tells why.
Recognition Recognise(const platform::WString& path, platform::File& file);
// The same, the file closed again. When it cannot be opened, openError (if
// given) receives the system's reason; else it is left.
Recognition Recognise(const platform::WString& path, int* openError = nullptr);

// The archive's head as a file's first bytes give it.
struct Head {
  std::uint32_t bytes = 0;   // how many of its kHeadBytes the file holds
  bool magic = false;        // the file begins with kMagic
  // The header text's length as stored; bytes the file lacks count as zeros.
  std::int16_t textLength = 0;
  // The read failed: the bytes above tell nothing of the file.
  bool failed = false;
};

// Reads the head from the file's current position (its start once opened).
Head ReadHead(platform::File& file);

// Whether an archive of archiveBytes holds the whole head and the whole
// header text that headerlen gives: not negative, and the text ending within
// the file (the payload, even an empty one, behind it). Anything else is a
// cut or damaged head, which opening, listing, test and extraction all refuse
// as E_BAD_ARCHIVE, so that a host never lists as sound what it cannot test.
bool HeadFits(std::int32_t headerlen, std::int64_t archiveBytes);

// Reads textBytes of header text from behind the head into recdata, with
// one space more; what the file lacks stays spaces. False when the file
// could not be positioned there or read.
bool ReadHeaderText(platform::File& file, std::uint32_t textBytes, std::string& recdata);

// Reads the entry of the archive open in file, from its start: the head's
// text length into headerlen, the header text behind it into recdata (a
// negative length reads as an empty text) and the fields from that text.
// False when the file could not be positioned.
bool ReadEntry(platform::File& file, ArchiveEntry& entry);

// One ReadHeader step on the archive session.curfn: after the entry has been
// reported, resets the counters and gives E_END_ARCHIVE; otherwise opens the
// archive into file, reads its entry into session.entry and gives E_SUCCESS,
// file still open for the rest of the listing; or E_EOPEN when the archive can
// no longer be opened, E_EREAD when it cannot be read, E_BAD_ARCHIVE when its
// head no longer fits it (HeadFits: cut since it was opened); the counters
// then stay as they were.
int NextEntry(ArchiveSession& session, platform::File& file);

// The entry's sizes in full. The packed size is the payload's length from the
// archive's length. SIZE holds only the low 32 bits of the unpacked size, but
// every block except the last holds exactly 65,536 bytes, so the number of
// frames fixes the size to a window of 65,536 values, of which SIZE picks
// one. The frames are counted by walking their length words (nothing is
// decoded, archive_frames.h), and only for a payload large enough to hold
// 4 GiB or more; otherwise, or when the walk finds a damaged frame (a word of
// 0 or above kMaxFrameLength, a frame past the end), SIZE stands. archive is
// the entry's archive, open.
struct EntrySizes {
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
};
EntrySizes ReadEntrySizes(const ArchiveEntry& entry, platform::File& archive);

// The entry's attributes for the host: on POSIX a Unix mode, S_IFREG with the
// archive file's own permission bits (what hosts there expect); on Windows the
// archive bit, 32.
std::int32_t EntryAttributes(const ArchiveSession& session);

// The name the entry is listed under, in ReadHeader and in progress: the
// stored name made safe to join with a host's folder (UNAME when the archive
// carries a clean one, else NAME; the archive's own name without its
// extension when neither is usable).
platform::WString ListedName(const ArchiveSession& session);

// The entry's date for the host: on POSIX the Unix time (seconds since 1970,
// UTC) of the stored MS-DOS date-time read as local time, which is what hosts
// there expect, or 0 when it is no valid date; on Windows the MS-DOS
// date-time itself. A date past what the 32-bit field holds (2038-01-19
// 03:14:07 UTC) gives that last second, INT32_MAX.
std::int32_t EntryTime(const ArchiveEntry& entry);

}  // namespace jov
