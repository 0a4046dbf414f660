// A target folder moved away while a file is being made in it, and a link to
// another folder put in its place: packing, extraction and recovery each
// finish in the folder they started in. The new file either stands complete
// in the moved folder or nothing is left there; the link's target is never
// written, and no temporary file stays anywhere.
#include <functional>

#include "tests/plugin/host.h"

namespace jov::test {
namespace {

using RecoverFn = decltype(&::RecoverArchiveW);

// The move, once, at the operation's first progress report.
std::function<void()> gMoveFolder;
void MoveFolderOnce() {
  if (gMoveFolder) std::exchange(gMoveFolder, nullptr)();
}
int WCX_API MoveOnProgress(char*, int) {
  MoveFolderOnce();
  return 1;
}
int WCX_API MoveOnRecoverProgress(std::uint64_t, std::uint64_t, void*) {
  MoveFolderOnce();
  return 1;
}

class FolderMoveTest : public HostTest {};

TEST_F(FolderMoveTest, AFolderMovedMidwayKeepsItsFileOrNothing) {
  // Several blocks, so progress comes before the file is complete.
  const Bytes data = RandomBytes(400000, 41);
  const fs::path target = dir_ / "tgt";
  const fs::path moved = dir_ / "moved";
  const fs::path elsewhere = dir_ / "elsewhere";
  struct Row {
    const char* what;
    const char* finalName;  // what the operation makes in target
    std::function<int()> run;
  };
  const fs::path source = dir_ / "src" / "data.bin";
  const fs::path archive = dir_ / "src" / "data.jov";
  const Row rows[] = {
      {"p: packing into the folder", "data.jov",
       [&] {
         const ProgressCallback onProgress(&MoveOnProgress);
         return Pack(target / "data.jov", source.parent_path(), "data.bin");
       }},
      {"u: extracting into the folder", "data.bin",
       [&] {
         const ProgressCallback onProgress(&MoveOnProgress);
         return OperationCode(OpenAndRun(archive, PK_EXTRACT, nullptr, (target / "data.bin").string()));
       }},
      {"r: recovering into the folder", "data.bin.recovered",
       [&] {
         const auto recover = reinterpret_cast<RecoverFn>(::dlsym(Library().module, "RecoverArchiveW"));
         std::u16string archiveName = Utf16(archive.string()), folder = Utf16(target.string());
         tRecoverInfo info{};
         return recover(archiveName.data(), folder.data(), nullptr, &MoveOnRecoverProgress, nullptr, &info);
       }},
  };
  fs::create_directories(source.parent_path());
  WriteFile(source, data);
  ASSERT_EQ(Pack(archive, source.parent_path(), "data.bin"), E_SUCCESS);
  for (const Row& row : rows) {
    fs::create_directories(target);
    fs::create_directories(elsewhere);
    WriteFile(target / "bystander.txt", Bytes{'b'});
    gMoveFolder = [&] {
      fs::rename(target, moved);
      fs::create_directory_symlink(elsewhere, target);
    };
    const int result = row.run();
    EXPECT_FALSE(gMoveFolder) << row.what << ": the folder was never moved";
    EXPECT_TRUE(DirectoryNames(elsewhere).empty()) << row.what << ": nothing reaches the link's target";
    if (result == E_SUCCESS) {
      EXPECT_EQ(DirectoryNames(moved), (std::set<std::string>{"bystander.txt", row.finalName})) << row.what;
      const fs::path made = moved / row.finalName;
      if (made.extension() == ".jov") {
        EXPECT_EQ(OpenAndRun(made, PK_TEST), Passed(E_SUCCESS)) << row.what << ": the archive is whole";
      } else {
        EXPECT_EQ(ReadFileBytes(made), data) << row.what << ": the file is whole";
      }
    } else {
      EXPECT_EQ(DirectoryNames(moved), std::set<std::string>{"bystander.txt"})
          << row.what << ": a failure (" << result << ") leaves nothing behind";
    }
    fs::remove(target);
    fs::remove_all(moved);
    fs::remove_all(elsewhere);
  }
}

}  // namespace
}  // namespace jov::test
