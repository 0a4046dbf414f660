// The lines JOV writes when a step fails: the file, what went wrong, and the
// system's own reason where one can be had.
#pragma once

#include <string>

namespace jov::console {

// text, and ": reason" when there is one.
std::string WithReason(const std::string& text, const std::string& reason);

// The plug-in answers with interface codes only; the system's own reason is
// had by trying the same step again, without changing anything.

// Why path cannot be opened for reading, or empty when it now can.
std::string OpenReason(const std::string& path);
// Why no file can be put at path: its folder takes no new file, or the file
// there cannot be replaced (held by another program, a folder).
std::string CreateReason(const std::string& path);

// What an interface result code means, in words.
std::string ErrorName(int code);

// The line for a packing of source into archive that failed with code.
std::string PackFailure(int code, const std::string& source, const std::string& archive);
// The line for an unpacking of archive into target that failed with code.
std::string UnpackFailure(int code, const std::string& archive, const std::string& target);
// The reason an archive could not be read at all, for t, l and r.
std::string ReadFailure(const std::string& verb, int code, const std::string& archive);

}  // namespace jov::console
