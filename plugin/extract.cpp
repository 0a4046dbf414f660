// ProcessFile: test or extract the archive's one entry. The payload is copied
// to a temporary file, decoded from there into the target, and the target's
// CRC-32 is compared with the stored one.
#include "blockstream/block_stream.h"
#include "plugin/archive_state.h"
#include "plugin/crc32.h"
#include "plugin/export_guard.h"
#include "plugin/file_ops.h"
#include "plugin/file_stream.h"
#include "plugin/header_text.h"

using namespace jov;

namespace jov {

namespace {
constexpr std::uint32_t kBlockSize = 65536;
}  // namespace

// Decodes the block stream file source into a new file target; a temporary
// target is never opened through a symbolic link.
int DecompressFileToFile(const platform::WString& source, const platform::WString& target,
                         bool temporaryTarget = false) {
  ProgressTotal() = 0;
  platform::File in = platform::File::Open(source, platform::Mode::kOpenRead, platform::Share::kExclusive, true);
  if (!in.IsOpen()) return E_EOPEN;
  platform::File out =
      platform::File::Open(target, platform::Mode::kCreate, platform::Share::kExclusive, temporaryTarget);
  if (!out.IsOpen()) return E_ECREATE;
  FileStream inStream(in);
  FileStream outStream(out);
  // A stream that does not decode to the end is not an error here: the CRC
  // comparison that follows judges the data.
  DecompressStream(inStream, outStream, kBlockSize, &StreamProgressBridge, nullptr);
  in.Close();
  out.Close();
  if (outStream.writeFailed()) return E_EWRITE;
  if (inStream.readFailed()) return E_EREAD;
  return E_SUCCESS;
}

// Decodes the payload of archive into target, replacing any file there.
// Nothing is created or deleted when the archive is too short for its own
// header; the payload copy never outlives the call.
int ExtractPayload(const platform::WString& archive, const platform::WString& target, bool temporaryTarget) {
  const ArchiveState& s = State();
  platform::File in = platform::File::Open(archive, platform::Mode::kOpenRead, platform::Share::kExclusive);
  if (!in.IsOpen()) return E_EOPEN;
  const std::int64_t archiveBytes = in.Length();
  if (archiveBytes < 0) return E_EREAD;
  const std::int64_t payloadStart = std::int64_t{s.headerlen} + kHeadBytes;
  if (s.headerlen < 0 || archiveBytes < payloadStart) return E_BAD_ARCHIVE;
  const std::int64_t payloadBytes = archiveBytes - payloadStart;

  const platform::WString copyPath = TempDir() + platform::FileNamePart(archive) + u".tmp";
  if (platform::IsExistingFile(copyPath)) ForceDelete(copyPath);
  platform::File copy = platform::File::Open(copyPath, platform::Mode::kCreate, platform::Share::kExclusive, true);
  if (!copy.IsOpen()) return E_ECREATE;

  int result = in.Seek(payloadStart) ? CopyBytes(in, copy, payloadBytes) : E_EREAD;
  copy.Close();
  in.Close();
  if (result == E_SUCCESS) {
    ForceDelete(target);
    result = DecompressFileToFile(copyPath, target, temporaryTarget);
  }
  platform::RemoveFile(copyPath);
  return result;
}

}  // namespace jov

extern "C" WCX_EXPORT int WCX_API ProcessFile(HANDLE /*hArcData*/, int Operation, char* DestPath, char* DestName) {
  return GuardExport([&]() -> int {
    const ArchiveState& s = State();
    const platform::WString archive = platform::AnsiToWide(s.curfn);
    if (Operation == PK_TEST) {
      const platform::WString target = TempDir() + u"jov.$$$";
      int result = ExtractPayload(archive, target, true);
      if (result == E_SUCCESS) result = FileCrc32(target) == s.crc32 ? E_SUCCESS : E_BAD_ARCHIVE;
      platform::RemoveFile(target);
      return result;
    }
    if (Operation == PK_EXTRACT) {
      if (DestName == nullptr) return E_ECREATE;
      const platform::WString name = platform::AnsiToWide(DestName);
      platform::WString directory;
      if (DestPath != nullptr) {
        directory = platform::AnsiToWide(DestPath);
        if (directory.empty() || directory.back() != platform::kPathSeparator) directory += platform::kPathSeparator;
      } else {
        directory = platform::DirectoryPart(name);
      }
      const platform::WString target = directory + platform::FileNamePart(name);
      const int result = ExtractPayload(archive, target, true);
      if (result != E_SUCCESS) return result;
      return FileCrc32(target) == s.crc32 ? E_SUCCESS : E_BAD_ARCHIVE;
    }
    return E_SUCCESS;
  });
}
