// The stand-ins of stand_ins.h: one per table entry, generated from the
// table's list, with the observations the ordering checks need.
#include "tests/fault/stand_ins.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>

#include "platform/platform.h"

namespace jov::test::fault {

namespace posix = platform::posix;

// Made from the same list as Entry, so the indexes agree: kEntryNames[k_open] is "open".
const char* const kEntryNames[kEntryCount] = {
#define JOV_FAULT_ENTRY_NAME(name, result, parameters, arguments) #name,
    JOV_POSIX_SYSTEM_CALLS(JOV_FAULT_ENTRY_NAME)
#undef JOV_FAULT_ENTRY_NAME
};

// flags count only for open and openat; the other entries have one fixed error each.
int ErrorFor(Entry entry, int flags) {
  switch (entry) {
    case k_open:
    case k_openat: return (flags & O_DIRECTORY) != 0 ? EMFILE : EACCES;
    case k_write:
    case k_writev:
    case k_ftruncate: return ENOSPC;
    case k_stat:
    case k_lstat:
    case k_fstatat:
    case k_rename:
    case k_renameat:
    case k_renameat2:
    case k_link:
    case k_linkat:
    case k_unlink:
    case k_unlinkat:
    case k_mkdir:
    case k_mkdtemp:
    case k_mkostemp:
    case k_rmdir:
    case k_getcwd: return EACCES;
    case k_fchmod:
    case k_fchmodat:
    case k_fchown:
    case k_futimens: return EPERM;
    case k_flock: return ENOLCK;  // EWOULDBLOCK would only be waited out
    default: return EIO;          // close, read, preadv, fsync, sync_file_range, lseek, fstat, fcntl
  }
}

namespace {

Plan gPlan;
Record gRecord;
// Worker threads may call in at once; the record and the counts have one order.
std::mutex gLock;

// Kept by device and inode and not by path, so a file written under one name is still known as
// dirty once it has been renamed to another.
std::set<FileId> gDirty;            // files written since their last fsync
std::set<FileId> gUnsyncedFolders;  // folders renamed into since their last fsync
// Only grows during a run. That it is not empty also serves as the sign that a file has taken its
// name, which Decide, BeforeUnlink and Doctor go by.
std::vector<std::pair<FileId, std::string>> gRenamedIn;  // files renamed into a name, and the name
bool gLinkPlanted = false;
bool gFilePlanted = false;

FileId IdOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<struct stat> StatFd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return info;
}

// With flags 0 a symbolic link is followed; with AT_SYMLINK_NOFOLLOW the link itself is described.
// An empty result covers any failure, not just a missing name.
std::optional<struct stat> StatAt(int dirFd, const char* path, int flags) {
  struct stat info {};
  if (::fstatat(dirFd, path, &info, flags) != 0) return std::nullopt;
  return info;
}

// The path of what dirFd and path name, for the record: absolute as given,
// else resolved through the folder descriptor's own path.
std::string FullName(int dirFd, const char* path) {
  if (path[0] == '/' || dirFd == AT_FDCWD) {
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
  }
  // The kernel shows each open descriptor as a link under /proc/self/fd. With descriptor 5 open on
  // /tmp/a, the path "b" becomes "/tmp/a/b".
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
  char folder[PATH_MAX];
  const ssize_t n = ::readlink(link, folder, sizeof folder - 1);
  // readlink adds no terminating zero, so the string is built from the length. If the link cannot
  // be read, the path is recorded as it was given.
  if (n <= 0) return path;
  return std::string(folder, static_cast<std::size_t>(n)) + "/" + path;
}

// The folder the name path (relative to dirFd) is in.
std::optional<FileId> FolderOf(int dirFd, const char* path) {
  const std::string_view name(path);
  const std::size_t slash = name.rfind('/');
  // A name without a slash lies directly in the starting folder, which is the current one for
  // AT_FDCWD and otherwise the one dirFd is open on.
  if (slash == std::string_view::npos) {
    const auto info = dirFd == AT_FDCWD ? StatAt(AT_FDCWD, ".", 0) : StatFd(dirFd);
    if (!info) return std::nullopt;
    return IdOf(*info);
  }
  // "a/b/c" gives "a/b", looked up from dirFd. "/x" has its slash at 0, where cutting before it
  // would leave nothing, so the root is named outright.
  const std::string folder = slash == 0 ? "/" : std::string(name.substr(0, slash));
  const auto info = StatAt(dirFd, folder.c_str(), 0);
  if (!info) return std::nullopt;
  return IdOf(*info);
}

void Violation(const std::string& text) { gRecord.violations.push_back(text); }

// open and openat: the flags of a create, the planted link, the record of
// what was created.
void BeforeCreate(int dirFd, const char* path, int flags) {
  if ((flags & O_CREAT) == 0) return;
  // Compared with the whole mask, because a test for non-zero would accept a create that has just
  // one of the two flags.
  if ((flags & (O_EXCL | O_NOFOLLOW)) != (O_EXCL | O_NOFOLLOW)) {
    Violation("created " + FullName(dirFd, path) + " without O_EXCL and O_NOFOLLOW");
  }
  if (!gPlan.plantLinkTo.empty() && !gLinkPlanted) {
    // Set before the attempt, so at most one create in a run meets a planted link even if
    // symlinkat fails. Only a link that was really made is recorded.
    gLinkPlanted = true;
    if (::symlinkat(gPlan.plantLinkTo.c_str(), dirFd, path) == 0) gRecord.planted.push_back(FullName(dirFd, path));
  }
}

void AfterCreate(int dirFd, const char* path, int flags, int fd) {
  if ((flags & O_CREAT) != 0 && fd >= 0) gRecord.created.push_back(FullName(dirFd, path));
}

// Pipes, terminals and other things that are not regular files are left out, since the ordering
// rules are about files that take a name.
void Written(int fd) {
  if (const auto info = StatFd(fd); info && S_ISREG(info->st_mode)) gDirty.insert(IdOf(*info));
}

// The descriptor's type decides which set is cleared. A later write puts the file back among the
// dirty ones, so a sync covers only what was written before it.
void Synced(int fd) {
  const auto info = StatFd(fd);
  if (!info) return;
  if (S_ISDIR(info->st_mode)) {
    gUnsyncedFolders.erase(IdOf(*info));
  } else {
    gDirty.erase(IdOf(*info));
  }
}

// A rename, link or their *at forms of from into to.
void BeforeRename(int fromDir, const char* from, int toDir, const char* to) {
  // The link is not followed, because a rename moves the link itself and not the file it points
  // to.
  const auto info = StatAt(fromDir, from, AT_SYMLINK_NOFOLLOW);
  if (info && gDirty.count(IdOf(*info)) != 0) {
    Violation(FullName(fromDir, from) + " renamed to " + FullName(toDir, to) + " before it was synced");
  }
  // The name must still be free, so that the operation finds a file where there was none a moment
  // before. Like the link, this is tried once in a run.
  if (!gPlan.plantSuffix.empty() && !gFilePlanted && std::string_view(to).ends_with(gPlan.plantSuffix) &&
      !StatAt(toDir, to, AT_SYMLINK_NOFOLLOW)) {
    gFilePlanted = true;
    // Opened directly and not through the table, so the planted file is neither counted, nor
    // listed as created, nor marked dirty.
    const int fd = ::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      static const char kText[] = "made meanwhile by another program";
      if (::write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1)) {
        gRecord.planted.push_back(FullName(toDir, to));
      }
      ::close(fd);
    }
  }
}

