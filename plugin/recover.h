// Recovery of what is undamaged in a damaged archive: every block that still
// decodes, at its original offset, with zeros where blocks were lost.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace jov {

// One run of original bytes that did not come back; they are zeros in the
// recovered file (none are written for a run whose end is unknown).
struct LostRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool uncertain = false;   // how many blocks the run holds is an estimate
  bool endUnknown = false;  // the run reaches to an end that nothing tells
};

struct RecoverySink {
  virtual ~RecoverySink() = default;
  virtual void Lost(const LostRange& range) = 0;
  // Called on the calling thread after each frame and at least once per MiB
  // of archive searched, with how far into the archive the recovery is;
  // false stops it (E_EABORTED, nothing left behind).
  virtual bool Progress(std::uint64_t /*archiveBytesDone*/, std::uint64_t /*archiveBytes*/) { return true; }
};

enum class CrcVerdict { kMatches, kDiffers, kUnknown };

struct RecoveryReport {
  // Blocks decoded and written, less as many as the archive holds more than
  // its stored size counts (a frame written twice is no block of its own).
  std::uint64_t blocksFound = 0;
  // Blocks found plus blocks counted as lost; the stored size's count where
  // the archive holds more.
  std::uint64_t blocksTotal = 0;
  std::uint64_t bytesWritten = 0;  // length of the recovered file
  std::uint64_t bytesLost = 0;
  CrcVerdict crc = CrcVerdict::kUnknown;
  bool headerDamaged = false;  // head or header text unreadable: no name, size or CRC from it
  // Some block count is an estimate (a gap's, or the archive holds another
  // number of blocks than its stored size): the offsets after it are not sure.
  bool uncertain = false;
  // Archive bytes looked at (length words, bytes searched, frames decoded,
  // each time again): what the work grows with, for tests that show it grows
  // with the archive's length only.
  std::uint64_t bytesExamined = 0;
  platform::WString target;    // the recovered file's full path, when one was written
};

// How many names recovery tries for its file: ".recovered", then
// ".1.recovered" to ".4095.recovered". Each try is a rename; a folder in which
// every name is taken (a script that recovers into one folder over and over)
// would otherwise keep the call renaming for hours before it gave up.
inline constexpr int kRecoveredNameTries = 4096;

// Reads the archive at archivePath frame by frame and writes every block that
// decodes into a new file in targetDirectory named after the entry (or, when
// the header text is damaged, the archive's name without its extension) with
// ".recovered" appended; when that name is taken, ".N.recovered" with the first
// free N from 1 below kRecoveredNameTries. Nothing existing is ever replaced.
// The file gets the archive's permission bits, never its owner or group (it
// is the caller's), and is on disk, its folder entry too, before the call
// reports it.
//
// A frame is accepted when its length word is at most the block bound and its
// block decodes to exactly 65,536 bytes, or is the last block: of the stored
// size's remainder, or ending the file. After a frame that is not, the reader
// moves on byte by byte until one is: each position costs at most one decode
// of at most one block, and most cost one byte compare. A gap whose block
// count cannot be known is estimated: the run and the report say so, and the
// result never counts as whole. Each byte is walked at most about twice.
// Memory: one read window and one block buffer, whatever the archive's size.
//
// Returns E_EABORTED when sink.Progress asked to stop (the new file is
// removed), else E_SUCCESS with report filled when at least one block came
// back, or when a sound archive holds an empty file (lost
// runs are passed to sink in order, as they are found), E_BAD_ARCHIVE when no
// block did (no file is left), E_UNKNOWN_FORMAT for a file without the magic
// in which no block was found either, E_EOPEN, E_ECREATE, E_EREAD or E_EWRITE
// for a failing file (the new file is then removed; E_EWRITE too when the
// folder cannot be synced after the rename, with report.target set);
// E_ECREATE too when every name tried is taken, its reason the system's
// "file exists".
int RecoverArchive(const platform::WString& archivePath, const platform::WString& targetDirectory,
                   RecoverySink& sink, RecoveryReport& report);

}  // namespace jov
