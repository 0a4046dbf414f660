// Packing: PackFiles and the archive writer. The head and header text are
// reserved as zero bytes, the source is compressed into a copy next to the
// archive and appended, and the head is written last, when the payload length
// is known; every number in the text has a fixed width, so its length does not
// change.
#include "plugin/pack.h"

#include <algorithm>

#include "blockstream/block_stream.h"
#include "plugin/archive_state.h"
#include "plugin/crc32.h"
#include "plugin/export_guard.h"
#include "plugin/file_ops.h"
#include "plugin/file_stream.h"
#include "plugin/header_text.h"
#include "plugin/settings.h"

namespace jov {

namespace {

constexpr std::int32_t kLevel = 10;
constexpr std::uint32_t kBlockSize = 65536;

// A source stream that also counts the bytes it hands out and their CRC-32,
// so the packer can tell whether it compressed the data it measured.
class MeasuredStream : public FileStream {
 public:
  using FileStream::FileStream;
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t count) override {
    const std::uint32_t got = FileStream::Read(buffer, count);
    bytes_ += got;
    for (std::uint32_t at = 0; at < got;) {
      const auto piece = static_cast<std::uint16_t>(std::min<std::uint32_t>(got - at, 0x8000));
      crc_ = Crc32Update(crc_, buffer + at, piece);
      at += piece;
    }
    return got;
  }
  std::int64_t bytes() const { return bytes_; }
  std::uint32_t crc() const { return ~crc_; }

 private:
  std::int64_t bytes_ = 0;
  std::uint32_t crc_ = 0xFFFFFFFFu;
};

// Compresses the file source into a new file target. The source must still
// hold the expected length and CRC-32 as it is compressed: a file that changes
// under the packer would give an archive whose data fails its own check.
int CompressFileToFile(const platform::WString& source, const platform::WString& target,
                       std::int64_t expectedBytes, std::uint32_t expectedCrc) {
  ProgressTotal() = 0;
  platform::File in = platform::File::Open(source, platform::Mode::kOpenRead, platform::Share::kExclusive);
  if (!in.IsOpen()) return E_EOPEN;
  platform::File out = platform::File::Open(target, platform::Mode::kCreate, platform::Share::kExclusive, true);
  if (!out.IsOpen()) return E_ECREATE;
  MeasuredStream inStream(in);
  FileStream outStream(out);
  const bool ok = CompressStream(inStream, outStream, kLevel, kBlockSize, &StreamProgressBridge, nullptr);
  in.Close();
  out.Close();
  if (outStream.writeFailed()) return E_EWRITE;
  if (inStream.readFailed()) return E_EREAD;
  if (!ok) return E_BAD_DATA;
  if (inStream.bytes() != expectedBytes || inStream.crc() != expectedCrc) return E_EREAD;
  return E_SUCCESS;
}

// Creates the archive with reserved zero bytes followed by the compressed
// source. The archive stays open, unshared, until the payload is appended.
int PreparePayload(const platform::WString& source, const platform::WString& archivePath, std::int64_t reserved,
                   std::int64_t sourceBytes, bool& archiveCreated) {
  ForceDelete(archivePath);
  platform::File archive = platform::File::Open(archivePath, platform::Mode::kCreate, platform::Share::kExclusive);
  if (!archive.IsOpen()) return E_ECREATE;
  archiveCreated = true;
  if (!archive.SetLength(reserved)) return E_EWRITE;

  const platform::WString copyPath = archivePath + u".tmp";
  ForceDelete(copyPath);
  int result = CompressFileToFile(source, copyPath, sourceBytes, State().crc32);
  if (result == E_SUCCESS) {
    platform::File copy = platform::File::Open(copyPath, platform::Mode::kOpenRead, platform::Share::kExclusive, true);
    if (!copy.IsOpen()) {
      result = E_EOPEN;
    } else {
      result = archive.Seek(reserved) ? CopyBytes(copy, archive, -1) : E_EWRITE;
    }
  }
  platform::RemoveFile(copyPath);
  return result;
}

int WriteArchiveSteps(const platform::WString& source, const platform::WString& archivePath,
                      const std::string& nameOverride, bool& archiveCreated) {
  ArchiveState& s = State();
  const std::int64_t sourceBytes = FileLength(source);
  if (sourceBytes < 0) return E_EOPEN;
  s.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(sourceBytes));
  s.date = platform::LastWriteDosTime(source);
  const FileCrcResult crc = FileCrc32WithStatus(source);
  if (crc.status == FileCrcStatus::kMissing || crc.status == FileCrcStatus::kOpenFailed) return E_EOPEN;
  if (crc.status == FileCrcStatus::kReadFailed) return E_EREAD;
  s.crc32 = crc.crc;
  s.inarcfn = platform::WideToAnsi(platform::FileNamePart(source));
  s.csize = 0;
  s.cmt = platform::WideToAnsi(platform::Cp1251ToWide(kDefaultComment));
  s.url = std::string(kDefaultUrl);
  s.origname = platform::WideToAnsi(source);
  BuildHeaderText(nameOverride);
  // The head holds the length in 16 bits, read back as a signed value.
  if (s.recdata.size() > kMaxHeaderText) return E_NOT_SUPPORTED;
  const auto textBytes = static_cast<std::uint32_t>(s.recdata.size());
  const auto head = BuildHead(static_cast<std::uint16_t>(textBytes));
  const std::int64_t reserved = std::int64_t{textBytes} + kHeadBytes;