// Runs after the call, when the new name can be looked up. A rename keeps the inode and a link
// shares it, so the identity stored here matches the one Written put in gDirty. A failed call
// changes nothing in the record.
void AfterRename(int toDir, const char* to, int rc) {
  if (rc != 0) return;
  const auto info = StatAt(toDir, to, AT_SYMLINK_NOFOLLOW);
  if (info) gRenamedIn.emplace_back(IdOf(*info), FullName(toDir, to));
  if (const auto folder = FolderOf(toDir, to)) gUnsyncedFolders.insert(*folder);
}

// Must run before the file is removed, while its name still leads to an inode. Files that are not
// in the plan's existing list, such as the operation's own temporary ones, may be deleted at any
// time.
void BeforeUnlink(int dirFd, const char* path) {
  const auto info = StatAt(dirFd, path, AT_SYMLINK_NOFOLLOW);
  if (!info || std::find(gPlan.existing.begin(), gPlan.existing.end(), IdOf(*info)) == gPlan.existing.end()) return;
  const std::string name = FullName(dirFd, path);
  // The three checks are independent, so one deletion can add several violations.
  if (gRenamedIn.empty()) Violation("deleted " + name + ", which existed before, before any new file took its name");
  for (const auto& [id, renamed] : gRenamedIn) {
    if (gDirty.count(id) != 0) Violation("deleted " + name + " while " + renamed + " was not synced");
  }
  if (!gUnsyncedFolders.empty()) Violation("deleted " + name + " while a folder renamed into was not synced");
}

