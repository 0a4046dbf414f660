// JOV: packs one file into a JOV archive or unpacks one, from the command
// line, through the exports of the plug-in library (bound by
// plugin_binding.cpp: at load time on Windows, by its full path at start-up
// on Linux); it also tests and lists archives, writes one's file to standard
// output, and recovers what is left of a damaged one.
//
// This file reads the command line and hands it to a command (console.h);
// failures end the program with exit code 1 (2 for a command it does not
// know or arguments a command does not take, before anything is done), stops
// with the code of a program that stop ended.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/watched_call.h"
#include "platform/platform.h"

namespace jov::console {
namespace {

const char kUsageLine[] = "Usage: JOV <p/u> FileName [d]";
// t tests, l lists, r recovers what is undamaged into FileName.recovered.
const char kUsageMoreLine[] = "       JOV <t/l/r> Archive.jov";

// Every command and option, for -h and for the screen JOV shows alone.
void UsageScreen() {
  Line("________________________________");
  Line("");
  Line(kUsageLine);
  Line(kUsageMoreLine);
  Line("");
  Line("  p, pack    File... [d]       pack each file into File.jov beside it; d (--rm) deletes it once packed");
  Line("  u, unpack  Archive.jov...    unpack each archive's file into the current folder, or into -C Folder");
  Line("  t, test    Archive.jov...    check each archive without writing");
  Line("  l, list    Archive.jov...    list each archive's file: sizes, ratio, date, CRC-32, name");
  Line("  r, recover Archive.jov...    recover what is undamaged into File.recovered (File.N.recovered)");
  Line("  c, cat     Archive.jov...    write each archive's file to standard output");
  Line("");
  Line("  -C Folder, --directory=Folder  u and r write into Folder (JOV u A.jov Folder also does)");
  Line("  -f, --force    u replaces a file that is there (never without: it asks on a terminal)");
  Line("  -q, --quiet    only failures are told");
  Line("  -v, --verbose  the line on what was made, also when standard error is no terminal");
  Line("  --             what follows is a file, even when it begins with -");
#if !defined(_WIN32)
  Line("  -              as the archive of u, t, l or c: the archive comes on standard input;");
  Line("                 as the file of p: the file comes on standard input, its archive goes to standard output");
  Line("  -c, --stdout   p writes the archive to standard output and makes no file");
  Line("  --name Name    the name p - stores for what comes on standard input (stdin when none is given)");
#endif
  Line("  -h, --help     this screen;  -V, --version  the version");
#if defined(_WIN32)
  Line("  A bare name is packed from JOV's own folder, and u and r write there unless a folder is named;");
  Line("  u replaces a file of the same name.");
#endif
  Line("________________________________");
  Line("");
  Line("JOV archiver, (c) 2026 The JOV archiver team");
}

const char kCommandsLine[] =
    "the commands are p (pack), u (unpack), t (test), l (list), r (recover) and c (cat); JOV -h shows them all";

// The commands, by their letter and their word.
char CommandLetter(const std::string& word) {
  static const char* const kWords[][2] = {{"p", "pack"}, {"u", "unpack"}, {"t", "test"},
                                          {"l", "list"}, {"r", "recover"}, {"c", "cat"}};
  for (const auto& pair : kWords) {
    if (word == pair[0] || word == pair[1]) return pair[0][0];
  }
  return '\0';
}

// What the command line asks of a command.
struct Request {
  char command = '\0';
  std::vector<std::string> operands;
  std::string folder;  // -C; empty: none given
  bool folderGiven = false;
  bool force = false;
  bool deleteAfter = false;
  bool toStandardOutput = false;  // p -c
  std::string storedName;          // --name; empty: none given
  Verbosity verbosity = Verbosity::kNormal;
};

// The options of one letter a command takes, which can stand together (-qc).
const char* LetterOptions(char command) {
#if !defined(_WIN32)
  if (command == 'p') return "cfqv";
#endif
  static_cast<void>(command);
  return "fqv";
}

// Reads the options and operands after the command word. Options stand
// before or after the operands; "--" ends them. Returns the usage error's
// text, or empty.
std::string ReadRequest(const std::vector<std::string>& args, Request& request) {
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      // d after a file is the option of p; before any, it is a file's name.
      if (!optionsEnded && request.command == 'p' && a == "d" && !request.operands.empty()) {
        request.deleteAfter = true;
      } else {
        request.operands.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
    } else if (a == "--force") {
      request.force = true;
    } else if (a == "--quiet") {
      request.verbosity = Verbosity::kQuiet;
    } else if (a == "--verbose") {
      request.verbosity = Verbosity::kVerbose;
    } else if (a == "--rm" && request.command == 'p') {
      request.deleteAfter = true;
#if !defined(_WIN32)
    } else if (a == "--stdout" && request.command == 'p') {
      request.toStandardOutput = true;
    } else if ((a == "--name" || a.starts_with("--name=")) && request.command == 'p') {
      std::string name;
      if (a == "--name") {
        if (i + 1 >= args.size()) return Quoted(a) + " needs a name";
        name = args[++i];
      } else {
        name = a.substr(std::string("--name=").size());
      }
      // One name of a file, as the archive stores: no folder in it.
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return "--name needs the name of a file, without a folder: " + Quoted(name) + " is none";
      }
      request.storedName = name;
#endif
    } else if ((a == "--directory" || a.starts_with("--directory=") || a.starts_with("-C")) &&
               (request.command == 'u' || request.command == 'r')) {
      std::string folder;
      if (a == "--directory" || a == "-C") {
        if (i + 1 >= args.size()) return Quoted(a) + " needs a folder";
        folder = args[++i];
      } else {
        folder = a.starts_with("-C") ? a.substr(2) : a.substr(std::string("--directory=").size());
      }
      if (folder.empty()) return Quoted(a) + " needs a folder";
      request.folder = folder;
      request.folderGiven = true;
    } else if (a[1] != '-' && a.find_first_not_of(LetterOptions(request.command), 1) == std::string::npos) {
      for (const char letter : a.substr(1)) {
        if (letter == 'c') request.toStandardOutput = true;
        if (letter == 'f') request.force = true;
        if (letter == 'q') request.verbosity = Verbosity::kQuiet;
        if (letter == 'v') request.verbosity = Verbosity::kVerbose;
      }
    } else {
      return Quoted(a) + " is not an option of " + std::string(1, request.command) + "; JOV -h shows them all";
    }
  }
  return {};
}