  if (const int result = PreparePayload(source, archivePath, reserved, sourceBytes, archiveCreated); result != E_SUCCESS) return result;
  const std::int64_t archiveBytes = FileLength(archivePath);
  if (archiveBytes < reserved) return E_EREAD;
  s.csize = static_cast<std::int32_t>(static_cast<std::uint32_t>(archiveBytes - reserved));
  BuildHeaderText(nameOverride);
  if (s.recdata.size() != textBytes) return E_BAD_DATA;  // cannot happen: numbers have a fixed width

  platform::File archive = platform::File::Open(archivePath, platform::Mode::kOpenWrite, platform::Share::kExclusive);
  if (!archive.IsOpen()) return E_EOPEN;
  if (!archive.Seek(0) || archive.Write(head.data(), kHeadBytes) != kHeadBytes ||
      (textBytes > 0 && archive.Write(s.recdata.data(), textBytes) != textBytes)) {
    return E_EWRITE;
  }
  archive.Close();
  return E_SUCCESS;
}

}  // namespace

int WriteArchive(const platform::WString& source, const platform::WString& archivePath,
                 const platform::WString& nameOverride) {
  // An incomplete archive and its compressed copy hold no user data, so a
  // failure removes both; an archive this call did not create stays.
  bool archiveCreated = false;
  auto cleanUp = [&] {
    ForceDelete(archivePath + u".tmp");
    if (archiveCreated) ForceDelete(archivePath);
  };
  int result;
  try {
    result = WriteArchiveSteps(source, archivePath, platform::WideToAnsi(nameOverride), archiveCreated);
  } catch (...) {
    cleanUp();
    throw;  // the export turns it into a result code
  }
  if (result != E_SUCCESS) cleanUp();
  return result;
}

}  // namespace jov

using namespace jov;

extern "C" WCX_EXPORT int WCX_API PackFiles(char* PackedFile, char* /*SubPath*/, char* SrcPath, char* AddList,
                                            int /*Flags*/) {
  return GuardExport([&]() -> int {
    if (PackedFile == nullptr || AddList == nullptr) return E_NO_FILES;
    const platform::WString archivePath = platform::FullPath(platform::AnsiToWide(PackedFile));
    platform::WString directory;
    if (SrcPath != nullptr) {
      directory = platform::AnsiToWide(SrcPath);
      if (directory.empty() || directory.back() != platform::kPathSeparator) directory += platform::kPathSeparator;
    }
    // Only the first name of the list is packed; the list ends with an empty name.
    const platform::WString source = directory + platform::AnsiToWide(AddList);
    if (!platform::IsExistingFile(source)) return E_NO_FILES;
    return WriteArchive(source, archivePath, platform::WString());
  });
}
