// The process pieces that need no system call: the message hook in front of
// the system's message box, and the rule that splits a command line. The
// system's side is in process_posix.cpp and process_win32.cpp.
#include <atomic>
#include <utility>

#include "platform/platform.h"
#include "platform/platform_detail.h"

namespace jov::platform {

namespace {

// A plain pointer would do for a single-threaded host, but a host may show
// messages from a worker thread while a test swaps the hook.
std::atomic<MessageHook> messageHook{nullptr};

}  // namespace

// A pair of quotes adds no character, so `""` alone leaves `current` empty and
// makes no argument.
std::vector<std::string> SplitCommandLine(std::string_view line, bool (*isLeadByte)(unsigned char)) {
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  for (std::size_t pos = 0; pos < line.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(line[pos]);
    if (isLeadByte(byte)) {
      current += line.substr(pos, 2);
      ++pos;  // the trail byte, whatever it looks like
    } else if (byte == '"') {
      quoted = !quoted;
    } else if (!quoted && byte >= 1 && byte <= 32) {
      if (!current.empty()) arguments.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(byte);
    }
  }
  if (!current.empty()) arguments.push_back(std::move(current));
  return arguments;
}

void SetMessageHook(MessageHook hook) { messageHook.store(hook); }

void ShowMessage(void* owner, std::u16string_view text, std::u16string_view caption) {
  if (const MessageHook hook = messageHook.load()) {
    hook(owner, text, caption);
    return;
  }
  detail::ShowSystemMessage(owner, text, caption);
}

}  // namespace jov::platform
