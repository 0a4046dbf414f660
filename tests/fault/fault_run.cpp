// RunInChild: fork, the stand-ins, the operation, the record through a pipe.
#include "tests/fault/fault_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "tests/file_util.h"

namespace jov::test::fault {

namespace {

// Far beyond the slowest run seen (under qemu and the sanitizers alike), so
// only a run that waits for ever meets it.
constexpr unsigned kHangSeconds = 300;

// A pipe may take fewer bytes than offered, so the loop goes on from where the last write stopped.
// A write that fails leaves the text cut short, and Parse then misses the end line.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// One line an item: "code N", "count ENTRY N", "injected A B", and the
// paths and texts after their keyword. Paths here hold no newline.
std::string Serialised(int code, const Record& record) {
  std::string text = "code " + std::to_string(code) + "\n";
  for (int entry = 0; entry < kEntryCount; ++entry) {
    text += "count " + std::to_string(entry) + " " + std::to_string(record.counts[entry]) + "\n";
  }
  text += "injected " + std::to_string(record.injected) + " " + std::to_string(record.injectedAfterRename) + "\n";
  for (const std::string& v : record.violations) text += "violation " + v + "\n";
  for (const std::string& c : record.created) text += "created " + c + "\n";
  for (const std::string& p : record.planted) text += "planted " + p + "\n";
  return text + "end\n";
}

// Splits each line at its first space only, so a path or message with spaces in it stays whole:
// "violation a b" gives the key "violation" and the rest "a b". True only when the end line was
// seen, whatever was filled in before it.
bool Parse(const std::string& text, Outcome& outcome) {
  std::istringstream in(text);
  std::string line;
  bool ended = false;
  while (std::getline(in, line)) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "code") {
      outcome.code = std::stoi(rest);
    } else if (key == "count") {
      const std::size_t gap = rest.find(' ');
      // "count 3 17" leaves "3 17" here, so counts[3] becomes 17.
      outcome.record.counts[std::stoi(rest.substr(0, gap))] = std::stol(rest.substr(gap + 1));
    } else if (key == "injected") {
      // The rest is two digits with a space between, as in "1 0", so the flags sit at index 0 and
      // index 2.
      outcome.record.injected = rest[0] == '1';
      outcome.record.injectedAfterRename = rest.size() > 2 && rest[2] == '1';
    } else if (key == "violation") {
      outcome.record.violations.push_back(rest);
    } else if (key == "created") {
      outcome.record.created.push_back(rest);
    } else if (key == "planted") {
      outcome.record.planted.push_back(rest);
    } else if (key == "end") {
      ended = true;
    }
  }
  return ended;
}

void Redirect(int target, const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::dup2(fd, target);
    ::close(fd);
  }
}

}  // namespace

Outcome RunInChild(const Plan& plan, const std::function<int()>& operation, const std::function<bool(int)>& succeeded,
                   const std::filesystem::path& outFolder) {
  Outcome outcome;
  int channel[2];
  if (::pipe(channel) != 0) return outcome;
  // Text still buffered at the fork would be copied into the child and written a second time by
  // the child's own flush.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    ::alarm(kHangSeconds);
    Redirect(STDOUT_FILENO, outFolder / "stdout");
    Redirect(STDERR_FILENO, outFolder / "stderr");
    Install(plan);
    const int code = operation();
    // _exit does not flush the stdio buffers, so this has to be done by hand before it.
    std::fflush(stdout);
    std::fflush(stderr);
    if (succeeded(code)) Finish();
    WriteAll(channel[1], Serialised(code, TheRecord()));
    ::_exit(0);
  }
  ::close(channel[1]);
  // The pipe is emptied before the child is waited for: a report larger than the pipe holds would
  // block the child's write while the parent waited for its end. The parent's own write end must
  // be closed by now, or read would never report the end.
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(channel[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return outcome;
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  // Parse runs only after a normal end with status 0, so a child ended by a signal leaves code and
  // record at their defaults.
  outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && Parse(text, outcome);
  outcome.errorText = ReadText(outFolder / "stderr");
  return outcome;
}

}  // namespace jov::test::fault
