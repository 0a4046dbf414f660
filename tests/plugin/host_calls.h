// The built library, loaded by its file name as a file manager loads it, and
// the calls a host makes, each once: pack, open, read a header, process,
// in-memory packing, and a whole pass over an archive. Every wrapper hands
// back each code it got, so a test asserts on all of them and no failure is
// lost on the way. Free functions on the library's exports only, so threads
// and child processes use them as freely as a test's main thread.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "plugin/wcx/wcxhead.h"
#include "tests/scratch.h"
#include "tests/test_util.h"

namespace jov::test {

namespace fs = std::filesystem;

struct Exports {
  void* module = nullptr;
  decltype(&::GetPackerCaps) getPackerCaps = nullptr;
  decltype(&::OpenArchive) openArchive = nullptr;
  decltype(&::ReadHeader) readHeader = nullptr;
  decltype(&::ProcessFile) processFile = nullptr;
  decltype(&::CloseArchive) closeArchive = nullptr;
  decltype(&::PackFiles) packFiles = nullptr;
  decltype(&::SetChangeVolProc) setChangeVolProc = nullptr;
  decltype(&::SetProcessDataProc) setProcessDataProc = nullptr;
  decltype(&::ConfigurePacker) configurePacker = nullptr;
  decltype(&::CanYouHandleThisFile) canYouHandleThisFile = nullptr;
  decltype(&::StartMemPack) startMemPack = nullptr;
  decltype(&::PackToMem) packToMem = nullptr;
  decltype(&::DoneMemPack) doneMemPack = nullptr;
  decltype(&::GetBackgroundFlags) getBackgroundFlags = nullptr;
  decltype(&::OpenArchiveW) openArchiveW = nullptr;
  decltype(&::ReadHeaderEx) readHeaderEx = nullptr;
  decltype(&::ReadHeaderExW) readHeaderExW = nullptr;
  decltype(&::ProcessFileW) processFileW = nullptr;
  decltype(&::PackFilesW) packFilesW = nullptr;
  decltype(&::SetProcessDataProcW) setProcessDataProcW = nullptr;
  decltype(&::CanYouHandleThisFileW) canYouHandleThisFileW = nullptr;
  decltype(&::StartMemPackW) startMemPackW = nullptr;
  decltype(&::ExtensionInitialize) extensionInitialize = nullptr;
  decltype(&::ExtensionFinalize) extensionFinalize = nullptr;
  decltype(&::GetLastFailureReason) getLastFailureReason = nullptr;
  decltype(&::GetLastRefusal) getLastRefusal = nullptr;
  decltype(&::ProcessFileToProc) processFileToProc = nullptr;
};

// The library's temporary directory for this test process, in a folder of
// the test run's own, so tests can see what the library leaves behind.
inline const fs::path& LibraryTempRoot() {
  static const ScratchDir root("jov-host");
  return root.Path();
}
inline fs::path LibraryTempDir() { return LibraryTempRoot() / ("jovpacktc-" + std::to_string(::getuid())); }

inline Exports& Library() {
  static Exports e = [] {
    // The library fixes its temporary directory from TMPDIR when it loads.
    static const EnvGuard tmpdir("TMPDIR", LibraryTempRoot().string());
    Exports x;
    x.module = ::dlopen(JOV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (x.module == nullptr) {
      ADD_FAILURE() << "cannot load " << JOV_PLUGIN_PATH << ": " << ::dlerror();
      return x;
    }
    auto bind = [&](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(x.module, name)); };
    bind(x.getPackerCaps, "GetPackerCaps");
    bind(x.openArchive, "OpenArchive");
    bind(x.readHeader, "ReadHeader");
    bind(x.processFile, "ProcessFile");
    bind(x.closeArchive, "CloseArchive");
    bind(x.packFiles, "PackFiles");
    bind(x.setChangeVolProc, "SetChangeVolProc");
    bind(x.setProcessDataProc, "SetProcessDataProc");
    bind(x.configurePacker, "ConfigurePacker");
    bind(x.canYouHandleThisFile, "CanYouHandleThisFile");
    bind(x.startMemPack, "StartMemPack");
    bind(x.packToMem, "PackToMem");
    bind(x.doneMemPack, "DoneMemPack");
    bind(x.getBackgroundFlags, "GetBackgroundFlags");
    bind(x.openArchiveW, "OpenArchiveW");
    bind(x.readHeaderEx, "ReadHeaderEx");
    bind(x.readHeaderExW, "ReadHeaderExW");
    bind(x.processFileW, "ProcessFileW");
    bind(x.packFilesW, "PackFilesW");
    bind(x.setProcessDataProcW, "SetProcessDataProcW");
    bind(x.canYouHandleThisFileW, "CanYouHandleThisFileW");
    bind(x.startMemPackW, "StartMemPackW");
    bind(x.extensionInitialize, "ExtensionInitialize");
    bind(x.extensionFinalize, "ExtensionFinalize");
    bind(x.getLastFailureReason, "GetLastFailureReason");
    bind(x.getLastRefusal, "GetLastRefusal");
    bind(x.processFileToProc, "ProcessFileToProc");
    return x;
  }();
  return e;
}

// A step that did not run because an earlier one failed.
inline constexpr int kNotRun = -100;

// Which side of the interface a call goes through: the 8-bit entry points or
// the UTF-16 ones (...W). Paths and names are UTF-8 in the tests either way.
enum class Width { kNarrow, kWide };

inline std::u16string Utf16(const std::string& utf8) { return platform::AnsiToWide(utf8); }
inline std::string Utf8(std::u16string_view text) { return platform::WideToAnsi(text); }

// An AddList: each name followed by a zero byte, the list ended by one more.
inline std::string AddList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += n + '\0';
  return list + '\0';
}

