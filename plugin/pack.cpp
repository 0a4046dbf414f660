// Packing one file: PackFile and the archive writer. The head and header text are
// reserved as zero bytes, the source is compressed behind them, and the head
// is written last, when the payload length and the CRC-32 are known; every
// number in the text has a fixed width, so its length does not change.
#include "plugin/pack.h"

#include "blockstream/block_stream.h"
#include "plugin/failure_reason.h"
#include "plugin/messages.h"
#include "plugin/pending_file.h"
#include "plugin/move_source.h"
#include "plugin/replace_check.h"
#include "plugin/result_codes.h"
#include "plugin/stream_code.h"
#include "plugin/file_stream.h"
#include "plugin/worker_threads.h"
#include "plugin/header_text.h"
#include "plugin/settings.h"

namespace jov {

int WriteArchiveInto(platform::File& source, const platform::WString& sourcePath, platform::File& out,
                     const platform::WString& nameOverride, HostProgress& progress) {
  const std::int64_t sourceBytes = source.Length();
  const std::optional<platform::FileStamp> stampBefore = source.Stamp();
  if (sourceBytes < 0 || !stampBefore) return Failed(E_EREAD, source.Error());

  ArchiveEntry meta;
  meta.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(sourceBytes));
  // From the handle that is read: the path may name another file by now.
  // -1 is also the answer for a date past 2107; only a failed fstat sets a
  // new error, and an archive would otherwise lose the date of a file that
  // has one.
  const int errorBefore = source.Error();
  meta.date = source.LastWriteDosTime();
  if (meta.date == -1 && source.Error() != errorBefore) return Failed(E_EREAD, source.Error());
  meta.uname = platform::FileNamePart(sourcePath);
  meta.inarcfn = platform::WideToAnsi(meta.uname);
  meta.cmt = platform::WideToAnsi(platform::Cp1251ToWide(kDefaultComment));
  meta.url = std::string(kDefaultUrl);
  meta.origname = platform::WideToAnsi(sourcePath);
  BuildHeaderText(meta, nameOverride);
  // The head holds the length in 16 bits, read back as a signed value.
  if (meta.recdata.size() > kMaxHeaderText) return E_NOT_SUPPORTED;
  const auto textBytes = static_cast<std::uint32_t>(meta.recdata.size());
  const std::int64_t reserved = std::int64_t{textBytes} + kHeadBytes;
  if (!out.SetLength(reserved)) return Failed(E_EWRITE, out.Error());

  FileStream in(source);
  FileStream payload(out, reserved);
  StreamMeasure measured;
  progress.total = 0;
  const StreamResult streamed = CompressStream(in, payload, kLevel, kBlockSize, &StreamProgressBridge, &progress,
                                               WorkerThreads(), &measured);
  if (const int code = InterfaceCode(streamed, source, out); code != E_SUCCESS) return code;
  // The bytes compressed must be one version of the file: another program
  // writing to it meanwhile would make an archive of a mixture.
  const std::optional<platform::FileStamp> stampAfter = source.Stamp();
  if (measured.bytes != static_cast<std::uint64_t>(sourceBytes) || !stampAfter || *stampAfter != *stampBefore) {
    return Failed(E_EREAD, stampAfter ? 0 : source.Error());
  }

  const std::int64_t archiveBytes = out.Length();
  if (archiveBytes < reserved) return Failed(E_EREAD, out.Error());
  meta.crc32 = measured.crc;
  meta.csize = static_cast<std::int32_t>(static_cast<std::uint32_t>(archiveBytes - reserved));
  BuildHeaderText(meta, nameOverride);
  if (meta.recdata.size() != textBytes) return E_BAD_DATA;  // cannot happen: numbers have a fixed width
  const auto head = BuildHead(static_cast<std::uint16_t>(textBytes));
  if (!out.Seek(0) || out.Write(head.data(), kHeadBytes) != kHeadBytes ||
      (textBytes > 0 && out.Write(meta.recdata.data(), textBytes) != textBytes)) {
    return Failed(E_EWRITE, out.Error());
  }
  return E_SUCCESS;
}

namespace {

// The identity of the folder that holds path's name (the current folder for
// a bare name), so two spellings of one folder compare equal.
std::optional<platform::FileIdentity> FolderIdentity(const platform::WString& path) {
  const platform::WString folder = platform::DirectoryPart(path);
  return platform::IdentityOf(folder.empty() ? platform::WString(u".") : folder);
}

}  // namespace

int PackFile(const platform::WString& sourcePath, const platform::WString& archivePath,
             const platform::WString& nameOverride, HostProgress& progress, bool moveSource) {
  platform::File source = platform::File::Open(sourcePath, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!source.IsOpen()) {
    // Nothing there to pack (missing, a folder): the host's list named no file.
    if (!platform::IsExistingFile(sourcePath)) return Failed(E_NO_FILES, source.Error());
    if (source.Error() == platform::kErrorNotRegularFile) return Failed(E_EOPEN, source.Error());
    ShowOpenError(sourcePath, source.Error());
    return Refused(E_EOPEN, source.Error());
  }
  const std::optional<platform::FileIdentity> sourceId = source.Identity();
  const std::optional<platform::FileStamp> sourceStamp = source.Stamp();
  if (!sourceId || !sourceStamp) return Failed(E_EREAD, source.Error());
  if (platform::IdentityOf(archivePath) == sourceId) return E_ECREATE;
  const platform::WString storedName = nameOverride.empty() ? platform::FileNamePart(sourcePath) : nameOverride;
  if (const int replaceable = CheckReplaceable(archivePath, storedName); replaceable != E_SUCCESS) return replaceable;

  PendingFile archive;
  if (const int created = archive.Create(archivePath); created != E_SUCCESS) return created;
  SetProgressName(progress, sourcePath);
  if (const int written = WriteArchiveInto(source, sourcePath, archive.file(), nameOverride, progress);
      written != E_SUCCESS) {
    return written;
  }
  // The archive is no more open than its source (the new file was private
  // until now). As root it takes the source's owner and group only beside
  // the source, as gzip does: in any other folder it is the packer's, who
  // chose that folder, and a file given away there would let its new owner
  // rewrite what the packer put in the packer's own place.
  if (const std::optional<platform::FileAccess> access = source.Access()) {
    const std::optional<platform::FileIdentity> sourceFolder = FolderIdentity(sourcePath);
    if (sourceFolder && sourceFolder == FolderIdentity(archivePath)) {
      archive.file().SetAccess(*access);
    } else {
      archive.file().SetPermissions(access->mode);
    }
  }
  // The archive is dated as its source, as gzip, xz and zstd date theirs:
  // the time the data was written, not the time it was packed. Set last, as
  // any later write would move it again; the stamp is the one the packing
  // began with, which the source still had when it ended. Not worth failing
  // a good archive for.
  archive.file().SetLastWriteTime(sourceStamp->modified);
  source.Close();
  const int committed = archive.Commit();
  // A source goes only once its archive's name is on disk: an archive whose
  // folder could not be synced stands in place, but a power cut could still
  // take it, and the source with it.
  if (moveSource && committed == E_ECLOSE && FailureReasonSubject() == FailureSubject::kFolderSync) {
    ShowSourceKept(sourcePath, "the archive may not survive a power cut: " + platform::ErrorText(FailureReason()));
    return Refused(E_ECLOSE, FailureReason());
  }
  if (committed != E_SUCCESS || !moveSource) return committed;
  return DeleteSourceIfUnchanged(sourcePath, *sourceId, *sourceStamp);
}

}  // namespace jov
