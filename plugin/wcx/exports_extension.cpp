// The extension interface: a Linux host hands over its own message box, and
// the plug-in's messages go through it instead of to the host's standard
// error, where nobody sees them.
#include <atomic>
#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "plugin/wcx/export_guard.h"
#include "plugin/wcx/wcxhead.h"

using namespace jov;

namespace {

// The flags of the host's box, with the values of the Windows message box.
// Every message of the plug-in is information with one OK button, as the
// system's box shows it.
constexpr long kBoxOk = 0;
constexpr long kBoxIconInformation = 0x40;

// A host may show a message from a worker thread while another thread ends
// the extension.
std::atomic<tExtensionMessageBoxProc> gHostMessageBox{nullptr};

void ShowThroughHost(void* /*owner*/, std::u16string_view text, std::u16string_view caption) {
  std::string utf8Text = platform::WideToUtf8(text);
  std::string utf8Caption = platform::WideToUtf8(caption);
  if (const tExtensionMessageBoxProc box = gHostMessageBox.load()) {
    box(utf8Text.data(), utf8Caption.data(), kBoxOk | kBoxIconInformation);
  } else {
    // Only while ExtensionFinalize runs on another thread: the line the
    // plug-in would write without a host's box.
    platform::WriteStandardError(utf8Caption + ": " + utf8Text + "\n");
  }
}

// The host's box, when the record is long enough to hold the field.
tExtensionMessageBoxProc HostMessageBox(const ExtensionStartupInfo* info) {
  constexpr std::size_t kNeeded = offsetof(ExtensionStartupInfo, MessageBox) + sizeof(tExtensionMessageBoxProc);
  if (info == nullptr || info->StructSize < kNeeded) return nullptr;
  return info->MessageBox;
}

}  // namespace

extern "C" {

WCX_EXPORT void WCX_API ExtensionInitialize(ExtensionStartupInfo* StartupInfo) {
  GuardExport([&]() -> int {
    const tExtensionMessageBoxProc box = HostMessageBox(StartupInfo);
    gHostMessageBox.store(box);
    platform::SetMessageHook(box != nullptr ? &ShowThroughHost : nullptr);
    return 0;
  });
}

WCX_EXPORT void WCX_API ExtensionFinalize(void* /*Reserved*/) {
  GuardExport([&]() -> int {
    platform::SetMessageHook(nullptr);
    gHostMessageBox.store(nullptr);
    return 0;
  });
}

}  // extern "C"