// SetProcessDataProc for as long as the object lives, then none again, so a
// test that stops early leaves no callback behind for the next.
class ProgressCallback {
 public:
  explicit ProgressCallback(tProcessDataProc proc, HANDLE handle = nullptr) : handle_(handle) {
    Library().setProcessDataProc(handle_, proc);
  }
  ~ProgressCallback() { Library().setProcessDataProc(handle_, nullptr); }
  ProgressCallback(const ProgressCallback&) = delete;
  ProgressCallback& operator=(const ProgressCallback&) = delete;

 private:
  HANDLE handle_;
};

// The plug-in's message boxes, as a Linux host receives them through the
// extension interface, recorded for as long as the object lives (then the
// plug-in writes them to standard error again). One at a time.
class RecordedBoxes {
 public:
  RecordedBoxes() {
    Texts().clear();
    auto info = std::make_unique<ExtensionStartupInfo>();
    info->StructSize = sizeof(ExtensionStartupInfo);
    info->MessageBox = &Record;
    Library().extensionInitialize(info.get());
  }
  ~RecordedBoxes() { Library().extensionFinalize(nullptr); }
  RecordedBoxes(const RecordedBoxes&) = delete;
  RecordedBoxes& operator=(const RecordedBoxes&) = delete;

  // Each box's caption and text, "caption: text", since the last Take.
  std::vector<std::string> Take() { return std::exchange(Texts(), {}); }

 private:
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  static int WCX_API Record(char* text, char* caption, long /*flags*/) {
    Texts().push_back(std::string(caption) + ": " + text);
    return 1;  // IDOK
  }
};

// A refusal that PackFiles explained in its own box returns E_EABORTED, so
// that a host adds no message of its own, and GetLastRefusal names its cause:
// the pair reads as Refused(cause) where tests compare results (1000 + the
// cause, in a failure's output). A cancel, which refuses nothing, stays
// E_EABORTED.
inline constexpr int Refused(int cause) { return 1000 + cause; }
inline int WithRefusal(int result) {
  const int cause = Library().getLastRefusal();
  if (result == E_EABORTED && cause != 0) return Refused(cause);
  // A cause goes with E_EABORTED only.
  return cause == 0 ? result : -cause;
}

// PackFiles with an AddList exactly as given, names relative to srcDir; a
// refusal reads as Refused(cause).
inline int PackList(const fs::path& archive, const fs::path& srcDir, const std::string& addList, int flags = 0,
                    Width width = Width::kNarrow) {
  if (width == Width::kWide) {
    std::u16string packed = Utf16(archive.string()), src = Utf16(srcDir.string()), list = Utf16(addList);
    return WithRefusal(Library().packFilesW(packed.data(), nullptr, src.data(), list.data(), flags));
  }
  std::string packed = archive.string(), src = srcDir.string(), list = addList;
  return WithRefusal(Library().packFiles(packed.data(), nullptr, src.data(), list.data(), flags));
}

// Packs the one file srcDir/name into archive.
inline int Pack(const fs::path& archive, const fs::path& srcDir, const std::string& name, int flags = 0,
                Width width = Width::kNarrow) {
  return PackList(archive, srcDir, AddList({name}), flags, width);
}

// CanYouHandleThisFile or CanYouHandleThisFileW.
inline BOOL CanHandle(const fs::path& file, Width width = Width::kNarrow) {
  if (width == Width::kWide) {
    std::u16string name = Utf16(file.string());
    return Library().canYouHandleThisFileW(name.data());
  }
  std::string name = file.string();
  return Library().canYouHandleThisFile(name.data());
}

