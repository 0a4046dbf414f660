// A stand-in Windows host: loads the built plug-in DLL with LoadLibrary, as a
// file manager does, and checks share modes, the read-only attribute and
// DOS times with the real Windows calls.
#include <gtest/gtest.h>

// First: it includes <windows.h> without the min and max macros.
#include "tests/scratch.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "plugin/wcx/wcxhead.h"

namespace {

struct Exports {
  HMODULE module = nullptr;
  decltype(&::OpenArchive) openArchive = nullptr;
  decltype(&::ReadHeader) readHeader = nullptr;
  decltype(&::ProcessFile) processFile = nullptr;
  decltype(&::CloseArchive) closeArchive = nullptr;
  decltype(&::PackFiles) packFiles = nullptr;
  decltype(&::CanYouHandleThisFile) canYouHandleThisFile = nullptr;
  decltype(&::GetPackerCaps) getPackerCaps = nullptr;
  decltype(&::PackFilesW) packFilesW = nullptr;
  decltype(&::OpenArchiveW) openArchiveW = nullptr;
  decltype(&::ReadHeaderExW) readHeaderExW = nullptr;
  decltype(&::ProcessFileW) processFileW = nullptr;
  decltype(&::ConfigurePacker) configurePacker = nullptr;
  decltype(&::ExtensionInitialize) extensionInitialize = nullptr;
  decltype(&::ExtensionFinalize) extensionFinalize = nullptr;
  decltype(&::SetProcessDataProc) setProcessDataProc = nullptr;
  decltype(&::SetProcessDataProcW) setProcessDataProcW = nullptr;
  decltype(&::GetLastRefusal) getLastRefusal = nullptr;
};

template <typename Fn>
void Bind(HMODULE module, Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

Exports& Library() {
  static Exports e = [] {
    Exports x;
    x.module = ::LoadLibraryA(JOV_PLUGIN_PATH);
    if (x.module == nullptr) return x;
    Bind(x.module, x.openArchive, "OpenArchive");
    Bind(x.module, x.readHeader, "ReadHeader");
    Bind(x.module, x.processFile, "ProcessFile");
    Bind(x.module, x.closeArchive, "CloseArchive");
    Bind(x.module, x.packFiles, "PackFiles");
    Bind(x.module, x.canYouHandleThisFile, "CanYouHandleThisFile");
    Bind(x.module, x.getPackerCaps, "GetPackerCaps");
    Bind(x.module, x.packFilesW, "PackFilesW");
    Bind(x.module, x.openArchiveW, "OpenArchiveW");
    Bind(x.module, x.readHeaderExW, "ReadHeaderExW");
    Bind(x.module, x.processFileW, "ProcessFileW");
    Bind(x.module, x.configurePacker, "ConfigurePacker");
    Bind(x.module, x.extensionInitialize, "ExtensionInitialize");
    Bind(x.module, x.extensionFinalize, "ExtensionFinalize");
    Bind(x.module, x.setProcessDataProc, "SetProcessDataProc");
    Bind(x.module, x.setProcessDataProcW, "SetProcessDataProcW");
    Bind(x.module, x.getLastRefusal, "GetLastRefusal");
    return x;
  }();
  return e;
}

void WriteBytes(const std::string& path, const std::string& data) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
  ::CloseHandle(h);
}

std::string ReadBytes(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  ::CloseHandle(h);
  return data;
}
std::string ReadBytes(const std::string& path) {
  return ReadBytes(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}
std::string ReadBytes(const std::wstring& path) {
  return ReadBytes(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

// Wine keeps a file under its UTF-8 name in the Linux file system, which
// takes 255 bytes in one name where NTFS takes 255 UTF-16 units: a long name
// outside ASCII that Windows creates cannot be made there.
bool BeyondWinesFileSystem(const wchar_t* name) {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  const bool wine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  return wine && ::WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr) > 256;
}

class WinHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Library().module, nullptr) << "cannot load " << JOV_PLUGIN_PATH; }
  int Pack(const std::string& name) {
    std::string archive = dir_ + "a.jov", src = dir_, list = name + std::string(2, '\0');
    return Library().packFiles(archive.data(), nullptr, src.data(), list.data(), 0);
  }
  int OpenAndRead(tHeaderData& header) {
    std::string name = dir_ + "a.jov";
    tOpenArchiveData open{};
    open.ArcName = name.data();
    open.OpenMode = PK_OM_EXTRACT;
    archive_ = Library().openArchive(&open);
    if (archive_ == nullptr) return open.OpenResult;
    header = tHeaderData{};
    return Library().readHeader(archive_, &header);
  }
  HANDLE archive_ = nullptr;
  const jov::test::ScratchDir scratch_{"jov-win-host"};
  // The folder with its separator, ready for a name.
  const std::string dir_ = scratch_.Path().string() + "\\";
};