// Runs a command that takes one file at a time on each operand, whatever
// became of the one before, and counts them in a line on standard error when
// there is more than one. Exit 1 when any failed; for r, 2 when none failed
// but part of one came back.
int EachOperand(const std::vector<std::string>& operands, const char* done, const std::function<int(const std::string&)>& run) {
  std::size_t failed = 0;
  bool partial = false;
  for (const std::string& operand : operands) {
    const int code = run(operand);
    if (Stopped()) return code;
    if (code == kExitFailure) ++failed;
    if (code == kExitPartial) partial = true;
  }
  if (operands.size() > 1 && !Quiet()) {
    Report(std::to_string(operands.size()) + " files: " + std::to_string(operands.size() - failed) + " " + done + ", " +
           std::to_string(failed) + " failed");
  }
  if (failed != 0) return kExitFailure;
  return partial ? kExitPartial : 0;
}

int Run(const std::vector<std::string>& args, const platform::ClosedStandardStreams& closed) {
  // The version, and c's bytes, stand alone on standard output: a script
  // reads them as they are.
  if (!args.empty() && (args[0] == "-V" || args[0] == "--version")) {
    if (args.size() > 1) return UsageError(Quoted(args[0]) + " stands alone");
    Line("JOV " JOV_VERSION);
    return 0;
  }
  const char command = args.empty() ? '\0' : CommandLetter(args[0]);
  Request request;
  request.command = command;
  // Read first: -q keeps even the banner away.
  const std::string misuse = command != '\0' ? ReadRequest(args, request) : std::string();
  SetVerbosity(request.verbosity);
  if (command != 'c') {
    Chatter("JOV");
    Chatter("Zozede Zoz-Izazirod Avizuzuruv");
  }
  if (args.empty() || args[0].empty()) {
    UsageScreen();
    // Someone who started JOV by a double click gets to read the screen; a
    // script or a pipe is not kept waiting. C stdio, not iostreams: a
    // program that holds std::cin sets up every locale facet at start-up.
    if (platform::StandardInputIsTerminal()) {
      for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
      }
    }
    return 0;
  }
  if (args[0] == "-h" || args[0] == "--help") {
    if (args.size() > 1) return UsageError(Quoted(args[0]) + " stands alone");
    UsageScreen();
    return 0;
  }
  // Only a whole command word counts: "JOV remove a.jov" must not recover.
  if (command == '\0') return UsageError("unknown command " + Quoted(args[0]) + "; " + kCommandsLine);
  if (!misuse.empty()) return UsageError(misuse);
  std::vector<std::string>& operands = request.operands;
