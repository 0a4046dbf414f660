// The plug-in's private temporary folder, fixed when the library is loaded.
#pragma once

#include "platform/platform.h"

namespace jov {

// The temporary directory, ending with the separator; set at library load.
// Empty when the system offers none: what needs it then fails to create.
const platform::WString& TempDir();

}  // namespace jov
