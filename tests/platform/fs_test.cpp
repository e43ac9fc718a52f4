/*
 * Tests the platform file layer: replacing a file through a temporary, creation that refuses
 * existing names and links, size-capped reads that refuse non-regular files, and removal of empty
 * folders only. It also covers free-space queries, detection of a running program, and turning
 * path bytes into text. FsFaults makes chosen create, write, flush or rename calls fail, and
 * ScopedFreeSpace answers in place of the volume; each acts while the object lives. `slurp` and
 * `put` read and write whole files through plain iostreams, so the checks do not rest on the code
 * under test.
 */
#include "platform/fs.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/fifo.hpp"
#include "tests/support/fs_faults.hpp"
#include "tests/support/running_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::platform {
namespace {

using test::FsFaults;
using Op = testing::Op;

// Reads the whole file as raw bytes through iostreams, independently of read_file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates or overwrites the file with exactly these bytes; the temporary stream closes at the end
// of the statement.
void put(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The returned error code is false on success. With no temporary given, the leftover checked for
// is the target name plus `.tmp`.
TEST(WriteFileAtomic, ReplacesTheFileAndLeavesNoTemporary) {
  test::TempDir dir;
  put(dir / "a.json", "old");
  ASSERT_FALSE(write_file_atomic(dir / "a.json", "new"));
  EXPECT_EQ(slurp(dir / "a.json"), "new");
  EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
}

// fail_nth(op, 1) fails the first call of that step, so each pass breaks the write at a different
// point. Every pass must report io_error, keep the old contents, and leave no file at the
// explicitly named temporary.
TEST(WriteFileAtomic, AnyFailingStepKeepsTheOldFileAndRemovesTheTemporary) {
  for (Op op : {Op::create, Op::write, Op::flush, Op::rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    test::TempDir dir;
    put(dir / "settings.json", "old");
    FsFaults faults;
    faults.fail_nth(op, 1);
    auto ec = write_file_atomic(dir / "settings.json", "new", dir / "settings.tmp");
    EXPECT_EQ(ec, std::errc::io_error);
    EXPECT_EQ(slurp(dir / "settings.json"), "old");
    EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
  }
}

// A symbolic link placed at the temporary name must not be written through: its target keeps its
// bytes and the link is gone afterwards. File::create on a path whose last part is a link is
// refused with too_many_symbolic_link_levels.
TEST(WriteFileAtomic, NeverWritesThroughALinkAtTheTemporaryName) {
  test::TempDir dir;
  put(dir / "victim", "someone else's");
  fs::create_symlink(dir / "victim", dir / "a.json.tmp");
  ASSERT_FALSE(write_file_atomic(dir / "a.json", "new"));
  EXPECT_EQ(slurp(dir / "victim"), "someone else's");
  EXPECT_EQ(slurp(dir / "a.json"), "new");
  EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
  fs::create_symlink(dir / "victim", dir / "link");
  auto through_link = File::create(dir / "link");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(slurp(dir / "victim"), "someone else's");
}

// Whatever is at the name, a file, a hard link to someone else's file or a symbolic link, stays as it was.
TEST(FileCreateNew, RefusesAnythingAlreadyAtTheName) {
  test::TempDir dir;
  put(dir / "victim", "someone else's");
  put(dir / "file", "ours");
  fs::create_hard_link(dir / "victim", dir / "hard");
  fs::create_symlink(dir / "victim", dir / "soft");
  // A hard link is just another name for the same file, so only refusing every existing name keeps
  // that file unchanged. The symbolic link is refused for the same reason.
  for (const char* name : {"file", "hard", "soft"}) {
    SCOPED_TRACE(name);
    auto created = File::create_new(dir / name);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), std::errc::file_exists);
  }
  EXPECT_EQ(slurp(dir / "victim"), "someone else's");
  EXPECT_EQ(slurp(dir / "file"), "ours");
  // With the name free, create_new gives a writable File. write_all and close return error codes
  // that are false on success.
  auto fresh = File::create_new(dir / "fresh");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->write_all("new"));
  EXPECT_FALSE(fresh->close());
  EXPECT_EQ(slurp(dir / "fresh"), "new");
}

// The rules add up. fail_nth(rename, 2) fails only the second rename, and fail_matching fails any
// rename matching `/c.moved`. So a succeeds, b (second) and c (third, matching) fail, and b's
// retry, the fourth, succeeds. count includes the failed attempts, giving 4.
TEST(FsFaults, FailsOnlyTheChosenOperations) {
  test::TempDir dir;
  for (auto name : {"a", "b", "c"}) put(dir / name, name);
  FsFaults faults;
  faults.fail_nth(Op::rename, 2).fail_matching(Op::rename, "/c.moved");
  EXPECT_FALSE(rename_replace(dir / "a", dir / "a.moved"));
  EXPECT_EQ(rename_replace(dir / "b", dir / "b.moved"), std::errc::io_error);
  EXPECT_EQ(rename_replace(dir / "c", dir / "c.moved"), std::errc::io_error);
  EXPECT_TRUE(fs::exists(dir / "b")) << "a failed rename must not touch the disk";
  EXPECT_FALSE(rename_replace(dir / "b", dir / "b.moved"));
  EXPECT_EQ(faults.count(Op::rename), 4);
}

