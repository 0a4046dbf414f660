// JOV: packs one file into a JOV archive or unpacks one, from the command
// line, through the exports of the plug-in library (bound by
// plugin_binding.cpp: at load time on Windows, by its full path at start-up
// on Linux); it also tests and lists an archive and recovers what is left of
// a damaged one.
//
// This file reads the command line and hands it to a command (console.h);
// failures end the program with exit code 1 (2 for a command it does not
// know), stops with the code of a program that stop ended.
#include <cstdio>
#include <exception>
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

int Run(const std::vector<std::string>& args) {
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
  switch (args[0][0]) {
    case 'p': return PackCommand(fileName, args.size() > 2 && args[2] == "d");
    case 'u': return UnpackCommand(fileName);
    case 't': return TestCommand(fileName);
    case 'l': return ListCommand(fileName);
    case 'r': return RecoverCommand(fileName);
    default:
      Fail("unknown command " + Quoted(args[0]) + ". " + kUsageLine);
      return kExitUsage;
  }
}

}  // namespace
}  // namespace jov::console

int main(int argc, char** argv) {
  try {
    jov::platform::UseBinaryStandardStreams();
    if (!jov::console::BindPlugin()) return jov::console::kExitFailure;
    return jov::console::Run(jov::platform::CommandLineArguments(argc, argv));
  } catch (const std::exception& e) {
    return jov::console::Fail(e.what());
  }
}
