// The JOV program run as a separate process: its standard output byte for
// byte, its exit code and the files it leaves on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/test_util.h"

extern char** environ;

namespace jov::test {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "JOV\r\nZozede Zoz-Izazirod Avizuzuruv\r\n";
const std::string kUsage =
    "________________________________\r\n\r\nUsage: JOV <p/u> FileName [d]\r\n"
    "________________________________\r\n\r\nJOV archiver, (c) 2026 The JOV archiver team\r\n";

struct Outcome {
  int exitCode;
  std::string out, err;
};

std::string Slurp(const fs::path& path) {
  const Bytes b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}
void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
void WriteFile(const fs::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const fs::path base = fs::temp_directory_path();
    root_ = base / ("jov-console-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The program and its library in a folder of their own: 'u' extracts
    // into the program's directory.
    prog_ = root_ / "prog";
    data_ = root_ / "data";
    cwd_ = root_ / "cwd";
    for (const fs::path& d : {prog_, data_, cwd_}) fs::create_directories(d);
    fs::copy_file(JOV_PROGRAM_PATH, prog_ / "JOV");
    fs::copy_file(JOV_PLUGIN_PATH, prog_ / fs::path(JOV_PLUGIN_PATH).filename());
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_, ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  // Runs JOV with args from the directory cwd_, standard input empty.
  Outcome Jov(const std::vector<std::string>& args) {
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string program = (prog_ / "JOV").string();
    // A cross build's programs start through its emulator, as ctest starts them.
    std::vector<std::string> emulator;
    std::istringstream words(JOV_TEST_EMULATOR);
    for (std::string w; words >> w;) emulator.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : emulator) argv.push_back(w.data());
    const std::string launcher = emulator.empty() ? program : emulator.front();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const fs::path before = fs::current_path();
    fs::current_path(cwd_);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, launcher.c_str(), &actions, nullptr, argv.data(), environ);
    fs::current_path(before);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }

  fs::path root_, prog_, data_, cwd_;
};

