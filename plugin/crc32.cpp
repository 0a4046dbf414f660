// File CRC-32 through the module's one read buffer.
#include "plugin/crc32.h"

namespace jov {

namespace {
// Must stay below 65536: each read's length is narrowed to 16 bits for Crc32Update, and a full
// piece of 65536 would narrow to 0 and leave the register unchanged.
constexpr std::uint32_t kReadPiece = 32768;
std::uint8_t gReadBuffer[kReadPiece];
}  // namespace

// The register comes back without the final complement, so the result of one piece can be passed
// in with the next.
std::uint32_t Crc32Update(std::uint32_t reg, const std::uint8_t* data, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) reg = (reg >> 8) ^ Crc32Table[(reg ^ data[i]) & 0xFFu];
  return reg;
}

FileCrcResult FileCrc32WithStatus(const platform::WString& path) {
  std::uint32_t reg = 0xFFFFFFFFu;
  // Nothing has been fed yet, so ~reg is 0 here and when the open fails.
  if (!platform::IsExistingFile(path)) return {~reg, FileCrcStatus::kMissing};
  platform::File file = platform::File::Open(path, platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (!file.IsOpen()) {
    const std::string error = "Cannot open file \"" + platform::WideToAnsi(platform::FullPath(path)) +
                              "\". " + platform::ErrorText(file.Error());
    platform::ShowMessage(nullptr,
                          platform::Widen("Error '") + path + platform::Widen("' on file processing '") +
                              platform::AnsiToWide(error) + platform::Widen("'"),
                          platform::Widen("Error"));
    return {~reg, FileCrcStatus::kOpenFailed};
  }
  for (;;) {
    const std::int64_t got = file.Read(gReadBuffer, kReadPiece);
    // ~reg now covers just the pieces before the failure; the status alone tells it from a
    // complete CRC.
    if (got < 0) return {~reg, FileCrcStatus::kReadFailed};
    if (got == 0) break;
    reg = Crc32Update(reg, gReadBuffer, static_cast<std::uint16_t>(got));
  }
  return {~reg, FileCrcStatus::kOk};
}

std::uint32_t FileCrc32(const platform::WString& path) { return FileCrc32WithStatus(path).crc; }

}  // namespace jov