struct Opened {
  HANDLE handle;
  int result;  // OpenResult
  friend bool operator==(const Opened&, const Opened&) = default;
};

inline Opened HostOpen(const fs::path& archive, int mode = PK_OM_EXTRACT, Width width = Width::kNarrow) {
  if (width == Width::kWide) {
    std::u16string name = Utf16(archive.string());
    tOpenArchiveDataW data{};
    data.ArcName = name.data();
    data.OpenMode = mode;
    const HANDLE h = Library().openArchiveW(&data);
    return {h, data.OpenResult};
  }
  std::string name = archive.string();
  tOpenArchiveData data{};
  data.ArcName = name.data();
  data.OpenMode = mode;
  const HANDLE h = Library().openArchive(&data);
  return {h, data.OpenResult};
}

// ReadHeader, ReadHeaderEx or ReadHeaderExW, by the record given; the record
// is cleared first.
inline int HostRead(HANDLE h, tHeaderData& header) {
  header = tHeaderData{};
  return Library().readHeader(h, &header);
}
inline int HostRead(HANDLE h, tHeaderDataEx& header) {
  header = tHeaderDataEx{};
  return Library().readHeaderEx(h, &header);
}
inline int HostRead(HANDLE h, tHeaderDataExW& header) {
  header = tHeaderDataExW{};
  return Library().readHeaderExW(h, &header);
}

// ProcessFile or ProcessFileW; a null DestPath or DestName is passed as null.
inline int HostProcess(HANDLE h, int op, const char* destPath, const char* destName, Width width = Width::kNarrow) {
  if (width == Width::kWide) {
    std::u16string path = destPath == nullptr ? u"" : Utf16(destPath);
    std::u16string name = destName == nullptr ? u"" : Utf16(destName);
    return Library().processFileW(h, op, destPath == nullptr ? nullptr : path.data(),
                                  destName == nullptr ? nullptr : name.data());
  }
  std::string path = destPath == nullptr ? "" : destPath;
  std::string name = destName == nullptr ? "" : destName;
  return Library().processFile(h, op, destPath == nullptr ? nullptr : path.data(),
                               destName == nullptr ? nullptr : name.data());
}

// The codes of one pass over an archive as a host makes it: open, read the
// header, one operation, read again (the end), close.
struct HostPass {
  int open = kNotRun, read = kNotRun, process = kNotRun, end = kNotRun, close = kNotRun;
  friend bool operator==(const HostPass&, const HostPass&) = default;
  friend std::ostream& operator<<(std::ostream& os, const HostPass& p) {
    return os << "{open " << p.open << ", read " << p.read << ", process " << p.process << ", end " << p.end
              << ", close " << p.close << "}";
  }
};

// The pass of an archive that opens and lists, whatever its operation gave.
inline HostPass Passed(int process) { return {E_SUCCESS, E_SUCCESS, process, E_END_ARCHIVE, E_SUCCESS}; }

// One pass; listed, when given, receives the header record that was read.
inline HostPass OpenAndRun(const fs::path& archive, int op, const char* destPath = nullptr, const std::string& destName = "",
                           tHeaderData* listed = nullptr) {
  HostPass pass;
  const Opened opened = HostOpen(archive);
  pass.open = opened.result;
  if (opened.handle == nullptr) return pass;
  tHeaderData header;
  pass.read = HostRead(opened.handle, header);
  if (listed != nullptr) *listed = header;
  if (pass.read == E_SUCCESS) {
    pass.process = HostProcess(opened.handle, op, destPath, destName.c_str());
    tHeaderData after;
    pass.end = HostRead(opened.handle, after);
  }
  pass.close = Library().closeArchive(opened.handle);
  return pass;
}

// For a place that carries one number only (a child's exit status): the
// operation's code when the steps around it went as they should, else
// kBrokenPass.
inline constexpr int kBrokenPass = 99;
inline int OperationCode(const HostPass& pass) { return pass == Passed(pass.process) ? pass.process : kBrokenPass; }

// How MemPack runs a job. The defaults are a plain host's: all input in one
// call, 4 KiB of output at a time, through StartMemPack.
struct MemPackWay {
  int flags = 0;
  std::size_t inPiece = 0;  // 0: all input in one call
  int outLen = 4096;
  Width width = Width::kNarrow;
  std::function<void()> started;  // runs once the job exists
  // Set for the job through its handle, when not null (a job starts with none).
  tProcessDataProc progress = nullptr;
  tProcessDataProcW progressW = nullptr;
};

