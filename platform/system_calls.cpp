// Looking up the system's table of calls by name: what tests use to stand
// in for a call. The entries are each system's own (system_calls_posix.cpp,
// system_calls_win32.cpp).
#include "platform/platform.h"
#include "platform/platform_detail.h"

namespace jov::platform {

namespace {

const detail::SystemCallEntry* Find(std::string_view name) {
  for (const detail::SystemCallEntry& entry : detail::SystemCallEntries()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string_view> SystemCallNames() {
  std::vector<std::string_view> names;
  for (const detail::SystemCallEntry& entry : detail::SystemCallEntries()) names.push_back(entry.name);
  return names;
}

SystemCall DefaultSystemCall(std::string_view name) {
  const detail::SystemCallEntry* entry = Find(name);
  return entry != nullptr ? entry->standard : nullptr;
}

bool SetSystemCall(std::string_view name, SystemCall call) {
  const detail::SystemCallEntry* entry = Find(name);
  if (entry == nullptr) return false;
  entry->put(call);
  return true;
}

}  // namespace jov::platform
