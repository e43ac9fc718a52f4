/*
 * Tests the folder holds: which uses of one folder refuse each other, that a hold ends when the
 * value holding it is destroyed, that a record write is refused in a held folder while a claim
 * waits for a record write to end, and that starts of one game run one at a time.
 */
#include "client/folder_hold.hpp"

#include <future>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace qlm::client {
namespace {

using namespace std::chrono_literals;

// Only two Play holds share a folder; in every other pair the error names the use already held.
// For example, Job held and Play wanted fails with Job.
TEST(FolderHold, WhatExcludesWhat) {
  struct Case {
    FolderUse held, wanted;
    std::optional<FolderUse> refused_by;
  };
  const Case cases[] = {
      {FolderUse::Uninstall, FolderUse::Job, FolderUse::Uninstall},
      {FolderUse::Uninstall, FolderUse::Play, FolderUse::Uninstall},
      {FolderUse::Uninstall, FolderUse::Uninstall, FolderUse::Uninstall},
      {FolderUse::Job, FolderUse::Uninstall, FolderUse::Job},
      {FolderUse::Job, FolderUse::Play, FolderUse::Job},
      {FolderUse::Play, FolderUse::Uninstall, FolderUse::Play},
      {FolderUse::Play, FolderUse::Job, FolderUse::Play},
      {FolderUse::Play, FolderUse::Play, std::nullopt},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    // A fresh table per case, so an earlier case's hold cannot refuse this one.
    FolderHolds holds;
    auto first = hold_folder(holds, dir / "game", c.held);
    ASSERT_TRUE(first);
    // Another spelling of the same folder is the same folder.
    auto second = hold_folder(holds, dir.path() / "x" / ".." / "game" / "", c.wanted);
    if (c.refused_by) {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error(), *c.refused_by);
    } else {
      EXPECT_TRUE(second);
    }
    // Refusals are per folder: any use is granted in a different folder.
    EXPECT_TRUE(hold_folder(holds, dir / "other", c.wanted)) << "another folder is free";
  }
}

TEST(FolderHold, ReleasedWithItsHolderAndRecordWritesStayOutOfHeldFolders) {
  test::TempDir dir;
  FolderHolds holds;
  {
    auto job = hold_folder(holds, dir / "game", FolderUse::Job);
    ASSERT_TRUE(job);
    // A record write is refused in the folder a Job holds but allowed in any other.
    EXPECT_FALSE(hold_for_record(holds, dir / "game"));
    EXPECT_TRUE(hold_for_record(holds, dir / "else"));
  }
  // The Job hold ended with its scope, so Uninstall is granted; once that temporary hold is
  // destroyed too, the table is left empty.
  EXPECT_TRUE(hold_folder(holds, dir / "game", FolderUse::Uninstall));
  EXPECT_TRUE(holds.folders.empty());
}

TEST(FolderHold, AClaimWaitsOutARecordWrite) {
  test::TempDir dir;
  FolderHolds holds;
  auto record = hold_for_record(holds, dir / "game");
  ASSERT_TRUE(record);
  auto job = std::async(std::launch::async, [&] { return hold_folder(holds, dir / "game", FolderUse::Job).has_value(); });
  // The claim blocks instead of failing: after 100 ms it has not returned, and it gets its hold
  // only once the record hold is reset.
  EXPECT_EQ(job.wait_for(100ms), std::future_status::timeout);
  record.reset();
  EXPECT_TRUE(job.get());
}

TEST(GameStart, OneAtATimePerGame) {
  FolderHolds holds;
  auto first = std::make_unique<GameStart>(holds, "quillmar");
  GameStart other(holds, "racing");  // another game does not wait
  // A second start of the same game blocks until the first GameStart is destroyed, while the start
  // of another game did not block.
  auto second = std::async(std::launch::async, [&] { GameStart s(holds, "quillmar"); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  first.reset();
  second.get();
}

}  // namespace
}  // namespace qlm::client