TEST_F(WinHostTest, ExportsResolveAndARoundTripWorks) {
  EXPECT_EQ(Library().getPackerCaps(), 241);
  const std::string data(100000, 'w');
  WriteBytes(dir_ + "src.txt", data + "end");
  ASSERT_EQ(Pack("src.txt"), 0);
  tHeaderData header;
  ASSERT_EQ(OpenAndRead(header), 0);
  EXPECT_STREQ(header.FileName, "src.txt");
  std::string target = dir_ + "out.txt";
  EXPECT_EQ(Library().processFile(archive_, PK_TEST, nullptr, target.data()), 0);
  EXPECT_EQ(Library().processFile(archive_, PK_EXTRACT, nullptr, target.data()), 0);
  Library().closeArchive(archive_);
  EXPECT_EQ(ReadBytes(target), data + "end");
}

std::vector<std::string> gBoxTexts;
int WCX_API RecordBox(char* text, char* caption, long flags) {
  gBoxTexts.push_back(std::string(caption) + "|" + text + "|" + std::to_string(flags));
  return IDOK;
}

// A host that hands over its message box gets the options message there
// instead of a system box (which would wait for a click here).
TEST_F(WinHostTest, MessagesGoThroughAHostsMessageBox) {
  auto info = std::make_unique<ExtensionStartupInfo>();
  std::memset(info.get(), 0, sizeof *info);
  info->StructSize = sizeof *info;
  info->MessageBox = &RecordBox;
  Library().extensionInitialize(info.get());
  gBoxTexts.clear();
  Library().configurePacker(nullptr, nullptr);
  Library().extensionFinalize(nullptr);
  ASSERT_EQ(gBoxTexts.size(), 1u);
  EXPECT_EQ(gBoxTexts[0],
            "Information|JOVPACK-TC Non-standart Packer\rSimply plugin for working with JOV archives\r"
            "(c) 2026 The JOV archiver team|64");
}

