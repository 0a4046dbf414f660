// Stand-ins for every entry of the platform layer's table of POSIX calls
// (platform/system_calls_posix.h), made from the table's own list: each
// counts its calls, makes the one chosen call fail (or move fewer bytes, or
// be interrupted), and otherwise forwards to the system. Beside that they keep
// a record of what the calls did to the disk, to check the ordering promises
// of a file that takes a name:
// - a written file is dirty until an fsync of it (by device and inode, seen
//   with the test's own fstat, never through the table);
// - a rename (rename, renameat2, link, linkat) of a dirty file into its name
//   is a violation;
// - a rename leaves the folder it renamed into unsynced until an fsync of a
//   descriptor of that folder;
// - deleting a file that existed before the operation (unlink, unlinkat)
//   while a file renamed in is dirty or its folder unsynced, or before any
//   file was renamed in, is a violation;
// - a file created without O_EXCL and O_NOFOLLOW is a violation.
// For a forked child that runs one operation: the record lives in the
// child's memory and goes back to the test through a pipe (fault_run.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_calls_posix.h"

namespace jov::test::fault {

// The entries, in table order.
enum Entry : int {
#define JOV_FAULT_ENTRY_ENUM(name, result, parameters, arguments) k_##name,
  JOV_POSIX_SYSTEM_CALLS(JOV_FAULT_ENTRY_ENUM)
#undef JOV_FAULT_ENTRY_ENUM
  kEntryCount
};

extern const char* const kEntryNames[kEntryCount];

enum class Fault {
  kFail,       // the call fails with the entry's error (ErrorFor) and does nothing
  kShort,      // read, write, preadv, writev move half of what was asked (at least one byte)
  kInterrupt,  // the call fails with EINTR and does nothing
};

// The error a failing call of entry gives: what a full disk, a failing disk
// or a refused permission makes that call return. flags: open's flags (a
// folder opened for its sync gets EMFILE, not EACCES: the layer takes EACCES
// there as a folder it may not read, which it cannot sync and need not).
int ErrorFor(Entry entry, int flags = 0);

struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// What the stand-ins do for one run.
struct Plan {
  int entry = -1;  // the entry whose call fails; -1: none does
  long call = 0;   // which of its calls, from 1
  Fault fault = Fault::kFail;
  // Every call of this entry fails with everyError (-1: none), as on a
  // system or file system that lacks the call or a flag of it.
  int everyEntry = -1;
  int everyError = 0;
  // Files that existed before the operation: deleting one is checked.
  std::vector<FileId> existing;
  // Before the first create of a file (open with O_CREAT) put a symbolic
  // link to plantLinkTo at its name, as an attacker who guessed it would.
  std::string plantLinkTo;
  // Before the first rename into a free name that ends with plantSuffix, put
  // a file there, as another program making that name meanwhile would.
  std::string plantSuffix;
  // Once a file has been renamed in, fstat shows the file doctored as
  // another file (a new inode) or as changed (its modification time moved
  // by a nanosecond), with everything else the same.
  FileId doctored;
  bool doctorIdentity = false;
  bool doctorStamp = false;
};

// What the stand-ins saw in one run.
struct Record {
  long counts[kEntryCount] = {};
  bool injected = false;            // the planned fault happened
  bool injectedAfterRename = false; // ... after a file had been renamed in
  std::vector<std::string> violations;
  std::vector<std::string> created;  // every path created by open/openat with O_CREAT
  std::vector<std::string> planted;  // what the plan put in place
};

// Puts the stand-ins in every entry of the table, with plan; the record
// starts empty.
void Install(const Plan& plan);
// The record so far. Call Finish first when the operation reported success
// (or left a renamed-in file in place): a file renamed in that is still dirty
// or whose folder is unsynced is then a violation.
Record& TheRecord();
void Finish();

}  // namespace jov::test::fault