void Doctor(int fd, struct stat* info) {
  // The identity is compared before it is altered, and until the first file is renamed in, fstat
  // reports the truth.
  if (gRenamedIn.empty() || IdOf(*info) != gPlan.doctored) return;
  static_cast<void>(fd);
  if (gPlan.doctorIdentity) info->st_ino += 1000003;
  // Wraps within the second to stay in the valid range: 999999999 becomes 0 and tv_sec is left
  // alone.
  if (gPlan.doctorStamp) info->st_mtim.tv_nsec = (info->st_mtim.tv_nsec + 1) % 1000000000;
}

// What the stand-in of one call does: fail it, shorten it, or let it run.
struct Decision {
  // At most one of fail and shorten is set, and error has a meaning only with fail. The defaults
  // mean that the call goes through untouched.
  bool fail = false;
  int error = 0;
  bool shorten = false;
};

// The caller must hold gLock. The call is counted first, so failed calls count too and the
// numbering starts at 1: a plan with call 2 lets the first call through and hits the second.
Decision Decide(Entry entry, int flags = 0) {
  const long n = ++gRecord.counts[entry];
  // Comes before the single fault and does not set injected, which speaks only of the one chosen
  // call.
  if (entry == gPlan.everyEntry) return {true, gPlan.everyError, false};
  if (entry != gPlan.entry || n != gPlan.call) return {};
  gRecord.injected = true;
  // Tells the test whether the fault struck before or after the first new file had taken its name.
  gRecord.injectedAfterRename = !gRenamedIn.empty();
  switch (gPlan.fault) {
    case Fault::kFail: return {true, ErrorFor(entry, flags), false};
    case Fault::kInterrupt: return {true, EINTR, false};
    case Fault::kShort: return {false, 0, true};
  }
  return {};
}

// Calls that return a pointer, such as getcwd, report failure with null; the others with -1.
template <typename Result>
Result FailureValue() {
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return static_cast<Result>(-1);
  }
}

// 10 gives 5, 3 gives 1, and 1 stays 1. A non-zero request never shrinks to 0, because a read that
// returns 0 would look like the end of the file.
std::size_t Half(std::size_t count) { return count > 1 ? count / 2 : count; }

// The vector cut to half its bytes, for a short preadv or writev.
int HalfVector(const struct iovec* vector, int count, struct iovec* cut) {
  // Whole pieces are kept until the half is used up, and the last one is trimmed. Lengths 3 and 5
  // make 8 bytes, of which 4 are kept: the result is two pieces of 3 and 1. The caller's vector is
  // not changed; cut needs room for count pieces.
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += vector[i].iov_len;
  std::size_t keep = Half(total);
  int n = 0;
  for (int i = 0; i < count && keep > 0 && n < IOV_MAX; ++i) {
    cut[n] = vector[i];
    cut[n].iov_len = std::min(keep, vector[i].iov_len);
    keep -= cut[n].iov_len;
    ++n;
  }
  return n;
}

