// How JOV reaches the plug-in's functions, and where the plug-in lies.
//
// Windows binds JOV.exe to the plug-in beside it at load time, and imports
// nothing else that Windows would look for in the program's folder.
//
// Linux has no such safe load-time binding: a run path of $ORIGIN, which is
// what finding the plug-in beside JOV would take, makes the loader look in
// JOV's folder for every library JOV needs (libc.so.6, libstdc++.so.6, ...),
// and `JOV u` writes into that folder. So JOV has no run path and no link to
// the plug-in; at start-up it opens the plug-in by its full path, found from
// JOV's own real path, and the functions the commands call are defined here as
// forwarders to the plug-in's. Nothing else is ever loaded from JOV's folder.
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"

namespace jov::console {

namespace {

using platform::WString;

// Beside the program (a release folder or build folder), then ../lib/jov/
// (an installed tree: bin/JOV, lib/jov/<plug-in>). The program's path is
// real, so resolving ".." by text ends where the system would.
std::vector<WString> Places() {
  const WString folder = platform::DirectoryPart(platform::ModulePath());
  if (folder.empty()) return {};
  const WString name = platform::Widen(JOV_PLUGIN_FILE_NAME);
  std::vector<WString> places{folder + name};
#if !defined(_WIN32)
  places.push_back(platform::FullPath(folder + u"../lib/jov/" + name));
#endif
  return places;
}

}  // namespace

const std::vector<WString>& PluginPlaces() {
  static const std::vector<WString> places = Places();
  return places;
}

}  // namespace jov::console

// JOV_LINKED_PLUGIN: a test program that links the plug-in's objects and
// runs JOV's commands in its own process; the exports are then JOV's own
// functions, as on Windows.
#if defined(_WIN32) || defined(JOV_LINKED_PLUGIN)

bool jov::console::BindPlugin() { return true; }

#else

namespace {

// What JOV calls of the plug-in; tools/check-exports keeps the same list.
struct PluginFunctions {
  decltype(&::OpenArchive) openArchive = nullptr;
  decltype(&::ReadHeader) readHeader = nullptr;
  decltype(&::ReadHeaderEx) readHeaderEx = nullptr;
  decltype(&::ProcessFile) processFile = nullptr;
  decltype(&::ProcessFileToProc) processFileToProc = nullptr;
  decltype(&::CloseArchive) closeArchive = nullptr;
  decltype(&::PackFiles) packFiles = nullptr;
  decltype(&::SetProcessDataProc) setProcessDataProc = nullptr;
  decltype(&::RecoverArchiveW) recoverArchiveW = nullptr;
  decltype(&::ExtensionInitialize) extensionInitialize = nullptr;
  decltype(&::ExtensionFinalize) extensionFinalize = nullptr;
  decltype(&::GetLastFailureReason) getLastFailureReason = nullptr;
  decltype(&::GetLastFailureSubject) getLastFailureSubject = nullptr;
  decltype(&::GetLastRefusal) getLastRefusal = nullptr;
};
PluginFunctions plugin;

// Fills slot with the plug-in's function name; a name it lacks joins missing.
template <typename Function>
void Take(void* library, const char* name, Function& slot, std::string& missing) {
  slot = reinterpret_cast<Function>(jov::platform::LibrarySymbol(library, name));
  if (slot == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
}

// The loader's message names the file first; the report quotes it itself.
std::string Reason(const std::string& path, const std::string& error) {
  const std::string prefix = path + ": ";
  return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

}  // namespace

// The first place that loads wins. A plug-in that lacks a function is not
// passed over for the next place: it is the one the user installed, so its
// fault is the one to report.
bool jov::console::BindPlugin() {
  using jov::platform::WString;
  std::string tried;
  for (const WString& place : PluginPlaces()) {
    const std::string path = Ansi(place);
    std::string error;
    void* library = platform::OpenLibrary(place, error);
    if (library == nullptr) {
      tried += (tried.empty() ? "" : "; ") + Quoted(path) + " (" + Reason(path, error) + ")";
      continue;
    }
    std::string missing;
    Take(library, "OpenArchive", plugin.openArchive, missing);
    Take(library, "ReadHeader", plugin.readHeader, missing);
    Take(library, "ReadHeaderEx", plugin.readHeaderEx, missing);
    Take(library, "ProcessFile", plugin.processFile, missing);
    Take(library, "ProcessFileToProc", plugin.processFileToProc, missing);
    Take(library, "CloseArchive", plugin.closeArchive, missing);
    Take(library, "PackFiles", plugin.packFiles, missing);
    Take(library, "SetProcessDataProc", plugin.setProcessDataProc, missing);
    Take(library, "RecoverArchiveW", plugin.recoverArchiveW, missing);
    Take(library, "ExtensionInitialize", plugin.extensionInitialize, missing);
    Take(library, "ExtensionFinalize", plugin.extensionFinalize, missing);
    Take(library, "GetLastFailureReason", plugin.getLastFailureReason, missing);
    Take(library, "GetLastFailureSubject", plugin.getLastFailureSubject, missing);
    Take(library, "GetLastRefusal", plugin.getLastRefusal, missing);
    if (missing.empty()) return true;
    Report("the plug-in " + Quoted(path) + " lacks " + missing);
    return false;
  }
  if (tried.empty()) tried = "JOV's own path is unknown";
  Report("cannot load the plug-in " + std::string(JOV_PLUGIN_FILE_NAME) + ": " + tried);
  return false;
}

// The commands call these as if JOV were linked to the plug-in.
HANDLE OpenArchive(tOpenArchiveData* ArchiveData) { return plugin.openArchive(ArchiveData); }
int ReadHeader(HANDLE hArcData, tHeaderData* HeaderData) { return plugin.readHeader(hArcData, HeaderData); }
int ReadHeaderEx(HANDLE hArcData, tHeaderDataEx* HeaderData) { return plugin.readHeaderEx(hArcData, HeaderData); }
int ProcessFile(HANDLE hArcData, int Operation, char* DestPath, char* DestName) {
  return plugin.processFile(hArcData, Operation, DestPath, DestName);
}
int ProcessFileToProc(HANDLE hArcData, tWriteDataProc WriteProc, void* UserData) {
  return plugin.processFileToProc(hArcData, WriteProc, UserData);
}
int CloseArchive(HANDLE hArcData) { return plugin.closeArchive(hArcData); }
int PackFiles(char* PackedFile, char* SubPath, char* SrcPath, char* AddList, int Flags) {
  return plugin.packFiles(PackedFile, SubPath, SrcPath, AddList, Flags);
}
void SetProcessDataProc(HANDLE hArcData, tProcessDataProc pProcessDataProc) {
  plugin.setProcessDataProc(hArcData, pProcessDataProc);
}
int RecoverArchiveW(WCHAR* ArchiveName, WCHAR* TargetDir, tRecoverLostProc LostProc, tRecoverProgressProc ProgressProc,
                    void* UserData, tRecoverInfo* Info) {
  return plugin.recoverArchiveW(ArchiveName, TargetDir, LostProc, ProgressProc, UserData, Info);
}
void ExtensionInitialize(ExtensionStartupInfo* StartupInfo) { plugin.extensionInitialize(StartupInfo); }
void ExtensionFinalize(void* Reserved) { plugin.extensionFinalize(Reserved); }
int GetLastFailureReason() { return plugin.getLastFailureReason(); }
int GetLastFailureSubject() { return plugin.getLastFailureSubject(); }
int GetLastRefusal() { return plugin.getLastRefusal(); }

#endif