TEST_F(ConsoleTest, UsageAndCommandsThatDoNothing) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{}, kBanner + kUsage},
      {{""}, kBanner + kUsage},
      {{"P", "x"}, kBanner},
      {{"U", "x"}, kBanner},
      {{"-p", "x"}, kBanner},
      {{"x"}, kBanner},
  };
  for (const Row& row : rows) {
    const Outcome r = Jov(row.args);
    EXPECT_EQ(r.out, row.out) << ::testing::PrintToString(row.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ConsoleTest, PackAndUnpackRoundTrip) {
  const Bytes data = ReadFileBytes(fs::path(JOV_CORPUS_DIR) / "canterbury/alice29.txt");
  WriteFile(data_ / "a.tar.gz", data);
  Outcome r = Jov({"pack", (data_ / "a.tar.gz").string()});
  EXPECT_EQ(r.out, kBanner + "Packing...\r\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(fs::exists(data_ / "a.tar.jov"));
  EXPECT_TRUE(fs::exists(data_ / "a.tar.gz")) << "no d: the source stays";

  r = Jov({"unpack", (data_ / "a.tar.jov").string()});
  EXPECT_EQ(r.out, kBanner + "Unpacking...\r\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(prog_ / "a.tar.gz"), data) << "the entry lands in the program's directory";
}

TEST_F(ConsoleTest, DeleteOptionDeletesOnlyAfterSuccess) {
  struct Row {
    const char* what;
    std::string option;
    bool readOnly;
    bool deleted;
  };
  const Row rows[] = {
      {"d", "d", false, true},
      {"d on a read-only source", "d", true, true},
      {"D is not the option", "D", false, false},
      {"-d is not the option", "-d", false, false},
      {"dd is not the option", "dd", false, false},
  };
  for (const Row& row : rows) {
    const fs::path source = data_ / "s.txt";
    Write(source, "some text to pack");
    if (row.readOnly) fs::permissions(source, fs::perms::owner_write, fs::perm_options::remove);
    const Outcome r = Jov({"p", source.string(), row.option});
    EXPECT_EQ(r.exitCode, 0) << row.what << r.err;
    EXPECT_EQ(r.out, kBanner + "Packing...\r\n") << row.what;
    EXPECT_TRUE(fs::exists(data_ / "s.jov")) << row.what;
    EXPECT_EQ(fs::exists(source), !row.deleted) << row.what;
    fs::remove(data_ / "s.jov");
    if (fs::exists(source)) {
      fs::permissions(source, fs::perms::owner_write, fs::perm_options::add);
      fs::remove(source);
    }
  }
}

TEST_F(ConsoleTest, BareNameIsPackedFromTheProgramsDirectoryIntoTheCurrentOne) {
  Write(prog_ / "b.txt", "beside the program");
  Write(cwd_ / "b.txt", "in the current directory");
  const Outcome r = Jov({"p", "b.txt", "d"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(fs::exists(cwd_ / "b.jov"));
  EXPECT_NE(Slurp(cwd_ / "b.jov").find("ORIG=" + (prog_ / "b.txt").string()), std::string::npos);
  EXPECT_FALSE(fs::exists(prog_ / "b.txt")) << "d deletes the file that was packed";
  EXPECT_TRUE(fs::exists(cwd_ / "b.txt")) << "and nothing else";
}

TEST_F(ConsoleTest, FailuresAreNamedOnStandardErrorWithANonZeroExit) {
  Write(data_ / "notes.txt", "not an archive");
  Bytes damaged;
  {
    Write(data_ / "good.txt", std::string(5000, 'g') + "tail");
    ASSERT_EQ(Jov({"p", (data_ / "good.txt").string()}).exitCode, 0);
    damaged = ReadFileBytes(data_ / "good.jov");
    damaged[damaged.size() - 3] ^= 0x40;
    WriteFile(data_ / "bad.jov", damaged);
  }
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    std::string errPart;
  };
  const Row rows[] = {
      {"missing file with d", {"p", (data_ / "missing.txt").string(), "d"}, kBanner + "Packing...\r\n", "no such file"},
      {"p without a file name", {"p"}, kBanner + "Packing...\r\n", "no file to pack"},
      {"bare name not beside the program", {"p", "nothere.txt"}, kBanner + "Packing...\r\n", "no file to pack"},
      {"u of a missing archive", {"u", (data_ / "missing.jov").string()}, kBanner + "Unpacking...\r\n", "no such file"},
      {"u of a file that is not an archive", {"u", (data_ / "notes.txt").string()}, kBanner + "Unpacking...\r\n", "not a JOV archive"},
      {"u of a damaged archive", {"u", (data_ / "bad.jov").string()}, kBanner + "Unpacking...\r\n", "damaged"},
  };
  for (const Row& row : rows) {
    const Outcome r = Jov(row.args);
    EXPECT_EQ(r.out, row.out) << row.what;
    EXPECT_NE(r.exitCode, 0) << row.what;
    EXPECT_NE(r.err.find(row.errPart), std::string::npos) << row.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << row.what;
  }
  EXPECT_TRUE(fs::exists(data_ / "notes.txt"));
  EXPECT_FALSE(fs::exists(cwd_ / ".jov"));
}

// The archive at path with its stored name replaced; the head's length field
// follows the new text.
void RenameEntry(const fs::path& path, const std::string& from, const std::string& to) {
  std::string archive = Slurp(path);
  const std::size_t textBytes = static_cast<unsigned char>(archive[8]) | static_cast<unsigned char>(archive[9]) << 8;
  std::string text = archive.substr(10, textBytes);
  const std::size_t at = text.find(",NAME=" + from + ",");
  ASSERT_NE(at, std::string::npos);
  text.replace(at + 6, from.size(), to);
  archive = archive.substr(0, 8) + static_cast<char>(text.size() & 0xFF) + static_cast<char>(text.size() >> 8) + text +
            archive.substr(10 + textBytes);
  Write(path, archive);
}

TEST_F(ConsoleTest, UnpackReplacesAReadOnlyFileAndDropsDirectoryParts) {
  for (const std::string stored : {"sub\\x.txt", "dir/sub/x.txt"}) {
    Write(data_ / "x.txt", "fresh content");
    ASSERT_EQ(Jov({"p", (data_ / "x.txt").string()}).exitCode, 0);
    RenameEntry(data_ / "x.jov", "x.txt", stored);
    Write(prog_ / "x.txt", "stale and read-only");
    fs::permissions(prog_ / "x.txt", fs::perms::owner_write, fs::perm_options::remove);
    const Outcome r = Jov({"u", (data_ / "x.jov").string()});
    EXPECT_EQ(r.exitCode, 0) << stored << ": " << r.err;
    EXPECT_EQ(Slurp(prog_ / "x.txt"), "fresh content") << stored;
    EXPECT_FALSE(fs::exists(prog_ / "sub")) << stored;
  }
}

}  // namespace
}  // namespace jov::test

namespace jov::test {
namespace {

// What the user already has survives every command that cannot do its job.
TEST_F(ConsoleTest, NothingTheUserHasIsLost) {
  const std::string plugin = fs::path(JOV_PLUGIN_PATH).filename().string();
  const std::string pluginBytes = Slurp(prog_ / plugin);
  // A file whose name already ends in .jov: its archive would be itself.
  Write(data_ / "notes.jov", "the only copy of the notes");
  const Outcome self = Jov({"p", (data_ / "notes.jov").string(), "d"});
  EXPECT_NE(self.exitCode, 0);
  EXPECT_NE(self.err.find("would replace the file itself"), std::string::npos) << self.err;
  EXPECT_EQ(Slurp(data_ / "notes.jov"), "the only copy of the notes");

  // A damaged archive whose entry bears the plug-in's own name.
  Write(data_ / "lib.bin", std::string(70000, 'x'));
  ASSERT_EQ(Jov({"p", (data_ / "lib.bin").string()}).exitCode, 0);
  RenameEntry(data_ / "lib.jov", "lib.bin", plugin);
  std::string archive = Slurp(data_ / "lib.jov");
  archive[archive.size() - 5] ^= 0x40;
  Write(data_ / "lib.jov", archive);
  const Outcome damaged = Jov({"u", (data_ / "lib.jov").string()});
  EXPECT_NE(damaged.exitCode, 0);
  EXPECT_EQ(Slurp(prog_ / plugin), pluginBytes) << "the plug-in is still there, whole";
  EXPECT_EQ(std::distance(fs::directory_iterator(prog_), fs::directory_iterator()), 2) << "no temporary file is left";
}

}  // namespace
}  // namespace jov::test