// The result is an error code that is true when the removal was refused. A file and a folder with
// contents are refused and kept; only the empty folder goes.
TEST(RemoveEmptyFolder, NeverRemovesAFileOrAFullFolder) {
  test::TempDir dir;
  put(dir / "file", "x");
  fs::create_directories(dir / "full/sub");
  fs::create_directory(dir / "empty");
  EXPECT_TRUE(remove_empty_folder(dir / "file"));
  EXPECT_TRUE(remove_empty_folder(dir / "full"));
  EXPECT_FALSE(remove_empty_folder(dir / "empty"));
  EXPECT_TRUE(fs::exists(dir / "file"));
  EXPECT_TRUE(fs::exists(dir / "full/sub"));
  EXPECT_FALSE(fs::exists(dir / "empty"));
}

// A reader of our own files never waits on what is not a regular file, and refuses it.
TEST(ReadFile, RefusesWhatIsNotARegularFile) {
  test::TempDir dir;
  test::make_fifo(dir / "pipe");
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path path;
    std::error_code error;
  } cases[] = {
      {dir / "pipe", not_regular_file()},
      {dir / "folder", std::make_error_code(std::errc::is_a_directory)},
      {"/dev/zero", not_regular_file()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = test::read_without_blocking(dir / "pipe", [&] { return read_file(c.path, 100); });
    ASSERT_TRUE(read) << "the read waited for a writer";
    ASSERT_FALSE(*read);
    EXPECT_EQ(read->error(), c.error);
    auto opened = test::read_without_blocking(dir / "pipe", [&] { return File::open_read(c.path); });
    ASSERT_TRUE(opened) << "the open waited for a writer";
    EXPECT_FALSE(*opened);
  }
  // not_regular_file is a distinct error code, and its message is part of what callers show.
  EXPECT_EQ(not_regular_file().message(), "not a regular file");
}

// The cap is inclusive. A five-byte file reads whole with a cap of 5 and is refused with
// file_too_large at a cap of 4.
TEST(ReadFile, RefusesAFileOverTheCap) {
  test::TempDir dir;
  put(dir / "f", "12345");
  EXPECT_EQ(read_file(dir / "f", 5).value_or(""), "12345");
  auto over = read_file(dir / "f", 4);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), std::errc::file_too_large);
}

// A path not yet made is answered for its nearest existing folder, here the temporary folder. Both
// answers then come from one volume and differ only by writes in between; the allowed gap is 1 <<
// 30 bytes, 1 GiB.
TEST(VolumeFreeSpace, AsksTheNearestExistingFolder) {
  test::TempDir dir;
  auto here = volume_free_space(dir.path());
  auto missing = volume_free_space(dir / "not/yet/made");
  ASSERT_TRUE(here);
  ASSERT_TRUE(missing);
  EXPECT_GT(*here, 0u);
  // Other engineers write to this disk too: only the order of magnitude can be compared.
  EXPECT_LT(*here > *missing ? *here - *missing : *missing - *here, 1ull << 30);
}

// While ScopedFreeSpace lives, its function answers every query. A value replaces the volume's
// figure and an error is passed on as the result.
TEST(VolumeFreeSpace, TestsCanAnswerInPlaceOfTheVolume) {
  testing::ScopedFreeSpace space(
      [](const fs::path& p) -> std::optional<qlm::expected<std::uint64_t, std::error_code>> {
        if (p.filename() == "broken") return qlm::unexpected(std::make_error_code(std::errc::io_error));
        return 1234;
      });
  EXPECT_EQ(volume_free_space("/some/where").value_or(0), 1234u);
  EXPECT_FALSE(volume_free_space("/some/broken"));
}

// RunningProgram keeps the file executing, and the equal sizes show program_in_use left its
// contents alone. After it ends, a missing name, a folder and a FIFO named like a program all
// count as not in use.
TEST(ProgramInUse, OnlyAnExecutingProgramCountsAsRunning) {
  test::TempDir dir;
  const fs::path program = dir / "Game.exe";
  {
    test::RunningProgram running(program);
    struct stat before {};
    ASSERT_EQ(::stat(program.c_str(), &before), 0);
    EXPECT_TRUE(program_in_use(program));
    struct stat after {};
    ASSERT_EQ(::stat(program.c_str(), &after), 0);
    EXPECT_EQ(before.st_size, after.st_size) << "the test must not empty the program";
  }
  EXPECT_FALSE(program_in_use(program)) << "after the program ended";
  EXPECT_FALSE(program_in_use(dir / "missing.exe"));
  fs::create_directory(dir / "Folder.exe");
  EXPECT_FALSE(program_in_use(dir / "Folder.exe"));
  EXPECT_FALSE(fs::exists(dir / "missing.exe")) << "the test must not create the file";
  // A FIFO with no reader: a plain open of it in either direction would wait for the other end.
  ASSERT_EQ(::mkfifo((dir / "Pipe.exe").c_str(), 0644), 0);
  EXPECT_FALSE(program_in_use(dir / "Pipe.exe")) << "a pipe without a reader must not block";
}

// Valid UTF-8 passes unchanged. A byte that can never start or continue a valid sequence gets its
// own U+FFFD, while a valid start that is cut short gets one U+FFFD for the whole part.
TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated: one for the whole part
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(path_text(fs::path(c.in)), c.out) << c.in;
}

}  // namespace
}  // namespace qlm::platform
