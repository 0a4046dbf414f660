// JOV: packs one file into a JOV archive or unpacks one, from the command
// line, through six exports of the plug-in library it is linked against.
//
// Standard output carries the banner, one progress word and the usage screen,
// nothing else. Failures are named on standard error, one line each, and end
// the program with a non-zero exit code.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"

namespace {

using jov::platform::WString;
namespace platform = jov::platform;

constexpr int kExitFailure = 1;
constexpr int kOpenForExtraction = PK_OM_EXTRACT;

int WCX_API AlwaysContinue(char* /*fileName*/, int /*size*/) { return 1; }

// Registers the progress callback before anything can pack.
const bool gProgressSet = [] {
  SetProcessDataProc(nullptr, &AlwaysContinue);
  return true;
}();

void Line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

int Fail(const std::string& text) {
  std::fputs(("JOV: " + text + "\r\n").c_str(), stderr);
  std::fflush(stderr);
  return kExitFailure;
}

std::string Ansi(const WString& text) { return platform::WideToAnsi(text); }
WString Wide(const std::string& text) { return platform::AnsiToWide(text); }

// The extension begins at the last '.' after the last path delimiter; it is
// replaced by ".jov", or ".jov" is appended when there is none.
std::string WithJovExtension(const std::string& path) {
  WString wide = Wide(path);
  const std::size_t nameStart = wide.size() - platform::FileNamePart(wide).size();
  const std::size_t dot = wide.rfind(u'.');
  if (dot != WString::npos && dot >= nameStart) wide.resize(dot);
  return Ansi(wide + u".jov");
}

std::string ProgramDirectory() { return Ansi(platform::DirectoryPart(platform::ModulePath())); }

std::string ErrorName(int code) {
  switch (code) {
    case E_BAD_ARCHIVE: return "the archive is damaged (CRC-32 mismatch)";
    case E_UNKNOWN_FORMAT: return "not a JOV archive";
    case E_EOPEN: return "a file could not be opened";
    case E_ECREATE: return "a file could not be created";
    case E_EREAD: return "a file could not be read";
    case E_EWRITE: return "a file could not be written (disk full?)";
    case E_NO_FILES: return "no file to pack";
    case E_NO_MEMORY: return "out of memory";
    default: return "error " + std::to_string(code);
  }
}

int PackCommand(const std::string& fileName, bool deleteAfter) {
  Line("Packing...");
  const std::string directory = Ansi(platform::DirectoryPart(Wide(fileName)));
  std::string archive = WithJovExtension(fileName);
  std::string sourceDirectory;
  std::string addList;
  std::string packedFile;
  if (!directory.empty()) {
    if (!platform::IsExistingFile(Wide(fileName))) return Fail("cannot pack '" + fileName + "': no such file");
    sourceDirectory = directory;
    addList = Ansi(platform::FileNamePart(Wide(fileName)));
    packedFile = fileName;
  } else {
    // A bare name is packed from the program's own directory; the archive
    // lands in the current directory.
    sourceDirectory = ProgramDirectory();
    addList = fileName;
    packedFile = sourceDirectory + fileName;
  }
  addList.append(2, '\0');
  const int result = PackFiles(archive.data(), nullptr, sourceDirectory.data(), addList.data(), 0);
  if (result != E_SUCCESS) {
    const auto sourceId = platform::IdentityOf(Wide(packedFile));
    if (result == E_ECREATE && sourceId && platform::IdentityOf(Wide(archive)) == sourceId) {
      return Fail("cannot pack '" + fileName + "': the archive '" + archive + "' would replace the file itself");
    }
    return Fail("packing '" + fileName + "' failed: " + ErrorName(result));
  }
  if (deleteAfter) {
    // Only the file that was packed, and only once its archive is complete.
    platform::SetReadOnly(Wide(packedFile), false);
    if (!platform::RemoveFile(Wide(packedFile))) return Fail("packed, but could not delete '" + packedFile + "'");
  }
  return 0;
}

// Extracts the archive's one entry into targetDirectory. Returns 0 or an
// interface code; entryName receives the entry's name on success.
int UnpackFirstEntry(const std::string& archive, std::string targetDirectory, std::string& entryName) {
  entryName.clear();
  tOpenArchiveData open{};
  std::string archiveName = archive;
  open.ArcName = archiveName.data();
  open.OpenMode = kOpenForExtraction;
  HANDLE handle = OpenArchive(&open);
  if (handle == nullptr) return open.OpenResult != 0 ? open.OpenResult : E_UNKNOWN_FORMAT;
  SetProcessDataProc(handle, &AlwaysContinue);
  tHeaderData header{};
  int result = ReadHeader(handle, &header);
  if (result == E_SUCCESS) {
    header.FileName[sizeof header.FileName - 1] = '\0';
    const std::string name = Ansi(platform::StoredNamePart(Wide(header.FileName)));
    if (targetDirectory.empty() || Wide(targetDirectory).back() != platform::kPathSeparator) {
      targetDirectory += Ansi(WString(1, platform::kPathSeparator));
    }
    // The plug-in replaces an existing file only once the new one has passed
    // its check, so nothing is deleted here.
    std::string target = targetDirectory + name;
    result = ProcessFile(handle, PK_EXTRACT, nullptr, target.data());
    if (result == E_SUCCESS) entryName = name;
  }
  CloseArchive(handle);
  return result;
}

int UnpackCommand(const std::string& fileName) {
  Line("Unpacking...");
  if (!platform::IsExistingFile(Wide(fileName))) return Fail("cannot unpack '" + fileName + "': no such file");
  std::string entryName;
  const int result = UnpackFirstEntry(fileName, ProgramDirectory(), entryName);
  if (result != E_SUCCESS) return Fail("unpacking '" + fileName + "' failed: " + ErrorName(result));
  return 0;
}

int Run(const std::vector<std::string>& args) {
  Line("JOV");
  Line("Zozede Zoz-Izazirod Avizuzuruv");
  if (args.empty() || args[0].empty()) {
    Line("________________________________");
    Line("");
    Line("Usage: JOV <p/u> FileName [d]");
    Line("________________________________");
    Line("");
    Line("JOV archiver, (c) 2026 The JOV archiver team");
    std::string discarded;
    std::getline(std::cin, discarded);
    return 0;
  }
  const std::string fileName = args.size() > 1 ? args[1] : std::string();
  switch (args[0][0]) {
    case 'p': return PackCommand(fileName, args.size() > 2 && args[2] == "d");
    case 'u': return UnpackCommand(fileName);
    default: return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(platform::CommandLineArguments(argc, argv));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
