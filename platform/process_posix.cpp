// The process on POSIX: messages and standard streams, the signals that stop
// it, the module's own path and the command line.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <link.h>  // struct link_map, for dladdr1
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/native_posix.h"
#include "platform/platform_detail.h"

namespace jov::platform {

using posix::kMaxTransfer;

namespace detail {

// One write keeps the line whole when other threads also log to stderr.
void ShowSystemMessage(void* /*owner*/, std::u16string_view text, std::u16string_view caption) {
  std::string line = WideToAnsi(caption);
  if (!line.empty()) line += ": ";
  line += WideToAnsi(text);
  for (char& ch : line) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  line += '\n';
  std::fflush(stderr);  // whatever stdio still holds goes first
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t put = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // nowhere left to report to
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace detail

// An open may land on a descriptor other than the one asked for only when a
// lower one closed meanwhile; dup2 then still puts the device in its place.
std::optional<ClosedStandardStreams> FillClosedStandardStreams() {
  ClosedStandardStreams closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (posix::gSystem.fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    int device;
    do {
      device = posix::gSystem.open("/dev/null", O_RDWR | O_NOCTTY, 0);
    } while (device == -1 && errno == EINTR);
    if (device == -1) return std::nullopt;
    if (device != fd) {
      const bool placed = posix::gSystem.dup2(device, fd) == fd;
      const int error = errno;
      posix::gSystem.close(device);
      if (!placed) {
        errno = error;
        return std::nullopt;
      }
    }
  }
  return closed;
}

std::optional<FileIdentity> StandardOutputIdentity() {
  int error = 0;
  const auto info = posix::StatusOf(STDOUT_FILENO, error);
  if (!info) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info->st_dev), static_cast<std::uint64_t>(info->st_ino)};
}

void UseBinaryStandardStreams() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void WriteStandardError(std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t put = ::write(STDERR_FILENO, text.data() + done, std::min(text.size() - done, kMaxTransfer));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // nowhere left to report to
    done += static_cast<std::size_t>(put);
  }
}

namespace {

// Read inside the signal handler, so it must be lock-free to be safe there.
std::atomic<void (*)(int)> interruptCallback{nullptr};
static_assert(std::atomic<void (*)(int)>::is_always_lock_free, "the signal handler reads the callback");

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};

// errno is saved because the handler may interrupt code between a failing
// call and its errno check.
extern "C" void OnInterruptSignal(int signal) {
  const int savedErrno = errno;
  if (void (*callback)(int) = interruptCallback.load()) callback(signal);
  errno = savedErrno;
}

}  // namespace

// SA_RESTART: a stop only sets a flag for the caller to see between blocks,
// so system calls in flight carry on instead of failing with EINTR.
// The callback is published before the handler that reads it, and the
// handler is gone before the callback is cleared.
void InstallInterruptHandler(void (*onInterrupt)(int signal)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (onInterrupt != nullptr) {
    interruptCallback.store(onInterrupt);
    action.sa_handler = OnInterruptSignal;
    action.sa_flags = SA_RESTART;
  } else {
    action.sa_handler = SIG_DFL;
  }
  for (const int signal : kCaughtSignals) ::sigaction(signal, &action, nullptr);
  if (onInterrupt == nullptr) interruptCallback.store(nullptr);
}

namespace {

std::string RealPath(const char* path) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) return {};
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// An object of this module; its address tells dladdr which module we are in.
const char kModuleAnchor = 0;

}  // namespace

// For a shared library dladdr names its file. For the program itself glibc
// reports argv[0], which may be a bare name or relative to a directory we
// have since left, so the program's own link map entry (empty name) sends us to
// /proc/self/exe instead.
WString ModulePath() {
  Dl_info info {};
#ifdef __GLIBC__
  struct link_map* module = nullptr;
  if (::dladdr1(&kModuleAnchor, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) != 0 &&
      module != nullptr && module->l_name != nullptr && module->l_name[0] != '\0') {
    const std::string path = RealPath(module->l_name);
    if (!path.empty()) return AnsiToWide(path);
  }
#else
  if (::dladdr(&kModuleAnchor, &info) != 0 && info.dli_fname != nullptr && std::strchr(info.dli_fname, '/')) {
    const std::string path = RealPath(info.dli_fname);
    if (!path.empty()) return AnsiToWide(path);
  }
#endif
  return AnsiToWide(RealPath("/proc/self/exe"));
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  if (argc < 1 || argv == nullptr) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

WString SpooledStandardInput(int& error) {
  error = 0;
  const WString folder = TempDirectory();
  if (folder.empty()) {
    error = ENOENT;
    return {};
  }
  std::string name = WideToAnsi(folder) + "jov-stdin-XXXXXX";
  const int fd = posix::gSystem.mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return {};
  }
  posix::gSystem.unlink(name.c_str());
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = posix::gSystem.read(STDIN_FILENO, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      posix::gSystem.close(fd);
      return {};
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = posix::gSystem.write(fd, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : ENOSPC;
        posix::gSystem.close(fd);
        return {};
      }
      done += put;
    }
  }
  // The descriptor stays open until the program ends: it is the file.
  return AnsiToWide("/proc/self/fd/" + std::to_string(fd));
}

}  // namespace jov::platform
