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
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"

namespace jov::console {
namespace {

const char kUsageLine[] = "Usage: JOV <p/u> FileName [d]";
// t tests, l lists, r recovers what is undamaged into FileName.recovered.
const char kUsageMoreLine[] = "       JOV <t/l/r> Archive.jov";

void UsageScreen() {
  Line("________________________________");
  Line("");
  Line(kUsageLine);
  Line(kUsageMoreLine);
  Line("________________________________");
  Line("");
  Line("JOV archiver, (c) 2026 The JOV archiver team");
}

// The forms of each command, for the usage error that names one.
const char kPackForm[] = "Usage: JOV p FileName [d]";
const char kUnpackForm[] = "Usage: JOV u Archive.jov [Folder]";
const char kRecoverForm[] = "Usage: JOV r Archive.jov [Folder]";
const char kCatForm[] = "Usage: JOV c Archive.jov...";

// A command that takes at most `most` arguments after its letter was given
// more: the first one beyond is named, and nothing is done.
int TooMany(const std::vector<std::string>& args, std::size_t most, const char* form) {
  return UsageError(Quoted(args[0]) + " takes at most " + std::to_string(most) + " argument" + (most == 1 ? "" : "s") +
                    ", " + Quoted(args[most + 1]) + " is one too many. " + form);
}

int Run(const std::vector<std::string>& args, const platform::ClosedStandardStreams& closed) {
  // The version, and c's bytes, stand alone on standard output: a script
  // reads them as they are.
  if (!args.empty() && (args[0] == "-V" || args[0] == "--version")) {
    Line("JOV " JOV_VERSION);
    return 0;
  }
  if (!args.empty() && !args[0].empty() && args[0][0] == 'c') {
    if (args.size() < 2) return UsageError(std::string("no archive given. ") + kCatForm);
    return CatCommand(std::vector<std::string>(args.begin() + 1, args.end()), closed.output);
  }
  Line("JOV");
  Line("Zozede Zoz-Izazirod Avizuzuruv");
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
    UsageScreen();
    return 0;
  }
  const std::string fileName = args.size() > 1 ? args[1] : std::string();
  // u and r's folder; empty: JOV's own.
  const std::string folder = args.size() > 2 ? args[2] : std::string();
  // t and l take every archive named; none is one empty name, which each
  // reports as it always did.
  const std::vector<std::string> archives =
      args.size() > 1 ? std::vector<std::string>(args.begin() + 1, args.end()) : std::vector<std::string>{""};
  switch (args[0][0]) {
    case 'p':
      if (args.size() > 3) return TooMany(args, 2, kPackForm);
      // Anything but d where d may stand would be dropped unseen, and the
      // user would believe the file gone, or packed in a way it was not.
      if (args.size() == 3 && args[2] != "d") {
        return UsageError(Quoted(args[2]) + " is not an option of p: only d (delete the file once packed) is. " +
                          kPackForm);
      }
      return PackCommand(fileName, args.size() == 3);
    case 'u':
      if (args.size() > 3) return TooMany(args, 2, kUnpackForm);
      return UnpackCommand(fileName, folder);
    case 't': return TestCommand(archives);
    case 'l': return ListCommand(archives);
    case 'r':
      if (args.size() > 3) return TooMany(args, 2, kRecoverForm);
      return RecoverCommand(fileName, folder);
    default:
      Fail("unknown command " + Quoted(args[0]) + ". " + kUsageLine);
      return kExitUsage;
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
