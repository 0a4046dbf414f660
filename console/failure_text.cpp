/*
 * Turns a result code, the system's reason number and the file names into the text of one failure
 * line. Failures to open or create, and a path that names no file, end with the system's reason,
 * by way of ReasonText and WithReason; most other codes get fixed words from ErrorName and the
 * reason is dropped. Nothing is printed or remembered here: callers fetch both numbers first and
 * print the string themselves.
 */
#include "console/failure_text.h"

#include "console/console.h"
#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"

namespace jov::console {

namespace {

// OpenArchive's E_UNKNOWN_FORMAT comes with a reason only when the path names
// no file at all (not there, a folder): then the reason is the whole story.
bool NamesNoFile(int code, int reason) { return code == E_UNKNOWN_FORMAT && reason != 0; }

}  // namespace

std::string WithReason(const std::string& text, const std::string& reason) {
  return reason.empty() ? text : text + ": " + reason;
}

std::string ReasonText(int error) {
  // Empty text makes WithReason leave out the colon as well, so a line without a reason ends
  // cleanly after the file name.
  if (error == 0) return {};
  // The platform's stand-in code (ENODEV on POSIX) would read "No such device".
  if (error == platform::kErrorNotRegularFile) return "not a regular file";
  return platform::ErrorText(error);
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
    // A code without words of its own shows as its number; PackCommand words E_ECLOSE itself
    // before it would come to this.
    default: return "error " + std::to_string(code);
  }
}

std::string PackFailure(int code, int reason, const std::string& source, const std::string& archive) {
  switch (code) {
    // The code picks which name is quoted: the source for opening and reading, the archive for
    // creating and writing.
    case E_EOPEN:
    case E_NO_FILES: return WithReason("cannot open " + Quoted(source), ReasonText(reason));
    case E_ECREATE: return WithReason("cannot create " + Quoted(archive), ReasonText(reason));
    case E_EREAD: return "cannot read " + Quoted(source) + ": " + ErrorName(code);
    case E_EWRITE: return "cannot write " + Quoted(archive) + ": " + ErrorName(code);
    default: return "packing " + Quoted(source) + " failed: " + ErrorName(code);
  }
}

std::string UnpackFailure(int code, int reason, const std::string& archive, const std::string& target) {
  // Must come before the switch: its default would call a missing path "not a JOV archive". With
  // reason 0 the same code does go there, since a file was found and its content refused.
  if (NamesNoFile(code, reason)) return WithReason("cannot unpack " + Quoted(archive), ReasonText(reason));
  switch (code) {
    case E_EOPEN: return WithReason("cannot open " + Quoted(archive), ReasonText(reason));
    case E_ECREATE: return WithReason("cannot create " + Quoted(target), ReasonText(reason));
    case E_EWRITE: return "cannot write " + Quoted(target) + ": " + ErrorName(code);
    case E_EREAD: return "cannot read " + Quoted(archive) + ": " + ErrorName(code);
    default: return "cannot unpack " + Quoted(archive) + ": " + ErrorName(code);
  }
}

std::string NotOnDisk(const std::string& file, int reason) {
  return WithReason(Quoted(file) + " is in place, but may not survive a power cut", ReasonText(reason));
}

std::string ReadFailure(const std::string& verb, int code, int reason, const std::string& archive) {
  if (NamesNoFile(code, reason)) return WithReason("cannot " + verb + " " + Quoted(archive), ReasonText(reason));
  // The verb is left out here, so t, l and r give the same line when the archive cannot be opened.
  if (code == E_EOPEN) return WithReason("cannot open " + Quoted(archive), ReasonText(reason));
  return "cannot " + verb + " " + Quoted(archive) + ": " + ErrorName(code);
}

}  // namespace jov::console
