// What platform_common.cpp needs from each implementation. Internal to
// platform/: nothing outside it includes this file.
#pragma once

#include <string_view>

namespace jov::platform::detail {

// Shows the message without consulting the hook: MessageBoxW on Windows, one
// line on standard error on POSIX.
void ShowSystemMessage(void* owner, std::u16string_view text, std::u16string_view caption);

}  // namespace jov::platform::detail