// A move deletes its source through a handle that checked it: a read-only
// source goes too (its attribute cleared only on that handle), while one that
// another program writes to stays, as does one that changed after it was
// packed, each beside its archive with a box that says why, and so as a
// cancel (E_EABORTED) whose refusal is E_ECLOSE.
TEST_F(WinHostTest, AMovedSourceGoesOnlyAsItWasPacked) {
  struct Row {
    const char* what;
    bool readOnly;
    bool heldForWriting;
    int code;
  };
  const Row rows[] = {
      {"a plain source", false, false, 0},
      {"a read-only source", true, false, 0},
      {"a source another program writes to", false, true, E_EABORTED},
  };
  auto info = std::make_unique<ExtensionStartupInfo>();
  std::memset(info.get(), 0, sizeof *info);
  info->StructSize = sizeof *info;
  info->MessageBox = &RecordBox;
  Library().extensionInitialize(info.get());
  for (const Row& row : rows) {
    gBoxTexts.clear();
    const std::string source = dir_ + "moved.txt";
    WriteBytes(source, "move me");
    if (row.readOnly) {
      ASSERT_TRUE(::SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    HANDLE writer = INVALID_HANDLE_VALUE;
    if (row.heldForWriting) {
      writer = ::CreateFileA(source.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
      ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    }
    std::string archive = dir_ + "moved.jov", src = dir_, list = std::string("moved.txt") + std::string(2, '\0');
    EXPECT_EQ(Library().packFiles(archive.data(), nullptr, src.data(), list.data(), PK_PACK_MOVE_FILES), row.code)
        << row.what;
    EXPECT_EQ(Library().getLastRefusal(), row.code == 0 ? 0 : E_ECLOSE) << row.what;
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    const DWORD attributes = ::GetFileAttributesA(source.c_str());
    EXPECT_EQ(attributes == INVALID_FILE_ATTRIBUTES, row.code == 0) << row.what;
    if (row.code != 0) {
      EXPECT_EQ(ReadBytes(source), "move me") << row.what;
      EXPECT_EQ(gBoxTexts.size(), 1u) << row.what;
    }
    EXPECT_NE(::GetFileAttributesA(archive.c_str()), INVALID_FILE_ATTRIBUTES) << row.what;
    ::SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(source.c_str());
    ::DeleteFileA(archive.c_str());
  }
  Library().extensionFinalize(nullptr);
}

TEST_F(WinHostTest, DosTimeIsTheLocalLastWriteTime) {
  WriteBytes(dir_ + "src.txt", "dated");
  SYSTEMTIME when{};
  when.wYear = 2021; when.wMonth = 3; when.wDay = 4; when.wHour = 5; when.wMinute = 6; when.wSecond = 8;
  FILETIME utc{};
  ASSERT_TRUE(::SystemTimeToFileTime(&when, &utc));
  HANDLE h = ::CreateFileA((dir_ + "src.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &utc));
  ::CloseHandle(h);
  FILETIME local{};
  WORD date = 0, time = 0;
  ASSERT_TRUE(::FileTimeToLocalFileTime(&utc, &local));
  ASSERT_TRUE(::FileTimeToDosDateTime(&local, &date, &time));

  ASSERT_EQ(Pack("src.txt"), 0);
  tHeaderData header;
  ASSERT_EQ(OpenAndRead(header), 0);
  EXPECT_EQ(static_cast<DWORD>(header.FileTime), (static_cast<DWORD>(date) << 16) | time);
  // The extracted file bears the date again (an even second: no rounding).
  std::string target = dir_ + "out.txt";
  EXPECT_EQ(Library().processFile(archive_, PK_EXTRACT, nullptr, target.data()), 0);
  Library().closeArchive(archive_);
  HANDLE out = ::CreateFileA(target.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  FILETIME written{};
  ASSERT_TRUE(::GetFileTime(out, nullptr, nullptr, &written));
  ::CloseHandle(out);
  EXPECT_EQ(written.dwLowDateTime, utc.dwLowDateTime);
  EXPECT_EQ(written.dwHighDateTime, utc.dwHighDateTime);
}

// The last-write time of the file at path, or zero.
FILETIME LastWriteTime(const std::string& path) {
  FILETIME written{};
  HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return written;
  ::GetFileTime(h, nullptr, nullptr, &written);
  ::CloseHandle(h);
  return written;
}

// The archive is dated as its source, to the 100 ns a FILETIME holds; a
// source from before 1980 is stored as the first MS-DOS date, 1980-01-01
// 00:00:00, which the archive file itself does not take.
TEST_F(WinHostTest, ArchiveBearsItsSourcesTimeAndOldSourcesTheFirstDosDate) {
  struct Row {
    WORD year, month, day;
    DWORD stored;  // DATE; 0 where DosTimeIsTheLocalLastWriteTime checks it
  };
  for (const Row& row : {Row{2001, 2, 3, 0}, Row{1975, 6, 1, 0x00210000}}) {
    WriteBytes(dir_ + "src.txt", "dated");
    SYSTEMTIME when{};
    when.wYear = row.year; when.wMonth = row.month; when.wDay = row.day; when.wHour = 4; when.wMinute = 5;
    when.wSecond = 6; when.wMilliseconds = 789;
    FILETIME utc{};
    ASSERT_TRUE(::SystemTimeToFileTime(&when, &utc));
    utc.dwLowDateTime += 1234;  // below a millisecond
    HANDLE h = ::CreateFileA((dir_ + "src.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &utc));
    ::CloseHandle(h);
    ASSERT_EQ(Pack("src.txt"), 0) << row.year;
    const FILETIME archive = LastWriteTime(dir_ + "a.jov");
    EXPECT_EQ(archive.dwLowDateTime, utc.dwLowDateTime) << row.year;
    EXPECT_EQ(archive.dwHighDateTime, utc.dwHighDateTime) << row.year;
    tHeaderData header;
    ASSERT_EQ(OpenAndRead(header), 0);
    Library().closeArchive(archive_);
    if (row.stored != 0) {
      EXPECT_EQ(static_cast<DWORD>(header.FileTime), row.stored) << row.year;
    }
    ASSERT_TRUE(::DeleteFileA((dir_ + "a.jov").c_str()));
  }
}

// The name each progress step carries, in the callback's width: the source's
// path while packing, the entry's name while testing and extracting.
std::vector<std::wstring> gProgressNames;
int WCX_API RecordName(char* name, int) {
  const std::string narrow(name);
  gProgressNames.push_back(std::wstring(narrow.begin(), narrow.end()));  // ASCII here
  return 1;
}
int WCX_API RecordNameW(WCHAR* name, int) {
  gProgressNames.emplace_back(name);
  return 1;
}

TEST_F(WinHostTest, ProgressCarriesTheNameOfTheFile) {
  WriteBytes(dir_ + "src.txt", std::string(200000, 'p'));
  const std::wstring source = std::wstring(dir_.begin(), dir_.end()) + L"src.txt";
  for (const bool wide : {false, true}) {
    if (wide) {
      Library().setProcessDataProcW(nullptr, &RecordNameW);
    } else {
      Library().setProcessDataProc(nullptr, &RecordName);
    }
    gProgressNames.clear();
    ASSERT_EQ(Pack("src.txt"), 0);
    EXPECT_FALSE(gProgressNames.empty()) << wide;
    for (const std::wstring& name : gProgressNames) EXPECT_TRUE(name == source) << wide;
    tHeaderData header;
    ASSERT_EQ(OpenAndRead(header), 0);
    std::string target = dir_ + "out.txt";
    for (const int op : {PK_TEST, PK_EXTRACT}) {
      gProgressNames.clear();
      EXPECT_EQ(Library().processFile(archive_, op, nullptr, target.data()), 0);
      EXPECT_FALSE(gProgressNames.empty()) << wide << " op " << op;
      for (const std::wstring& name : gProgressNames) EXPECT_TRUE(name == L"src.txt") << wide << " op " << op;
    }
    Library().closeArchive(archive_);
    Library().setProcessDataProc(nullptr, nullptr);
    ASSERT_TRUE(::DeleteFileA((dir_ + "a.jov").c_str()));
  }
}

TEST_F(WinHostTest, ShareModesAndReadOnlyTargets) {
  WriteBytes(dir_ + "src.txt", "shared?");
  ASSERT_EQ(Pack("src.txt"), 0);
  tHeaderData header;
  ASSERT_EQ(OpenAndRead(header), 0);
  std::string target = dir_ + "out.txt";
  {
    // Another program holds the archive open without sharing.
    HANDLE holder = ::CreateFileA((dir_ + "a.jov").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::string archive = dir_ + "a.jov";
    EXPECT_EQ(Library().canYouHandleThisFile(archive.data()), 0);
    tOpenArchiveData open{};
    open.ArcName = archive.data();
    EXPECT_EQ(Library().openArchive(&open), nullptr);
    EXPECT_EQ(open.OpenResult, E_EOPEN) << "held by another program, not another format";
    EXPECT_EQ(Library().processFile(archive_, PK_EXTRACT, nullptr, target.data()), E_EOPEN);
    ::CloseHandle(holder);
  }
  // A read-only file at the target is replaced.
  WriteBytes(target, "old");
  ASSERT_TRUE(::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Library().processFile(archive_, PK_EXTRACT, nullptr, target.data()), 0);
  EXPECT_EQ(ReadBytes(target), "shared?");
  EXPECT_EQ(::GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  Library().closeArchive(archive_);

  // The source held without sharing cannot be packed, and nothing is replaced.
  // The plug-in's box has said why, so the host is told the call was
  // cancelled, and GetLastRefusal names the cause.
  const std::string before = ReadBytes(dir_ + "a.jov");
  HANDLE holder = ::CreateFileA((dir_ + "src.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Pack("src.txt"), E_EABORTED);
  ASSERT_NE(Library().getLastRefusal, nullptr);
  EXPECT_EQ(Library().getLastRefusal(), E_EOPEN);
  ::CloseHandle(holder);
  EXPECT_EQ(ReadBytes(dir_ + "a.jov"), before);
}

// Names no 8-bit code page holds work end to end through the Unicode
// exports, and the archive keeps the name for every reader that knows UNAME.
TEST_F(WinHostTest, NamesOutsideTheCodePageRoundTrip) {
  const std::wstring dir(dir_.begin(), dir_.end());
  const std::wstring name = L"\u0416\u65E5\U0001F4C1.txt";
  const std::string data(70000, 'u');
  {
    HANDLE h = ::CreateFileW((dir + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    ::CloseHandle(h);
  }
  std::wstring archive = dir + L"u.jov", src = dir, list = name + std::wstring(2, L'\0');
  ASSERT_EQ(Library().packFilesW(archive.data(), nullptr, src.data(), list.data(), 0), 0);
  tOpenArchiveDataW open{};
  open.ArcName = archive.data();
  open.OpenMode = PK_OM_EXTRACT;
  HANDLE handle = Library().openArchiveW(&open);
  ASSERT_NE(handle, nullptr);
  auto header = std::make_unique<tHeaderDataExW>();
  ASSERT_EQ(Library().readHeaderExW(handle, header.get()), 0);
  EXPECT_EQ(std::wstring(header->FileName), name);
  EXPECT_EQ(header->UnpSize, data.size());
  EXPECT_EQ(header->FileAttr, 32);
  std::wstring target = dir + L"out " + name;
  EXPECT_EQ(Library().processFileW(handle, PK_EXTRACT, nullptr, target.data()), 0);
  EXPECT_EQ(Library().closeArchive(handle), 0);
  HANDLE out = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size{};
  ::GetFileSizeEx(out, &size);
  ::CloseHandle(out);
  EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(data.size()));
  EXPECT_NE(ReadBytes(dir_ + "u.jov").find(",UNAME=%D0%96%E6%97%A5%F0%9F%93%81.txt,"), std::string::npos);
  ::DeleteFileW((dir + name).c_str());
  ::DeleteFileW(target.c_str());
  ::DeleteFileW(archive.c_str());
}

// Stored names that would reach a device, a hidden stream or a name the
// shell cannot open, names too long for NTFS and names that would mislead on
// screen are listed and extracted under a safe name, inside the folder; a
// broken UTF-16 name is refused, never turned into '?'.
TEST_F(WinHostTest, NamesFromAnArchiveAreSafeWindowsNames) {
  const std::string data(3000, 'd');
  WriteBytes(dir_ + "src.txt", data);
  ASSERT_EQ(Pack("src.txt"), 0);
  const std::string sound = ReadBytes(dir_ + "a.jov");
  const std::size_t textBytes = static_cast<unsigned char>(sound[8]) | static_cast<unsigned char>(sound[9]) << 8;
  const std::string text = sound.substr(10, textBytes);
  struct Row {
    std::string stored;
    std::wstring listed;
    std::string uname = {};  // a UNAME item's value too, when not empty
  };
  const auto repeat = [](const auto& piece, std::size_t count) {
    std::remove_cvref_t<decltype(piece)> out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
  };
  const Row rows[] = {
      {"CON", L"_CON"},
      {"nul.txt", L"_nul.txt"},
      {"COM1.log", L"_COM1.log"},
      {"LpT9", L"_LpT9"},
      {"x.txt:hidden", L"x.txt_hidden"},
      {"trailing.", L"trailing_"},
      {"..\\..\\evil.txt", L"evil.txt"},
      {"C:evil.txt", L"evil.txt"},
      {"COM0", L"_COM0"},
      {"lpt0.txt", L"_lpt0.txt"},
      {"CONIN$", L"_CONIN$"},
      {"conout$.log", L"_conout$.log"},
      {"x", L"_CON .txt", "CON%20.txt"},
      {"x", L"_nul  .x", "nul%20%20.x"},
      {"x", L"_COM\u00B9", "COM%C2%B9"},
      {"x", L"_com\u00B2.txt", "com%C2%B2.txt"},
      {"x", L"_LPT\u00B3.log", "LPT%C2%B3.log"},
      {"x", L"csi_2J.txt", "csi%C2%9B2J.txt"},
      {"x", L"invoice_fdp.exe", "invoice%E2%80%AEfdp.exe"},
      {"x", L"a_b_c_.txt", "a%E2%80%8Bb%E2%81%A6c%EF%BB%BF.txt"},
      // NTFS takes 255 UTF-16 units in a name.
      {std::string(300, 'n') + ".txt", std::wstring(251, L'n') + L".txt"},
      {"x", repeat(std::wstring(L"\u0416"), 202) + L".txt", repeat(std::string("%D0%96"), 202) + ".txt"},
      {"x", repeat(std::wstring(L"\u0416"), 251) + L".txt", repeat(std::string("%D0%96"), 300) + ".txt"},
      {"x", repeat(std::wstring(L"\U0001F4C1"), 125) + L".txt", repeat(std::string("%F0%9F%93%81"), 130) + ".txt"},
  };
  for (const Row& row : rows) {
    std::string renamed = text;
    const std::size_t at = renamed.find(",NAME=src.txt,");
    ASSERT_NE(at, std::string::npos);
    renamed.replace(at + 6, 7, row.uname.empty() ? row.stored : row.stored + ",UNAME=" + row.uname);
    const std::string what = row.stored + " " + row.uname;
    std::string archive = sound.substr(0, 8);
    archive += static_cast<char>(renamed.size() & 0xFF);
    archive += static_cast<char>(renamed.size() >> 8);
    archive += renamed + sound.substr(10 + textBytes);
    WriteBytes(dir_ + "a.jov", archive);

    const std::wstring dir(dir_.begin(), dir_.end());
    std::wstring arc = dir + L"a.jov";
    tOpenArchiveDataW open{};
    open.ArcName = arc.data();
    HANDLE handle = Library().openArchiveW(&open);
    ASSERT_NE(handle, nullptr) << what;
    auto header = std::make_unique<tHeaderDataExW>();
    ASSERT_EQ(Library().readHeaderExW(handle, header.get()), 0);
    EXPECT_EQ(std::wstring(header->FileName), row.listed) << what;
    if (BeyondWinesFileSystem(header->FileName)) {
      Library().closeArchive(handle);
      continue;
    }
    std::wstring target = dir + header->FileName;
    EXPECT_EQ(Library().processFileW(handle, PK_EXTRACT, nullptr, target.data()), 0) << what;
    std::wstring lone = dir + L"lone\xD800.txt";
    EXPECT_EQ(Library().processFileW(handle, PK_EXTRACT, nullptr, lone.data()), E_ECREATE) << what;
    Library().closeArchive(handle);
    EXPECT_EQ(ReadBytes(target), data) << what;
    ::DeleteFileW(target.c_str());
    EXPECT_EQ(::GetFileAttributesW((dir + L"lone?.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

}  // namespace

namespace {

void WCX_API CollectLost(std::uint64_t offset, std::uint64_t length, int flags, void* userData) {
  static_cast<std::vector<std::uint64_t>*>(userData)->insert(
      static_cast<std::vector<std::uint64_t>*>(userData)->end(), {offset, length, static_cast<std::uint64_t>(flags)});
}

// Recovery through the Windows DLL: a cut archive gives back its whole blocks
// under the entry's name, with zeros where its last block was.
TEST_F(WinHostTest, RecoveryOfACutArchive) {
  auto recover = reinterpret_cast<decltype(&::RecoverArchiveW)>(
      reinterpret_cast<void*>(::GetProcAddress(Library().module, "RecoverArchiveW")));
  ASSERT_NE(recover, nullptr);
  std::string data;
  for (int i = 0; data.size() < 3 * 65536 + 500; ++i) data += "line " + std::to_string(i * 7919 % 1000) + "\n";
  data.resize(3 * 65536 + 500);
  WriteBytes(dir_ + "src.txt", data);
  ASSERT_EQ(Pack("src.txt"), 0);
  const std::string archive = ReadBytes(dir_ + "a.jov");
  WriteBytes(dir_ + "a.jov", archive.substr(0, archive.size() - 10));
  std::wstring archiveName(dir_.begin(), dir_.end());
  archiveName += L"a.jov";
  std::wstring folder(dir_.begin(), dir_.end());
  std::vector<std::uint64_t> lost;
  tRecoverInfo info{};
  ASSERT_EQ(recover(archiveName.data(), folder.data(), &CollectLost, nullptr, &lost, &info), E_SUCCESS);
  EXPECT_EQ(lost, (std::vector<std::uint64_t>{3 * 65536, 500, 0}));
  EXPECT_EQ(info.BlocksFound, 3u);
  EXPECT_EQ(info.BlocksTotal, 4u);
  EXPECT_EQ(info.CrcState, RECOVER_CRC_DIFFERS);
  const std::string recovered = dir_ + "src.txt.recovered";
  EXPECT_EQ(std::wstring(info.FileName), std::wstring(recovered.begin(), recovered.end()));
  EXPECT_EQ(ReadBytes(recovered), data.substr(0, 3 * 65536) + std::string(500, '\0'));
  ::DeleteFileA(recovered.c_str());
}

// The names in folder, for checking what a call left behind.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) {
      names.push_back(found.cFileName);
    }
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// What the progress callback does: stop the recovery at once, or plant a
// file at the name the recovery is about to take.
struct OnProgress {
  bool stop = false;
  std::string plantAt;
};

int WCX_API Progress(std::uint64_t /*done*/, std::uint64_t /*total*/, void* userData) {
  OnProgress& on = *static_cast<OnProgress*>(userData);
  if (!on.plantAt.empty()) {
    WriteBytes(on.plantAt, "mine");
    on.plantAt.clear();
  }
  return on.stop ? 0 : 1;
}

// Through the DLL too: a stop from the caller leaves nothing, and a file
// that appears at the name while the recovery runs is never replaced.
TEST_F(WinHostTest, RecoveryStopsWhenAskedAndNeverReplaces) {
  auto recover = reinterpret_cast<decltype(&::RecoverArchiveW)>(
      reinterpret_cast<void*>(::GetProcAddress(Library().module, "RecoverArchiveW")));
  ASSERT_NE(recover, nullptr);
  const std::string data(2 * 65536 + 10, 'r');
  WriteBytes(dir_ + "src.txt", data);
  ASSERT_EQ(Pack("src.txt"), 0);
  std::wstring archiveName(dir_.begin(), dir_.end());
  archiveName += L"a.jov";
  std::wstring folder(dir_.begin(), dir_.end());

  OnProgress stop;
  stop.stop = true;
  tRecoverInfo info{};
  EXPECT_EQ(recover(archiveName.data(), folder.data(), nullptr, &Progress, &stop, &info), E_EABORTED);
  EXPECT_EQ(FolderNames(dir_), (std::vector<std::string>{"a.jov", "src.txt"}));

  OnProgress plant;
  plant.plantAt = dir_ + "src.txt.recovered";
  ASSERT_EQ(recover(archiveName.data(), folder.data(), nullptr, &Progress, &plant, &info), E_SUCCESS);
  EXPECT_EQ(ReadBytes(dir_ + "src.txt.recovered"), "mine");
  EXPECT_EQ(ReadBytes(dir_ + "src.txt.1.recovered"), data);
  EXPECT_EQ(FolderNames(dir_),
            (std::vector<std::string>{"a.jov", "src.txt", "src.txt.1.recovered", "src.txt.recovered"}));
  ::DeleteFileA((dir_ + "src.txt.recovered").c_str());
  ::DeleteFileA((dir_ + "src.txt.1.recovered").c_str());
}

}  // namespace
