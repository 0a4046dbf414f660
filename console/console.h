// What the parts of JOV share: its exit codes, its two output channels, the
// text conversions of its arguments, and the commands jov_main.cpp dispatches
// to (pack_command.cpp; archive_commands.cpp for u, t, l and r), and the
// binding to the plug-in (plugin_binding.cpp).
//
// Standard output carries the banner, one progress word and the usage screen,
// the verdicts of t and the listing of l, nothing else; c writes the unpacked
// bytes there and nothing more, p - and p -c (Linux) the archive alone. On Linux the banner and the progress word come
// only to a terminal, so a pipe carries data alone, and lines end with LF; on
// Windows they always come, and lines end with CR LF. Failures are named on
// standard error, one line each with the file and the system's reason; on a
// terminal (or with -v), p, u and r end with one line there on what they made
// and where; -q leaves the failures alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace jov::console {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// r: part of the file came back.
inline constexpr int kExitPartial = 2;

// How much JOV says beside its data and its failures: -q, none, -v.
enum class Verbosity { kQuiet, kNormal, kVerbose };
void SetVerbosity(Verbosity verbosity);
bool Quiet();

// The end of every line JOV writes.
#if defined(_WIN32)
inline constexpr char kLineEnd[] = "\r\n";
#else
inline constexpr char kLineEnd[] = "\n";
#endif

// One line on standard output.
void Line(const std::string& text);
// One line on standard output that is no data (the banner, a progress word):
// on Linux only to a terminal, never with -q.
void Chatter(const std::string& text);
// One line on standard error, "JOV: " first.
void Report(const std::string& text);
// Reports text and gives the failure exit code.
int Fail(const std::string& text);
// Reports text and gives the usage exit code: nothing was done.
int UsageError(const std::string& text);
// When standard error is a terminal, or with -v: one line there, as it
// stands, on what a command made and where. Nothing otherwise (and never with
// -q), so scripts see what they saw.
void ResultLine(const std::string& text);
// The archive read from standard input ("-") is a spooled file: its path
// is shown as "-", as the user named it.
void SetSpooledInput(const std::string& path);
std::string Shown(const std::string& path);
// A count with its thousands grouped: 152,089.
std::string Grouped(std::uint64_t count);
// "<packed> as a percent of <whole>", one decimal: 38.1%; 100.0% for nothing.
std::string PercentOf(std::uint64_t part, std::uint64_t whole);

inline std::string Ansi(const platform::WString& text) { return platform::WideToAnsi(text); }
inline platform::WString Wide(const std::string& text) { return platform::AnsiToWide(text); }
inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The folder JOV's program file is in: on Windows, where bare names are
// packed from and archives are unpacked into.
inline std::string ProgramDirectory() { return Ansi(platform::DirectoryPart(platform::ModulePath())); }

// The whole program: reads the command line, runs its command and gives the
// exit code (jov_main.cpp). main.cpp holds only the call, so a test can run
// the program in its own process, bound to the plug-in it links.
int Main(int argc, char** argv);

// Makes the plug-in's functions callable before any command runs
// (plugin_binding.cpp): on Linux it loads the plug-in from the first of
// PluginPlaces() that holds one; Windows binds it at load time. False once
// the failure is reported.
bool BindPlugin();
// Every place JOV looks for its plug-in, in order, the one it runs with among
// them: beside the program, and on Linux ../lib/jov/ from the program's
// folder. Full paths; empty when the program's own path is unknown.
const std::vector<platform::WString>& PluginPlaces();

// A 64-bit size from the two halves ReadHeaderEx reports.
inline std::uint64_t FullSize(unsigned int low, unsigned int high) { return std::uint64_t{high} << 32 | low; }

// The commands; each returns the program's exit code. A folder left empty
// is the current one on Linux, JOV's own on Windows; several archives are each
// tried, whatever became of the last. force: u may replace a file that is
// there (always on Windows).
int PackCommand(const std::string& fileName, bool deleteAfter);
// p - and p -c (Linux): the archive of fileName ("-": standard input, stored
// as storedName) goes to standard output; nothing is made beside the file,
// and what the packer needs on disk lives in the private temporary folder
// only while it packs.
int PackToStandardOutput(const std::string& fileName, const std::string& storedName, bool outputClosed);
int UnpackCommand(const std::string& fileName, const std::string& folder, bool force);
int TestCommand(const std::vector<std::string>& archives);
int ListCommand(const std::vector<std::string>& archives);
int RecoverCommand(const std::string& fileName, const std::string& folder);
// outputClosed: standard output was closed when JOV started (it leads to the
// null device since), so c refuses to write.
int CatCommand(const std::vector<std::string>& archives, bool outputClosed);

}  // namespace jov::console
