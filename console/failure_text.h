// The lines JOV writes when a step fails: the file, what went wrong, and the
// system's own reason where the plug-in had one.
#pragma once

#include <string>

namespace jov::console {

// text, and ": reason" when there is one.
std::string WithReason(const std::string& text, const std::string& reason);

// The system's reason in words: error is what GetLastFailureReason gave right
// after the failing call; empty for 0.
std::string ReasonText(int error);

// What an interface result code means, in words.
std::string ErrorName(int code);

// Each takes the result code of a failed call and the reason the plug-in gave
// with it (GetLastFailureReason).
// The line for a packing of source into archive.
std::string PackFailure(int code, int reason, const std::string& source, const std::string& archive);
// The line for an unpacking of archive into target.
std::string UnpackFailure(int code, int reason, const std::string& archive, const std::string& target);
// The line for a new file that stands complete under its name, but whose
// folder could not be synced (GetLastFailureSubject gave
// FAILURE_SUBJECT_FOLDER_SYNC): nothing is missing, yet a power cut could
// still take the name. Not a full disk, whatever the code.
std::string NotOnDisk(const std::string& file, int reason);
// The line for an archive that could not be read at all, for t and l ("test",
// "list") and r ("recover").
std::string ReadFailure(const std::string& verb, int code, int reason, const std::string& archive);

}  // namespace jov::console