// --- The stand-ins -------------------------------------------------------------
// Each takes the lock, counts, decides, observes and forwards. The ones with
// no observation come from the table's list below.

const posix::SystemCalls& System() { return posix::kSystemDefaults; }

// The pattern of the observed calls: decide first, so that an injected failure touches neither
// disk nor record, then look, forward, and look again.
int OpenStandIn(const char* path, int flags, mode_t mode) {
  const std::lock_guard<std::mutex> lock(gLock);
  // The flags go along so that ErrorFor can tell a folder being opened from a file.
  const Decision d = Decide(k_open, flags);
  if (d.fail) return errno = d.error, -1;
  BeforeCreate(AT_FDCWD, path, flags);
  const int fd = System().open(path, flags, mode);
  // The lookups made for the record can overwrite errno, so the value the real call left is put
  // back before returning.
  const int error = errno;
  AfterCreate(AT_FDCWD, path, flags, fd);
  errno = error;
  return fd;
}

int OpenatStandIn(int dirFd, const char* path, int flags, mode_t mode) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_openat, flags);
  if (d.fail) return errno = d.error, -1;
  BeforeCreate(dirFd, path, flags);
  const int fd = System().openat(dirFd, path, flags, mode);
  const int error = errno;
  AfterCreate(dirFd, path, flags, fd);
  errno = error;
  return fd;
}

// close frees the descriptor whatever it reports, so a failing close still
// closes (Linux's own contract): only the report is the fault.
int CloseStandIn(int fd) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_close);
  const int rc = System().close(fd);
  if (d.fail) return errno = d.error, -1;
  return rc;
}

ssize_t ReadStandIn(int fd, void* buffer, size_t count) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_read);
  if (d.fail) return errno = d.error, -1;
  return System().read(fd, buffer, d.shorten ? Half(count) : count);
}

ssize_t WriteStandIn(int fd, const void* buffer, size_t count) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_write);
  if (d.fail) return errno = d.error, -1;
  // A short write really writes the smaller part: asked for 100 bytes, the system gets 50, and the
  // caller has to send the rest itself.
  const ssize_t n = System().write(fd, buffer, d.shorten ? Half(count) : count);
  const int error = errno;
  // Even a partial write makes the file dirty.
  if (n > 0) Written(fd);
  errno = error;
  return n;
}

ssize_t PreadvStandIn(int fd, const struct iovec* vector, int count, off_t offset) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_preadv);
  if (d.fail) return errno = d.error, -1;
  if (!d.shorten) return System().preadv(fd, vector, count, offset);
  // At least one element, so that there is a valid array to point to even when count is 0.
  std::vector<struct iovec> cut(static_cast<std::size_t>(std::max(count, 1)));
  return System().preadv(fd, cut.data(), HalfVector(vector, count, cut.data()), offset);
}

ssize_t WritevStandIn(int fd, const struct iovec* vector, int count) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_writev);
  if (d.fail) return errno = d.error, -1;
  ssize_t n;
  if (d.shorten) {
    std::vector<struct iovec> cut(static_cast<std::size_t>(std::max(count, 1)));
    n = System().writev(fd, cut.data(), HalfVector(vector, count, cut.data()));
  } else {
    n = System().writev(fd, vector, count);
  }
  const int error = errno;
  if (n > 0) Written(fd);
  errno = error;
  return n;
}

int FsyncStandIn(int fd) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_fsync);
  if (d.fail) return errno = d.error, -1;
  const int rc = System().fsync(fd);
  const int error = errno;
  // Only a sync that succeeded clears the mark. After an injected failure the file or folder stays
  // unsynced, and a later rename or deletion is judged by that.
  if (rc == 0) Synced(fd);
  errno = error;
  return rc;
}

