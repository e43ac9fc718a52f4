/*
 * Checks how the client keeps its settings document. load_settings lays a stored JSON object over
 * default_settings and falls back to the defaults for anything else. save_settings writes
 * two-space JSON and leaves no settings.tmp behind, and settings_view and install_folder fill in
 * default install folders without changing the stored document. Tests change app->settings.value
 * only while holding app->settings.mutex, then save or load and compare the file with the
 * in-memory document or the defaults. Fault hooks, a small disk, links and oversized documents
 * check that a failed or refused save leaves both the old file and memory as they were.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/settings.hpp"
#include "platform/fs.hpp"
#include "tests/client/client_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/small_disk.hpp"

namespace qlm::test {
namespace {

using shell::Json;
namespace fs = std::filesystem;

// Collects top-level keys in iteration order, so the tests check where each key sits and not only
// which keys exist.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> k;
  for (auto& [key, value] : j.items()) k.push_back(key);
  return k;
}

// Key order the default document is expected to have; stored extras are expected to follow these.
const std::vector<std::string> kDefaultKeys{"folders", "released", "auto_update", "limit_kb", "autostart"};

class Settings : public ClientFixture {
 protected:
  // The path load_settings(dir / "settings") reads, under the fixture's temporary dir.
  fs::path file() { return dir / "settings" / "settings.json"; }
};

// A stored value takes its default's place in the order, an unknown key such as theme is appended
// after the defaults, and defaults the file does not mention (auto_update) keep their values.
TEST_F(Settings, StoredKeysMergeOverTheDefaultsInTheirPlaces) {
  write_file(file(), R"({"limit_kb": 500, "theme": "dark", "folders": {"racing": "/games/r"}})");
  Json s = client::load_settings(dir / "settings");
  EXPECT_EQ(keys(s), (std::vector<std::string>{"folders", "released", "auto_update", "limit_kb", "autostart",
                                               "theme"}));
  EXPECT_EQ(s["folders"], (Json{{"racing", "/games/r"}}));
  EXPECT_EQ(s["limit_kb"], 500);
  EXPECT_EQ(s["auto_update"], true);

  // A second load from a file holding one default key gives exactly the default keys, so nothing
  // from the earlier load carries over.
  write_file(file(), R"({"autostart": true})");
  s = client::load_settings(dir / "settings");
  EXPECT_EQ(keys(s), kDefaultKeys);
  EXPECT_EQ(s["autostart"], true);
}

TEST_F(Settings, AnythingButAStoredObjectGivesTheDefaults) {
  EXPECT_EQ(client::load_settings(dir / "settings"), client::default_settings()) << "no file";
  // Each text must give the defaults: bytes before an otherwise valid object, an array, a string,
  // a truncated object, an empty file and 100000 nested openers.
  for (std::string text :
       {std::string("\xEF\xBB\xBF{\"autostart\": true}"), std::string("[1, 2]"), std::string("\"text\""),
        std::string("{\"folders\": "), std::string(), std::string(100000, '[')}) {
    write_file(file(), text);
    // substr keeps the failure message short for the 100000-character case.
    EXPECT_EQ(client::load_settings(dir / "settings"), client::default_settings()) << text.substr(0, 20);
  }
}

// Expected output: default keys first in their fixed order, unknown keys kept after them,
// two-space indent, and no newline after the closing brace.
TEST_F(Settings, TheFileIsTwoSpaceJsonWithoutATrailingNewlineAndKeepsUnknownKeys) {
  {
    std::lock_guard l(app->settings.mutex);
    app->settings.value["theme"] = {{"accent", "amber"}};
    app->settings.value["folders"]["racing"] = "/games/Quillmar Racing";
  }
  client::save_settings(*app);
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"folders\": {\n"
            "    \"racing\": \"/games/Quillmar Racing\"\n"
            "  },\n"
            "  \"released\": {},\n"
            "  \"auto_update\": true,\n"
            "  \"limit_kb\": 0,\n"
            "  \"autostart\": false,\n"
            "  \"theme\": {\n"
            "    \"accent\": \"amber\"\n"
            "  }\n"
            "}");
  EXPECT_FALSE(fs::exists(dir / "settings" / "settings.tmp"));
  // The written file reads back as the same document the app holds in memory.
  EXPECT_EQ(client::load_settings(dir / "settings"), settings());
}

TEST_F(Settings, AFailedWriteLeavesTheOldFile) {
  client::save_settings(*app);
  const std::string before = read_file(file());
  {
    std::lock_guard l(app->settings.mutex);
    app->settings.value["limit_kb"] = 9;
  }
  {
    // Only write operations fail, with no_space_on_device; every other operation succeeds. The
    // hook lasts until the end of this block.
    platform::testing::ScopedFaultHook fail([](platform::testing::Op op, const fs::path&, const fs::path&) {
      return op == platform::testing::Op::write ? std::make_error_code(std::errc::no_space_on_device)
                                                : std::error_code();
    });
    client::save_settings(*app);
  }
  // The failed save must leave the earlier file byte for byte.
  EXPECT_EQ(read_file(file()), before);
  client::save_settings(*app);
  // With the hook gone the same unchanged value is saved, so a failed save must not count as done.
  EXPECT_EQ(client::load_settings(dir / "settings")["limit_kb"], 9) << "the next save tries again";
}

TEST_F(Settings, TwoThreadsSavingLeaveAWholeFileHoldingTheLastSave) {
  // Each thread changes the document and saves it; the document is big enough that writes take a while.
  {
    std::lock_guard l(app->settings.mutex);
    // 2000 released entries make each save large enough that two saves can overlap.
    for (int i = 0; i < 2000; ++i) app->settings.value["released"]["game-" + std::to_string(i)] = true;
  }
  std::atomic<bool> broken{false};
  // Each thread saves 250 times. The pad length is i * 7919 % 20000, so i = 3 gives 23757 % 20000
  // = 3757 characters and successive documents differ in size.
  auto saver = [&](const char* key) {
    for (int i = 0; i < 250; ++i) {
      {
        std::lock_guard l(app->settings.mutex);
        app->settings.value[key] = i;
        // Documents of different lengths: a mix of two of them is no JSON at all.
        app->settings.value["pad"] = std::string(static_cast<std::size_t>(i * 7919 % 20000), 'x');
      }
      client::save_settings(*app);
      // With exceptions off, unreadable or interleaved text parses to a non-object, which fails
      // the check below.
      Json on_disk = Json::parse(read_file(file()), nullptr, false);
      // broken is atomic because both threads may set it.
      if (!on_disk.is_object() || on_disk["released"].size() != 2000) broken = true;
    }
  };
  std::thread a(saver, "a"), b(saver, "b");
  a.join();
  b.join();
  EXPECT_FALSE(broken) << "a reader saw a half-written or mixed settings.json";
  Json on_disk = Json::parse(read_file(file()), nullptr, false);
  // After both joins, the file must equal whatever the in-memory document ended as.
  EXPECT_EQ(on_disk, settings()) << "the last save is the one that stays";
}

TEST_F(Settings, TheViewFillsDefaultFoldersButTheFileKeepsOnlyChosenOnes) {
  {
    std::lock_guard l(app->settings.mutex);
    // racing holds a number, quillmar a path and mystery a product key with no default.
    app->settings.value["folders"] = {{"racing", 5}, {"quillmar", "/games/q"}, {"mystery", "/x"}};
  }
  Json view = client::settings_view(*app);
  // The view swaps the non-string racing value for its default path, keeps unknown keys, and adds
  // casinos at its default.
  EXPECT_EQ(view["folders"], (Json{{"racing", (dir / "local" / "Programs" / "Quillmar Racing").string()},
                                   {"quillmar", "/games/q"},
                                   {"mystery", "/x"},
                                   {"casinos", (dir / "local" / "Programs" / "Quillmar Casinos").string()}}));
  EXPECT_EQ(settings()["folders"]["racing"], 5) << "the stored document is not changed";
  auto racing = client::find_product("racing").value();
  // install_folder also passes over the non-string entry and gives the default path.
  EXPECT_EQ(client::install_folder(*app, *racing), (dir / "local" / "Programs" / "Quillmar Racing").string());
}

TEST_F(Settings, HandEditedFoldersOrReleasedThatAreNoObjectsReadAsAbsent) {
  // Each odd value is put into both folders and released.
  for (Json odd : {Json("text"), Json(5), Json::array({"/games/q"}), Json(nullptr)}) {
    {
      std::lock_guard l(app->settings.mutex);
      app->settings.value["folders"] = odd;
      app->settings.value["released"] = odd;
    }
    auto quillmar = client::find_product("quillmar").value();
    EXPECT_EQ(client::install_folder(*app, *quillmar), client::default_install_folder(*quillmar));
    Json view = client::settings_view(*app);
    // With no usable stored folders, the view holds only the default entries.
    EXPECT_EQ(view["folders"].size(), 3u) << odd.dump();
    client::set_install_folder(*app, "racing", "/games/r");
    // Setting one folder replaces the odd value with a fresh object holding just that entry.
    EXPECT_EQ(settings()["folders"], (Json{{"racing", "/games/r"}})) << odd.dump();
  }
}

// A settings file the next start cannot use is kept aside before the defaults are saved over it, so the
// player's folders can still be recovered from it; the newest such file is the one kept.
TEST_F(Settings, AnUnusableFileIsKeptAsideBeforeTheDefaultsReplaceIt) {
  const fs::path bad = dir / "settings" / "settings.json.bad";
  // Unusable texts are bytes before an object, a truncated object, an array, and a valid {} after
  // 16 << 20 = 16777216 spaces, which is too big to load.
  for (std::string text : {std::string("\xEF\xBB\xBF{\"folders\": {\"racing\": \"/games/r\"}}"),
                           std::string("{\"folders\": {\"racing\": \"/gam"), std::string("[1, 2]"),
                           std::string(16 << 20, ' ') + "{}"}) {
    write_file(file(), text);
    Json loaded = client::load_settings(dir / "settings");
    EXPECT_EQ(loaded, client::default_settings());
    {
      std::lock_guard l(app->settings.mutex);
      // The defaults loaded from a bad file go into memory, so the next save writes the defaults
      // over it.
      app->settings.value = loaded;
    }
    client::save_settings(*app);
    // Each round rewrites the .bad copy with the exact bytes of the file just replaced.
    EXPECT_EQ(read_file(bad), text) << text.substr(0, 20);
    EXPECT_EQ(Json::parse(read_file(file())), client::default_settings());
  }
  // With both files gone, a load that finds no file must not create a .bad copy.
  fs::remove(file());
  fs::remove(bad);
  EXPECT_EQ(client::load_settings(dir / "settings"), client::default_settings());
  EXPECT_FALSE(fs::exists(bad)) << "a missing file is nothing to keep";
}

// A player who keeps the settings elsewhere links settings.json there: saves go through the link.
TEST_F(Settings, ASaveThroughALinkReplacesItsTargetAndKeepsTheLink) {
  const fs::path target = dir / "dotfiles" / "quillmar.json";
  struct Case {
    const char* what;
    fs::path link_to;
  };
  // The relative target is resolved from the settings dir; the third case points at current.json,
  // itself a link to quillmar.json.
  const Case cases[] = {
      {"absolute", target},
      {"relative", fs::path("..") / "dotfiles" / "quillmar.json"},
      {"a link to a link", dir / "dotfiles" / "current.json"},
  };
  fs::create_directories(dir / "settings");
  fs::create_directories(dir / "dotfiles");
  // Relative to dotfiles, so current.json names quillmar.json next to it.
  fs::create_symlink("quillmar.json", dir / "dotfiles" / "current.json");
  int limit = 0;
  for (const auto& c : cases) {
    write_file(target, R"({"limit_kb": 1})");
    // Each case starts from a fresh link and a target holding limit_kb 1.
    fs::remove(file());
    fs::create_symlink(c.link_to, file());
    EXPECT_EQ(client::load_settings(dir / "settings")["limit_kb"], 1) << c.what;
    {
      std::lock_guard l(app->settings.mutex);
      // limit climbs 1, 2, 3 across the cases.
      app->settings.value["limit_kb"] = ++limit;
    }
    client::save_settings(*app);
    // After the save the link must still be a link with the same text, and only its final target
    // gets the new content.
    ASSERT_TRUE(fs::is_symlink(file())) << c.what;
    EXPECT_EQ(fs::read_symlink(file()), c.link_to) << c.what;
    EXPECT_EQ(Json::parse(read_file(target))["limit_kb"], limit) << c.what;
    EXPECT_TRUE(fs::is_symlink(dir / "dotfiles" / "current.json")) << c.what;
    // No temporary file may be left in either the target's directory or the settings directory.
    EXPECT_FALSE(fs::exists(dir / "dotfiles" / "quillmar.tmp")) << c.what;
    EXPECT_FALSE(fs::exists(dir / "settings" / "settings.tmp")) << c.what;
  }
}

// A document the next start could not read back is not written: the last file that can be read stays.
TEST_F(Settings, ADocumentTooBigToReadBackIsNotSaved) {
  client::save_settings(*app);
  const std::string before = read_file(file());
  {
    std::lock_guard l(app->settings.mutex);
    // 16 << 20 characters of padding makes the document at least as large as the unusable 16 MiB
    // file above.
    app->settings.value["pad"] = std::string(16 << 20, 'x');
  }
  client::save_settings(*app);
  EXPECT_EQ(read_file(file()), before);
}

// A choice the next start would not see is refused: on a full or a read-only settings disk the change
// is taken nowhere, not in memory, the file, the login entry or the running job.
TEST_F(Settings, AChoiceThatCannotBeSavedIsRefusedAndChangesNothing) {
  // A 64 << 10 = 65536-byte disk mounted over the settings dir.
  SmallDisk disk(dir / "settings", 64 << 10);
  QLM_NEED_SMALL_DISK(disk);
  client::set_install_folder(*app, "racing", "/games/old");
  client::save_settings(*app);
  const Json before = settings();
  const std::string on_disk = read_file(file());
  // A running job with limit 777 shows whether a refused limit_kb change reaches the job.
  auto job = core::new_job_control();
  job->set_limit(777);
  {
    std::lock_guard l(app->job_slot.mutex);
    app->job_slot.value = job;
  }
  struct Step {
    const char* disk;
    std::string error;
  };
  for (const Step& step :
       {Step{"full", "No space left on device"}, Step{"read-only", "Read-only file system"}}) {
    if (step.disk == std::string("full"))
      disk.fill();
    else
      ASSERT_TRUE(disk.make_read_only());
    // The refusal quotes the OS error text for each disk state.
    const std::string refusal = "Couldn't save the settings (" + step.error + "), so nothing was changed.";
    EXPECT_EQ(refused("set_folder", {{"productId", "racing"}, {"dir", "/games/new"}}), client_error(refusal))
        << step.disk;
    EXPECT_EQ(
        refused("settings_set", {{"patch", {{"autostart", true}, {"auto_update", false}, {"limit_kb", 9}}}}),
        client_error(refusal))
        << step.disk;
    // Memory, file, job limit and login entry must all be as before the refused commands.
    EXPECT_EQ(settings(), before) << step.disk;
    EXPECT_EQ(read_file(file()), on_disk) << step.disk;
    EXPECT_EQ(job->limit.load(), 777u) << step.disk;
    EXPECT_FALSE(host.autostart) << step.disk << ": the login entry is put back";
  }
}

// The default folder is LOCALAPPDATA/Programs, then HOME/.local/share/Programs with XDG_DATA_HOME
// unset, and with neither set a folder relative to the working directory.
TEST(DefaultFolders, FollowTheLocalDataFolder) {
  auto racing = client::find_product("racing").value();
  {
    ScopedEnv local("LOCALAPPDATA", "/data/local");
    EXPECT_EQ(client::default_install_folder(*racing), "/data/local/Programs/Quillmar Racing");
  }
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  {
    ScopedEnv home("HOME", "/home/p");
    EXPECT_EQ(client::default_install_folder(*racing), "/home/p/.local/share/Programs/Quillmar Racing");
  }
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(client::default_install_folder(*racing), "./Quillmar Racing");
}

// Kilobytes times 1024, for example 500 * 1024 = 512000, and 0 stays 0.
TEST(RateLimit, KilobytesBecomeBytesAndHugeValuesNoLimitAtAll) {
  EXPECT_EQ(client::limit_from_kb(0), 0u);
  EXPECT_EQ(client::limit_from_kb(500), 512000u);
  EXPECT_EQ(client::limit_from_kb((1ull << 54) - 1), ((1ull << 54) - 1) * 1024);
  // 2^54 * 1024 = 2^64 does not fit in 64 bits, so it and anything larger give UINT64_MAX.
  EXPECT_EQ(client::limit_from_kb(1ull << 54), UINT64_MAX);
  EXPECT_EQ(client::limit_from_kb(UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace qlm::test