#if defined(_WIN32)
  // Windows itself takes '/' as a folder separator, and no file name holds
  // one: "JOV p sub/a.txt" names a.txt in sub, not a bare name.
  for (std::string& operand : operands) std::replace(operand.begin(), operand.end(), '/', '\\');
  std::replace(request.folder.begin(), request.folder.end(), '/', '\\');
#endif
  if (operands.empty()) {
    return UsageError(std::string("no ") + (command == 'p' ? "file" : "archive") + " given; JOV -h shows the forms");
  }
  // "-" as the archive of u, t, l and c: the archive comes on standard
  // input, read once into a file of no name that the commands can seek in.
  if (command != 'p' && command != 'r') {
    for (std::string& operand : operands) {
      if (operand != "-") continue;
      int error = 0;
      const std::string spooled = Ansi(platform::SpooledStandardInput(error));
      if (spooled.empty()) return Fail("cannot read the archive from standard input: " + platform::ErrorText(error));
      operand = spooled;
      SetSpooledInput(spooled);
      break;  // standard input holds one archive
    }
  }
  // JOV u A.jov Folder, as it always was: a second operand that is an
  // existing folder is where to write.
  if ((command == 'u' || command == 'r') && !request.folderGiven && operands.size() == 2 &&
      platform::IsDirectory(Wide(operands[1]))) {
    request.folder = operands[1];
    operands.pop_back();
  }
#if !defined(_WIN32)
  // p - and p -c: one archive on standard output.
  if (command == 'p') {
    const bool fromInput = std::find(operands.begin(), operands.end(), "-") != operands.end();
    if (!request.storedName.empty() && !fromInput) {
      return UsageError("--name names what comes on standard input: it goes with JOV p -");
    }
    if (fromInput || request.toStandardOutput) {
      if (operands.size() > 1) return UsageError("standard output holds one archive: give p - or p -c one file");
      if (request.deleteAfter) return UsageError("d deletes a packed file; with the archive on standard output there is none to delete");
      return PackToStandardOutput(operands[0], request.storedName.empty() ? "stdin" : request.storedName, closed.output);
    }
  }
#endif
  switch (command) {
    case 'p':
      return EachOperand(operands, "packed", [&](const std::string& file) { return PackCommand(file, request.deleteAfter); });
    case 'u':
      return EachOperand(operands, "unpacked",
                         [&](const std::string& file) { return UnpackCommand(file, request.folder, request.force); });
    case 't': return TestCommand(operands);
    case 'l': return ListCommand(operands);
    case 'r':
      return EachOperand(operands, "recovered", [&](const std::string& file) { return RecoverCommand(file, request.folder); });
    default: return CatCommand(operands, closed.output);
  }
}

}  // namespace

int Main(int argc, char** argv) {
  try {
    // Before anything is opened: a file that took the place of a closed
    // standard stream would receive JOV's words (a recovered file the lost
    // runs, an archive the verdicts), and JOV would read the archive as its
    // input. Where the null device cannot take that place JOV does nothing:
    // any file it opened could be the one that is written into.
    const std::optional<platform::ClosedStandardStreams> closed = platform::FillClosedStandardStreams();
    if (!closed) {
      return Fail("cannot open the null device in the place of a closed standard stream: " +
                  platform::ErrorText(platform::LastError()));
    }
    platform::UseBinaryStandardStreams();
    if (!BindPlugin()) return kExitFailure;
    return Run(platform::CommandLineArguments(argc, argv), *closed);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace jov::console