int FtruncateStandIn(int fd, off_t length) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_ftruncate);
  if (d.fail) return errno = d.error, -1;
  const int rc = System().ftruncate(fd, length);
  const int error = errno;
  // A changed length has to reach the disk just as written bytes do, so it makes the file dirty as
  // well.
  if (rc == 0) Written(fd);
  errno = error;
  return rc;
}

int FstatStandIn(int fd, struct stat* info) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_fstat);
  if (d.fail) return errno = d.error, -1;
  const int rc = System().fstat(fd, info);
  // Only the caller's copy is altered. StatFd does not pass through here, so the record keeps
  // working with the true identity.
  if (rc == 0 && (gPlan.doctorIdentity || gPlan.doctorStamp)) Doctor(fd, info);
  return rc;
}

// Every call that gives a file a name (rename, renameat, renameat2, link,
// linkat): decided, recorded before and after, errno as the call left it.
template <typename Call>
int NamingCall(Entry entry, int fromDir, const char* from, int toDir, const char* to, Call call) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(entry);
  if (d.fail) return errno = d.error, -1;
  BeforeRename(fromDir, from, toDir, to);
  const int rc = call();
  const int error = errno;
  AfterRename(toDir, to, rc);
  errno = error;
  return rc;
}

int RenameStandIn(const char* from, const char* to) {
  // The forms without a folder descriptor start from the current folder, which is what AT_FDCWD
  // stands for.
  return NamingCall(k_rename, AT_FDCWD, from, AT_FDCWD, to, [&] { return System().rename(from, to); });
}

int RenameatStandIn(int fromDir, const char* from, int toDir, const char* to) {
  return NamingCall(k_renameat, fromDir, from, toDir, to, [&] { return System().renameat(fromDir, from, toDir, to); });
}

int Renameat2StandIn(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  return NamingCall(k_renameat2, fromDir, from, toDir, to,
                    [&] { return System().renameat2(fromDir, from, toDir, to, flags); });
}

int LinkStandIn(const char* from, const char* to) {
  return NamingCall(k_link, AT_FDCWD, from, AT_FDCWD, to, [&] { return System().link(from, to); });
}

int LinkatStandIn(int fromDir, const char* from, int toDir, const char* to, int flags) {
  return NamingCall(k_linkat, fromDir, from, toDir, to, [&] { return System().linkat(fromDir, from, toDir, to, flags); });
}

int UnlinkStandIn(const char* path) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_unlink);
  if (d.fail) return errno = d.error, -1;
  BeforeUnlink(AT_FDCWD, path);
  // Nothing runs after the real call, so errno needs no saving here.
  return System().unlink(path);
}

int UnlinkatStandIn(int dirFd, const char* path, int flags) {
  const std::lock_guard<std::mutex> lock(gLock);
  const Decision d = Decide(k_unlinkat);
  if (d.fail) return errno = d.error, -1;
  // With AT_REMOVEDIR the call removes a folder, and the deletion rule is about files.
  if ((flags & AT_REMOVEDIR) == 0) BeforeUnlink(dirFd, path);
  return System().unlinkat(dirFd, path, flags);
}

// The entries nothing is observed of: count, decide, forward.
#define JOV_FAULT_PLAIN_STAND_IN(name, result, parameters, arguments) \
  result PlainStandIn_##name parameters {                             \
    const std::lock_guard<std::mutex> lock(gLock);                    \
    const Decision d = Decide(k_##name);                              \
    if (d.fail) {                                                     \
      errno = d.error;                                                \
      return FailureValue<result>();                                  \
    }                                                                 \
    return System().name arguments;                                   \
  }
// Made for the whole list, the observed entries included, since a macro cannot leave some out.
// Install then prefers the observed one where both exist.
JOV_POSIX_SYSTEM_CALLS(JOV_FAULT_PLAIN_STAND_IN)
#undef JOV_FAULT_PLAIN_STAND_IN

// The observed stand-ins by entry; the plain one for every other.
template <typename Function>
platform::SystemCall Call(Function function) {
  // The table setter takes one common pointer type. The cast drops the signature, and calling
  // through a wrong one would be undefined, hence the checks at compile time below.
  return reinterpret_cast<platform::SystemCall>(function);
}

