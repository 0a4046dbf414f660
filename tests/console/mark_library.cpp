// A stand-in for a system library that leaves a mark when a program loads it:
// built under the file names of the libraries JOV needs (libc.so.6, ...) and
// laid beside JOV, it shows whether the loader ever looks in JOV's folder.
// It links nothing but the C library, and that only for open and getenv.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// JOV_TEST_MARK names the file to create; without it the library does nothing.
__attribute__((constructor)) void LeaveMark() {
  const char* mark = std::getenv("JOV_TEST_MARK");
  if (mark == nullptr) return;
  const int fd = ::open(mark, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace
