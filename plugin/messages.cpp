// The texts of the plug-in's two messages.
#include "plugin/messages.h"

#include <string>

#include "plugin/settings.h"

namespace jov {

void ShowPackerOptions(void* owner) {
  const std::string text = std::string("JOVPACK-TC Non-standart Packer\r") +
                           "Simply plugin for working with JOV archives\r" + std::string(kMakerLine);
  platform::ShowMessage(owner, platform::AnsiToWide(text), platform::Widen("Information"));
}

void ShowOpenError(const platform::WString& path, int error) {
  const std::string reason = "Cannot open file \"" + platform::WideToAnsi(platform::FullPath(path)) + "\". " +
                             platform::ErrorText(error);
  platform::ShowMessage(nullptr,
                        platform::Widen("Error '") + path + platform::Widen("' on file processing '") +
                            platform::AnsiToWide(reason) + platform::Widen("'"),
                        platform::Widen("Error"));
}

}  // namespace jov
