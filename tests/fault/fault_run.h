// One operation run in a forked child with the stand-ins in the table: the
// child's own copy of the console's and the plug-in's global state, a crash
// seen as the child's status, a hang ended by an alarm. The child's record
// comes back through a pipe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "tests/fault/stand_ins.h"

namespace jov::test::fault {

struct Outcome {
  bool exited = false;  // the child ended by itself, having reported
  int signal = 0;       // the signal that ended it otherwise (SIGALRM: it hung)
  int code = 0;         // what the operation returned
  Record record;
  std::string errorText;  // what the child wrote to standard error
};

// Runs operation in a child with the stand-ins installed for plan; its
// standard output goes to outFolder/stdout, its standard error to
// outFolder/stderr. The record is finished (Finish) when succeeded(code).
Outcome RunInChild(const Plan& plan, const std::function<int()>& operation, const std::function<bool(int)>& succeeded,
                   const std::filesystem::path& outFolder);

}  // namespace jov::test::fault
