// ExtractEntry: test or extract the archive's one entry. The payload is decoded
// straight from the archive; the decoded bytes are measured where they are
// decoded (each block's CRC-32 on its own thread, joined in order), so
// nothing is read twice, and a target is replaced only by data that passed
// its check.
#include "plugin/extract.h"

#include "blockstream/block_stream.h"
#include "plugin/archive_reader.h"
#include "plugin/archive_window.h"
#include "plugin/failure_reason.h"
#include "plugin/pending_file.h"
#include "plugin/result_codes.h"
#include "plugin/stream_code.h"
#include "plugin/file_stream.h"
#include "plugin/worker_threads.h"
#include "plugin/header_text.h"

namespace jov {

namespace {

// Test, extraction into target, or the bytes handed to sink: one decode for
// all three. Without a target the decoded bytes go to sink, or nowhere.
int DecodeEntry(const platform::WString& archivePath, const ArchiveEntry& entry, const platform::WString* target,
                ByteStream* sink, HostProgress& progress) {
  platform::File archive = platform::File::Open(archivePath, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!archive.IsOpen()) return Failed(E_EOPEN, archive.Error());
  const std::int64_t archiveBytes = archive.Length();
  if (archiveBytes < 0) return Failed(E_EREAD, archive.Error());
  const std::int64_t payloadStart = std::int64_t{entry.headerlen} + kHeadBytes;
  if (!HeadFits(entry.headerlen, archiveBytes) || !entry.checkable) return E_BAD_ARCHIVE;
  if (!archive.Seek(payloadStart)) return Failed(E_EREAD, archive.Error());
  // Frames may be a few bytes each: the decoder reads them from one large
  // buffer, never one file read per length word and block. Taken before
  // anything is created, so a refusal leaves nothing behind.
  ArchiveWindow window(archive, archiveBytes);
  ArchiveStream in(window, payloadStart);

  PendingFile pending;
  if (target != nullptr) {
    if (const int created = pending.Create(*target); created != E_SUCCESS) return created;
  }
  FileStream file(pending.file());
  DiscardStream discard;
  ByteStream& out = target != nullptr ? static_cast<ByteStream&>(file) : sink != nullptr ? *sink : discard;
  StreamMeasure measured;
  progress.total = 0;
  // A stream that does not decode to the end is not an error in itself: bytes
  // after the last block do no harm when everything before them checks out.
  // That holds only because the check has stored values to compare with:
  // without them (checkable false) an empty result would match zeros.
  const StreamResult decoded =
      DecompressStream(in, out, kBlockSize, &DecodedProgressBridge, &progress, WorkerThreads(), &measured);
  const std::optional<platform::FileAccess> access = archive.Access();
  archive.Close();
  if (decoded.status != StreamStatus::kBadFrame) {
    if (const int code = InterfaceCode(decoded, archive, pending.file()); code != E_SUCCESS) return code;
  }
  if (measured.crc != entry.crc32 ||
      static_cast<std::uint32_t>(measured.bytes) != static_cast<std::uint32_t>(entry.size)) {
    return E_BAD_ARCHIVE;
  }
  if (target == nullptr) return E_SUCCESS;
  // The file keeps what it was: no wider open than the archive, and the date
  // it had. Neither is worth failing a good extraction. It stays the
  // caller's: the archive's owner never travels, or unpacking another user's
  // archive as root would hand that user a file in the caller's folder.
  if (access) pending.file().SetPermissions(access->mode);
  pending.file().SetLastWriteDosTime(entry.date);
  // Flushed before the rename: the host deletes the archive or moves on once
  // it hears the file is done, and a power cut must not then leave it empty.
  return pending.Commit();
}

}  // namespace

int ExtractEntry(const platform::WString& archivePath, const ArchiveEntry& entry, const platform::WString* target,
                 HostProgress& progress) {
  return DecodeEntry(archivePath, entry, target, nullptr, progress);
}

int StreamEntry(const platform::WString& archivePath, const ArchiveEntry& entry, ByteStream& out,
                HostProgress& progress) {
  return DecodeEntry(archivePath, entry, nullptr, &out, progress);
}

}  // namespace jov
