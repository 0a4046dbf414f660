// The plug-in's messages to the user: the options text of ConfigurePacker,
// the box for a file that exists but cannot be opened, and the refusals of
// PackFiles that a host would otherwise report as a bare code (a file the
// archive would replace, more files than an archive holds), and the source of
// a move that had to stay. All go through the platform's message box, or the
// host's where it handed one over. Every other failure is a result code.
#pragma once

#include <string>

#include "platform/platform.h"

namespace jov {

// The options text, owned by the host's window.
void ShowPackerOptions(void* owner);

// The box for a file that exists but cannot be opened: the path, then the
// system's reason naming the file's full path.
void ShowOpenError(const platform::WString& path, int error);

// The refusals of PackFiles; each names the archive by its file name.
// archivePath holds the archive of another file, stored as storedName.
void ShowAnotherFilesArchive(const platform::WString& archivePath, const platform::WString& storedName);
// archivePath holds a file that is no JOV archive.
void ShowNotAnArchive(const platform::WString& archivePath);
// The host asked for several files in the one archive at archivePath.
void ShowOneFileOnly(const platform::WString& archivePath);

// A move made its archive but kept the source at sourcePath, for the reason
// why ("cannot delete it: Permission denied"). Hosts say only "Error closing
// file" for the code that follows, as if nothing had been made.
void ShowSourceKept(const platform::WString& sourcePath, const std::string& why);

}  // namespace jov