// What one in-memory job gave: each code, the archive, and whether every
// call kept the interface's promises about its out-parameters.
struct MemPackCodes {
  bool started = false;
  int input = kNotRun;   // MEMPACK_OK when every piece went in, else the first other code
  int output = kNotRun;  // the code that ended the output: MEMPACK_DONE when it all came out
  std::array<int, 2> again = {kNotRun, kNotRun};  // two more calls after that: the end repeated
  int done = kNotRun;    // DoneMemPack
  friend bool operator==(const MemPackCodes&, const MemPackCodes&) = default;
  friend std::ostream& operator<<(std::ostream& os, const MemPackCodes& c) {
    return os << "{" << (c.started ? "started" : "no job") << ", input " << c.input << ", output " << c.output
              << ", again " << c.again[0] << " " << c.again[1] << ", done " << c.done << "}";
  }
};

// The codes of a job that went well from start to end.
inline MemPackCodes WentWell() { return {true, MEMPACK_OK, MEMPACK_DONE, {MEMPACK_DONE, MEMPACK_DONE}, E_SUCCESS}; }

struct MemPacked {
  MemPackCodes codes;
  Bytes archive;
  bool piecesTakenWhole = true;         // Taken is the whole piece each time
  bool nothingWrittenWhileInput = true;
  bool seekByNeverWritten = true;
  bool takenUntouchedAfterInput = true;  // once input has ended
  bool writtenWithinBuffer = true;
  bool untouchedAfterEnd = true;  // no Taken or Written once the job has ended
  bool emptyBeforeEnd = false;    // the last MEMPACK_OK before the end wrote nothing
};

inline MemPacked MemPack(const std::string& fileName, const Bytes& input, const MemPackWay& way = {}) {
  constexpr int kUnset = -5;
  MemPacked m;
  HANDLE job = nullptr;
  if (way.width == Width::kWide) {
    std::u16string name = Utf16(fileName);
    job = Library().startMemPackW(way.flags, name.data());
  } else {
    std::string name = fileName;
    job = Library().startMemPack(way.flags, name.data());
  }
  if (job == nullptr) return m;
  m.codes.started = true;
  if (way.progress != nullptr) Library().setProcessDataProc(job, way.progress);
  if (way.progressW != nullptr) Library().setProcessDataProcW(job, way.progressW);
  if (way.started) way.started();
  std::vector<char> out(static_cast<std::size_t>(way.outLen));
  const std::size_t piece = way.inPiece == 0 ? input.size() : way.inPiece;
  m.codes.input = MEMPACK_OK;
  for (std::size_t at = 0; at < input.size() && m.codes.input == MEMPACK_OK; at += piece) {
    std::vector<char> in(input.begin() + static_cast<std::ptrdiff_t>(at),
                         input.begin() + static_cast<std::ptrdiff_t>(std::min(at + piece, input.size())));
    int taken = kUnset, written = kUnset, seekBy = kUnset;
    m.codes.input = Library().packToMem(job, in.data(), static_cast<int>(in.size()), &taken, out.data(), way.outLen,
                                  &written, &seekBy);
    if (m.codes.input != MEMPACK_OK) break;
    m.piecesTakenWhole &= taken == static_cast<int>(in.size());
    m.nothingWrittenWhileInput &= written == 0;
    m.seekByNeverWritten &= seekBy == kUnset;
  }
  if (m.codes.input == MEMPACK_OK) {
    for (;;) {
      int taken = kUnset, written = kUnset, seekBy = kUnset;
      m.codes.output = Library().packToMem(job, nullptr, 0, &taken, out.data(), way.outLen, &written, &seekBy);
      m.seekByNeverWritten &= seekBy == kUnset;
      if (m.codes.output != MEMPACK_OK) {
        m.untouchedAfterEnd &= taken == kUnset && written == kUnset;
        break;
      }
      m.takenUntouchedAfterInput &= taken == kUnset;
      m.writtenWithinBuffer &= written >= 0 && written <= way.outLen;
      m.emptyBeforeEnd = written == 0;
      if (written > 0) m.archive.insert(m.archive.end(), out.begin(), out.begin() + std::min(written, way.outLen));
    }
  }
  for (int& code : m.codes.again) {
    int taken = kUnset, written = kUnset;
    code = Library().packToMem(job, nullptr, 0, &taken, out.data(), way.outLen, &written, nullptr);
    m.untouchedAfterEnd &= taken == kUnset && written == kUnset;
  }
  m.codes.done = Library().doneMemPack(job);
  return m;
}

}  // namespace jov::test