platform::SystemCall Observed(Entry entry) {
  switch (entry) {
    case k_open: return Call(&OpenStandIn);
    case k_openat: return Call(&OpenatStandIn);
    case k_close: return Call(&CloseStandIn);
    case k_read: return Call(&ReadStandIn);
    case k_write: return Call(&WriteStandIn);
    case k_preadv: return Call(&PreadvStandIn);
    case k_writev: return Call(&WritevStandIn);
    case k_fsync: return Call(&FsyncStandIn);
    case k_ftruncate: return Call(&FtruncateStandIn);
    case k_fstat: return Call(&FstatStandIn);
    case k_rename: return Call(&RenameStandIn);
    case k_renameat: return Call(&RenameatStandIn);
    case k_renameat2: return Call(&Renameat2StandIn);
    case k_link: return Call(&LinkStandIn);
    case k_linkat: return Call(&LinkatStandIn);
    case k_unlink: return Call(&UnlinkStandIn);
    case k_unlinkat: return Call(&UnlinkatStandIn);
    default: return nullptr;
  }
}

// Every observed stand-in has the table's own signature for its entry.
#define JOV_FAULT_SIGNATURE_CHECK(name, result, parameters, arguments) \
  static_assert(std::is_same_v<decltype(&PlainStandIn_##name), decltype(posix::SystemCalls::name)>);
JOV_POSIX_SYSTEM_CALLS(JOV_FAULT_SIGNATURE_CHECK)
#undef JOV_FAULT_SIGNATURE_CHECK
static_assert(std::is_same_v<decltype(&OpenStandIn), decltype(posix::SystemCalls::open)>);
static_assert(std::is_same_v<decltype(&Renameat2StandIn), decltype(posix::SystemCalls::renameat2)>);
static_assert(std::is_same_v<decltype(&UnlinkatStandIn), decltype(posix::SystemCalls::unlinkat)>);

}  // namespace

void Install(const Plan& plan) {
  gPlan = plan;
  gRecord = Record{};
  gDirty.clear();
  gUnsyncedFolders.clear();
  gRenamedIn.clear();
  gLinkPlanted = gFilePlanted = false;
  // Expanded from the same list as Entry, so the entry's number is also its index here.
  const platform::SystemCall plain[kEntryCount] = {
#define JOV_FAULT_PLAIN_POINTER(name, result, parameters, arguments) Call(&PlainStandIn_##name),
      JOV_POSIX_SYSTEM_CALLS(JOV_FAULT_PLAIN_POINTER)
#undef JOV_FAULT_PLAIN_POINTER
  };
  for (int entry = 0; entry < kEntryCount; ++entry) {
    const platform::SystemCall observed = Observed(static_cast<Entry>(entry));
    platform::SetSystemCall(kEntryNames[entry], observed != nullptr ? observed : plain[entry]);
  }
}

// Hands out the record without the lock, so it is to be read once the operation's calls are over.
Record& TheRecord() { return gRecord; }

// Checks the state at the end, where the other checks look at single calls. It adds to the record
// each time, so a second call would repeat the same violations.
void Finish() {
  const std::lock_guard<std::mutex> lock(gLock);
  // A file that was synced, renamed in and then written again is caught here, because the last
  // write made it dirty once more.
  for (const auto& [id, name] : gRenamedIn) {
    if (gDirty.count(id) != 0) Violation("done while " + name + " was not synced since it was written");
  }
  for (const auto& [id, name] : gRenamedIn) {
    // The stored names come from FullName, so the folder can be found again without the descriptor
    // used for the rename: for /o/a.jov it is /o. One unsynced folder gives a violation for each
    // file renamed into it.
    if (const auto folder = FolderOf(AT_FDCWD, name.c_str()); folder && gUnsyncedFolders.count(*folder) != 0) {
      Violation("done while the folder of " + name + " was not synced since the rename");
    }
  }
}

}  // namespace jov::test::fault
