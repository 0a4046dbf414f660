// The process on Windows: the message box and standard streams, the console
// events that stop it, the module's own path and the command line.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <vector>

#include "platform/native_win32.h"
#include "platform/platform_detail.h"

namespace jov::platform {

using win32::FromApi;
using win32::ToApi;

namespace detail {

void ShowSystemMessage(void* owner, std::u16string_view text, std::u16string_view caption) {
  const std::wstring apiText = ToApi(text);
  const std::wstring apiCaption = ToApi(caption);
  ::MessageBoxW(static_cast<HWND>(owner), apiText.c_str(), apiCaption.c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace detail

namespace {

// A standard handle that a file opened later could become: none at all, or a
// value that names no open handle (a parent may pass one it closed), which
// the next handle opened may take.
bool IsClosedHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  ::SetLastError(NO_ERROR);
  return ::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() == ERROR_INVALID_HANDLE;
}

// NUL on the C runtime's descriptor fd and on the standard handle id. The
// runtime's descriptors below fd are open by then (they are done first), so
// NUL opens at fd itself unless fd is still in use with a handle gone.
bool PutNullDevice(DWORD id, int fd) {
  const int device = ::_open("NUL", _O_RDWR | _O_BINARY);
  if (device < 0) return false;
  if (device != fd) {
    const bool placed = ::_dup2(device, fd) == 0;
    ::_close(device);
    if (!placed) return false;
  }
  const intptr_t handle = ::_get_osfhandle(fd);
  return handle != -1 && ::SetStdHandle(id, reinterpret_cast<HANDLE>(handle)) != 0;
}

}  // namespace

std::optional<ClosedStandardStreams> FillClosedStandardStreams() {
  ClosedStandardStreams closed;
  struct Stream {
    DWORD id;
    bool* flag;
  };
  const Stream streams[] = {
      {STD_INPUT_HANDLE, &closed.input}, {STD_OUTPUT_HANDLE, &closed.output}, {STD_ERROR_HANDLE, &closed.error}};
  for (int fd = 0; fd < 3; ++fd) {
    if (!IsClosedHandle(::GetStdHandle(streams[fd].id))) continue;
    *streams[fd].flag = true;
    if (!PutNullDevice(streams[fd].id, fd)) return std::nullopt;
  }
  return closed;
}

std::optional<FileIdentity> StandardOutputIdentity() {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info)) {
    return std::nullopt;
  }
  return win32::IdentityFrom(info);
}

// GetConsoleMode succeeds only on a console handle, so a file or pipe that
// standard error was redirected to answers false.
void UseBinaryStandardStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool StandardInputIsTerminal() {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool StandardOutputIsTerminal() {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool StandardErrorIsTerminal() {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

void WriteStandardError(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  constexpr std::size_t kMaxWrite = std::size_t{1} << 30;
  for (std::size_t done = 0; done < text.size();) {
    DWORD put = 0;
    const auto chunk = static_cast<DWORD>(std::min(text.size() - done, kMaxWrite));
    if (!::WriteFile(handle, text.data() + done, chunk, &put, nullptr) || put == 0) return;
    done += put;
  }
}

namespace {

std::atomic<void (*)(int)> interruptCallback{nullptr};
std::atomic<bool> interruptRoutineInstalled{false};

// How long the routine holds a closing console open for the clean-up; Windows
// itself ends the process a few seconds after such an event.
constexpr DWORD kCleanUpMilliseconds = 20000;

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !closing) return FALSE;
  void (*callback)(int) = interruptCallback.load();
  if (callback == nullptr) return FALSE;
  callback(SIGINT);
  // Returning would let Windows end the process at once, with the temporary
  // file still there: the program exits by itself once it has removed it.
  if (closing) ::Sleep(kCleanUpMilliseconds);
  return TRUE;
}

}  // namespace

// The routine is registered once and removed when null comes; registering it
// twice would make one removal leave it in place.
void InstallInterruptHandler(void (*onInterrupt)(int signal)) {
  if (onInterrupt != nullptr) {
    interruptCallback.store(onInterrupt);
    if (!interruptRoutineInstalled.exchange(true)) ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  } else {
    if (interruptRoutineInstalled.exchange(false)) ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    interruptCallback.store(nullptr);
  }
}

namespace {

// An object of this module; its address tells the loader which module we are in.
const char kModuleAnchor = 0;

}  // namespace

// The module holding this code: the DLL when linked into the plug-in, the
// program otherwise. Paths longer than MAX_PATH come back truncated with the
// buffer full, hence the loop.
WString ModulePath() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module)) {
    return {};
  }
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return FromApi(buffer.data(), length);
    if (buffer.size() >= 32768) return {};  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
  const char* line = ::GetCommandLineA();
  std::vector<std::string> arguments =
      SplitCommandLine(line == nullptr ? "" : line, [](unsigned char byte) { return ::IsDBCSLeadByte(byte) != 0; });
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's own path
  return arguments;
}

WString SpooledStandardInput(int& error) {
  error = ERROR_NOT_SUPPORTED;
  return {};
}

}  // namespace jov::platform
