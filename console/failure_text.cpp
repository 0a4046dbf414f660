#include "console/failure_text.h"

#include "console/console.h"
#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"

namespace jov::console {

std::string WithReason(const std::string& text, const std::string& reason) {
  return reason.empty() ? text : text + ": " + reason;
}

std::string OpenReason(const std::string& path) {
  const platform::File file = platform::File::Open(Wide(path), platform::Mode::kOpenRead, platform::Share::kReadWrite);
  if (file.IsOpen()) return {};
  if (file.Error() == platform::kErrorNotRegularFile) return "not a regular file";
  return platform::ErrorText(file.Error());
}

std::string CreateReason(const std::string& path) {
  const platform::WString full = platform::FullPath(Wide(path));
  platform::WString probePath;
  platform::File probe = platform::File::CreateUnique(platform::DirectoryPart(full), u".jov-", u".tmp", probePath);
  if (!probe.IsOpen()) return platform::ErrorText(probe.Error());
  probe.Close();
  platform::RemoveFile(probePath);
  if (!platform::IdentityOf(full)) return {};
  const platform::File held = platform::File::Open(full, platform::Mode::kOpenRead, platform::Share::kExclusive);
  return held.IsOpen() ? std::string() : platform::ErrorText(held.Error());
}

std::string ErrorName(int code) {
  switch (code) {
    case E_BAD_ARCHIVE: return "the archive is damaged";
    case E_UNKNOWN_FORMAT: return "not a JOV archive";
    case E_EOPEN: return "a file could not be opened";
    case E_ECREATE: return "a file could not be created";
    case E_EREAD: return "a read failed, or the file changed while it was read";
    case E_EWRITE: return "a write failed (disk full?)";
    case E_NO_FILES: return "no file to pack";
    case E_NO_MEMORY: return "out of memory";
    case E_EABORTED: return "cancelled";
    default: return "error " + std::to_string(code);
  }
}

std::string PackFailure(int code, const std::string& source, const std::string& archive) {
  switch (code) {
    case E_EOPEN:
    case E_NO_FILES: return WithReason("cannot open " + Quoted(source), OpenReason(source));
    case E_ECREATE: return WithReason("cannot create " + Quoted(archive), CreateReason(archive));
    case E_EREAD: return "cannot read " + Quoted(source) + ": " + ErrorName(code);
    case E_EWRITE: return "cannot write " + Quoted(archive) + ": " + ErrorName(code);
    default: return "packing " + Quoted(source) + " failed: " + ErrorName(code);
  }
}

std::string UnpackFailure(int code, const std::string& archive, const std::string& target) {
  switch (code) {
    case E_EOPEN: return WithReason("cannot open " + Quoted(archive), OpenReason(archive));
    case E_ECREATE: return WithReason("cannot create " + Quoted(target), CreateReason(target));
    case E_EWRITE: return "cannot write " + Quoted(target) + ": " + ErrorName(code);
    case E_EREAD: return "cannot read " + Quoted(archive) + ": " + ErrorName(code);
    default: return "cannot unpack " + Quoted(archive) + ": " + ErrorName(code);
  }
}

std::string ReadFailure(const std::string& verb, int code, const std::string& archive) {
  if (code == E_EOPEN) return WithReason("cannot open " + Quoted(archive), OpenReason(archive));
  return "cannot " + verb + " " + Quoted(archive) + ": " + ErrorName(code);
}

}  // namespace jov::console
