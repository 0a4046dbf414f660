// The plug-in's only two messages to the user: the options text of
// ConfigurePacker and the box for a file that exists but cannot be opened.
// Both go through the platform's message box, or the host's where it handed
// one over. Every other failure is a result code.
#pragma once

#include "platform/platform.h"

namespace jov {

// The options text, owned by the host's window.
void ShowPackerOptions(void* owner);

// The box for a file that exists but cannot be opened: the path, then the
// system's reason naming the file's full path.
void ShowOpenError(const platform::WString& path, int error);

}  // namespace jov
