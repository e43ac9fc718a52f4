/*
 * Checks that unpacking a downloaded zstd file produces exactly the bytes a FileEntry describes.
 * That means the listed size and SHA-256, whether the download holds one frame, several frames
 * back to back, or none for an empty file. Any mismatch or decode failure is reported as damaged
 * with the entry's name. One Unpacker is reused across all cases, so a failure partway through
 * must leave nothing behind for the next call. The second test covers a stop requested before the
 * start and failures while writing the output.
 */
#include "core/unpack.hpp"

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "tests/support/game_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;

TEST(Unpack, DecodesExactlyTheListedFileOrCallsItDamaged) {
  test::TempDir dir;
  std::string content = test::random_bytes(3'000'000, 5);  // several output buffers
  // The content is split at one million bytes into two frames, so decoding has to carry on across
  // a frame boundary.
  std::string frames = test::zstd_frame(content.substr(0, 1'000'000)) + test::zstd_frame(content.substr(1'000'000));
  // The name, digest, unpacked size and download size that the output is judged against.
  FileEntry entry{"data.bin", sha256_hex(content), content.size(), frames.size()};
  std::string longer = test::zstd_frame(content + "x");
  std::string other = content;
  // Same length with one bit changed, so only the SHA-256 check can catch it.
  other[10] ^= 1;

  FileEntry empty{"data.bin", sha256_hex(""), 0, 0};

  struct Case {
    const char* what;
    std::string download;
    FileEntry entry;
    bool ok;
  };
  std::vector<Case> cases = {
      {"two frames back to back", frames, entry, true},
      {"one byte more than listed", longer, entry, false},
      {"one byte short", test::zstd_frame(content.substr(1)), entry, false},
      {"a frame cut off", frames.substr(0, frames.size() - 10), entry, false},
      {"not zstd at all", "this is not a frame", entry, false},
      {"the right length but other bytes", test::zstd_frame(other), entry, false},
      // No frame at all holds no bytes, and nothing is what an empty file is.
      {"an empty download for an empty file", "", empty, true},
      {"an empty frame for an empty file", test::zstd_frame(""), empty, true},
      {"an empty download for a file with content", "", entry, false},
      // One unpacker serves every file: one that failed mid-frame leaves nothing behind for the next.
      {"a frame cut off, again", frames.substr(0, frames.size() - 10), entry, false},
      {"whole after a cut-off one", frames, entry, true},
  };
  // Shared on purpose: the two cases at the end of the table fail a decode partway through and
  // then expect a whole download to succeed.
  Unpacker unpacker;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_whole(dir / "dl", c.download);
    JobControl control;
    auto got = unpacker.unpack_verified(dir / "dl", dir / "out", c.entry, control);
    EXPECT_EQ(bool(got), c.ok);
    if (c.ok) {
      // Empty entries expect an empty output file; all others expect the full content.
      EXPECT_EQ(test::read_whole(dir / "out"), c.entry.size ? content : "");
    } else {
      EXPECT_EQ(got.error(), CoreError::damaged("data.bin"));
    }
  }
}

TEST(Unpack, StopAndWriteFailures) {
  test::TempDir dir;
  std::string content = test::random_bytes(100'000, 1);
  test::write_whole(dir / "dl", test::zstd_frame(content));
  FileEntry entry{"f", sha256_hex(content), content.size(), 0};

  JobControl stopped;
  // Stopping before the call fails with Stopped rather than unpacking anything.
  stopped.stop();
  auto got = unpack_verified(dir / "dl", dir / "out", entry, stopped);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Stopped);

  // A "no space on device" fault on creating, writing or flushing the output each gives an Io
  // error whose text names the staged-file write.
  for (auto op : {platform::testing::Op::create, platform::testing::Op::write, platform::testing::Op::flush}) {
    platform::testing::ScopedFaultHook hook([op](platform::testing::Op o, const fs::path&, const fs::path&) {
      return o == op ? std::make_error_code(std::errc::no_space_on_device) : std::error_code();
    });
    JobControl control;
    got = unpack_verified(dir / "dl", dir / "out", entry, control);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::Io);
    EXPECT_TRUE(got.error().text.starts_with("writing a staged file: ")) << got.error().text;
  }
}

}  // namespace
}  // namespace qlm::core
