/*
 * Drives client startup through setup_app. Startup loads the settings file or writes the defaults,
 * with the write done off the main thread, so tests call host.wait_idle before reading it. It
 * adopts a game folder named by an --adopt argument or the launcher's Adopt registry value, and
 * detects games outside their default folders. A settings file that cannot be read is remembered
 * so that later saves are refused. The fixture clears the loaded settings and settings dir so each
 * setup_app call begins with nothing loaded. Later tests reach the second-instance callback and
 * window closing through the same host.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "client/setup.hpp"
#include "core/existing_installs.hpp"
#include "core/game_folder.hpp"
#include "core/registry.hpp"
#include "platform/fs.hpp"
#include "tests/client/client_fixture.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/files.hpp"

namespace qlm::test {
namespace {

using shell::Json;
namespace fs = std::filesystem;

class Setup : public ClientFixture {
 protected:
  // Null settings and an empty settings dir leave setup_app to load everything itself.
  Setup() {
    app->settings.value = nullptr;
    app->settings_dir.value.clear();
  }
  // A folder holding a game's program, as an installer leaves it.
  fs::path game_folder(const std::string& name, const std::string& program) {
    write_file(dir / name / program, "program");
    return dir / name;
  }
  fs::path file() { return dir / "settings" / "settings.json"; }
  std::optional<std::string> adopt_value() {
    // nullopt once the value has been taken and removed.
    return core::registry_read_user_string(core::launcher_registry_key, "Adopt");
  }
  std::optional<std::string> notice() {
    std::lock_guard l(app->notice.mutex);
    return app->notice.value;
  }
  std::string found(const std::string& name, const fs::path& folder) {
    return "Found " + name + " in " + folder.string() + ". Files that already match aren't downloaded again.";
  }
};

TEST_F(Setup, AFirstStartWritesTheDefaults) {
  client::setup_app(host, {"QuillmarClient"});
  host.wait_idle();  // the file is written off the main thread
  EXPECT_EQ(settings(), client::default_settings());
  EXPECT_EQ(Json::parse(read_file(file())), client::default_settings());
  EXPECT_EQ(app->settings_dir.value, dir / "settings");
  // A plain start sets no notice.
  EXPECT_FALSE(notice());
}

// Comparing inodes tells a file left in place from one replaced by an identical copy.
TEST_F(Setup, AStartThatChangesNothingLeavesTheFileAlone) {
  client::setup_app(host, {"QuillmarClient"});
  host.wait_idle();
  const std::string written = read_file(file());
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);

  client::setup_app(host, {"QuillmarClient"});
  host.wait_idle();
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
  EXPECT_EQ(read_file(file()), written);

  // A hand-edited file is written again in the program's own form.
  write_file(file(), R"({"auto_update": false})");
  client::setup_app(host, {"QuillmarClient"});
  host.wait_idle();
  EXPECT_EQ(Json::parse(read_file(file()))["auto_update"], false);
  // settings_text gives the exact bytes a save writes, so the file must match the program's own
  // form.
  EXPECT_EQ(read_file(file()), client::settings_text(settings()));
}

// A settings file that cannot be read says nothing about what it holds: it stays where it is, nothing is
// saved over it this run (a choice that needs a save is refused), and the output says why.
TEST_F(Setup, ASettingsFileThatCannotBeReadIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  const Case cases[] = {
      {"a folder", [&] { write_file(file() / "kept", "mine"); }, "Is a directory"},
      {"a named pipe", [&] { make_fifo(file()); }, platform::not_regular_file().message()},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty settings dir.
    fs::remove_all(dir / "settings");
    c.make();
    // Kept to check afterwards that nothing replaced the entry.
    const auto type = fs::symlink_status(file()).type();
    ::testing::internal::CaptureStderr();
    client::setup_app(host, {"QuillmarClient"});
    host.wait_idle();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The startup reason, which the refusal message below also quotes.
    const std::string why = file().string() + " could not be read when the launcher started: " + c.error;
    EXPECT_NE(said.find(why), std::string::npos) << c.what << ": " << said;
    EXPECT_EQ(settings(), client::default_settings()) << c.what;
    EXPECT_EQ(refused("set_folder", {{"productId", "racing"}, {"dir", "/games/r"}}),
              client_error("Couldn't save the settings (" + why + "), so nothing was changed."))
        << c.what;
    // A direct save must write nothing either: no replaced entry and no .bad copy.
    client::save_settings(*app);
    EXPECT_EQ(fs::symlink_status(file()).type(), type) << c.what << ": still in its place";
    EXPECT_FALSE(fs::exists(dir / "settings" / "settings.json.bad")) << c.what;
    {
      // Cleared so the next case starts with no unreadable state left over.
      std::lock_guard l(app->settings_unreadable.mutex);
      app->settings_unreadable.value.reset();
    }
  }
}

TEST_F(Setup, AdoptsTheFolderAfterTheFirstAdoptArgument) {
  fs::path main_game = game_folder("q", "Quillmar.exe");
  fs::path racing = game_folder("r", "QuillmarRacing.exe");
  core::registry_write_user_string(core::launcher_registry_key, "Adopt", racing.string());
  // Only the folder after the first --adopt is taken; with an argument given, the registry value
  // is left untouched.
  client::setup_app(host, {"QuillmarClient", "--adopt", main_game.string(), "--adopt", racing.string()});
  host.wait_idle();
  EXPECT_EQ(settings()["folders"], (Json{{"quillmar", main_game.string()}}));
  EXPECT_EQ(Json::parse(read_file(file()))["folders"], settings()["folders"]);
  EXPECT_EQ(notice(), found("Quillmar", main_game));
  EXPECT_EQ(adopt_value(), racing.string()) << "the registry value is left for a later start";
}

TEST_F(Setup, TheRegistryValueIsTakenOnce) {
  fs::path racing = game_folder("r", "QuillmarRacing.exe");
  core::registry_write_user_string(core::launcher_registry_key, "Adopt", racing.string());
  // No wait_idle here because only memory and the registry are checked.
  client::setup_app(host, {"QuillmarClient", "--adopt"});  // the flag last: the registry names the folder
  EXPECT_EQ(settings()["folders"]["racing"], racing.string());
  EXPECT_EQ(notice(), found("Quillmar Racing", racing));
  EXPECT_FALSE(adopt_value());

  app->notice.value.reset();
  // A second start, with the value already removed, finds nothing to adopt.
  client::adopt_and_detect(*app, {"QuillmarClient"});
  EXPECT_FALSE(notice()) << "a second start finds the value gone";
}

TEST_F(Setup, AFolderThatCannotBeAdoptedBecomesTheNotice) {
  game_folder("q", "Quillmar.exe");
  // A relative path is refused, then a folder with no game program, and folders stays an empty
  // object.
  client::setup_app(host, {"QuillmarClient", "--adopt", "q"});
  EXPECT_EQ(notice(), "q isn't a full folder path.");
  client::adopt_and_detect(*app, {"QuillmarClient", "--adopt", (dir / "settings").string()});
  EXPECT_EQ(notice(), "No Quillmar game was found in " + (dir / "settings").string() + ".");
  EXPECT_EQ(settings()["folders"], Json::object());
}

TEST_F(Setup, AFolderAnotherGameUsesIsNotAdopted) {
  fs::path racing = game_folder("r", "QuillmarRacing.exe");
  // quillmar already claims the racing folder in the stored file.
  write_file(file(), Json{{"folders", {{"quillmar", racing.string()}}}}.dump());
  client::setup_app(host, {"QuillmarClient", "--adopt", racing.string()});
  EXPECT_EQ(notice(), "Quillmar already uses this folder. Choose another folder for Quillmar Racing.");
  EXPECT_EQ(settings()["folders"], (Json{{"quillmar", racing.string()}}));
}

TEST_F(Setup, DetectsGamesInstalledElsewhereButTrustsARecordInTheDefaultFolder) {
  // Both games also lie where an older installer put them; only the one without a record at its
  // default folder is taken from there.
  game_folder("local/Quillmar Racing", "QuillmarRacing.exe");
  game_folder("local/Quillmar Casinos", "QuillmarCasinos.exe");
  fs::path casinos_default = dir / "local" / "Programs" / "Quillmar Casinos";
  // The install record at casinos' default folder makes that folder count as installed, so the
  // casinos copy elsewhere is ignored while racing, without a record, is adopted from its other
  // location.
  ASSERT_TRUE(core::write_install_record(
      casinos_default, "casinos",
      core::FileList{"1.0.0", {{"QuillmarCasinos.exe", std::string(64, 'a'), 7, 7}}}));
  client::setup_app(host, {"QuillmarClient"});
  EXPECT_EQ(settings()["folders"], (Json{{"racing", (dir / "local" / "Quillmar Racing").string()}}));
  EXPECT_FALSE(notice());
}

TEST_F(Setup, HandEditedSettingsStartCleanly) {
  // Values that are no objects where objects belong: the start goes on, and an adopt writes a fresh object.
  fs::path racing = game_folder("r", "QuillmarRacing.exe");
  // Each stored file puts non-objects under folders and released.
  for (const char* stored : {R"({"folders": "oops", "released": 5})", R"({"folders": [1], "released": "x"})",
                             R"({"folders": null, "released": [true]})"}) {
    write_file(file(), stored);
    client::setup_app(host, {"QuillmarClient", "--adopt", racing.string()});
    host.wait_idle();
    EXPECT_EQ(settings()["folders"], (Json{{"racing", racing.string()}})) << stored;
    // released is kept as stored, because nothing was written there.
    EXPECT_EQ(settings()["released"], Json::parse(stored)["released"])
        << "kept until something is written there";
    // The view still lists the three default-backed folders.
    EXPECT_EQ(client::settings_view(*app)["folders"].size(), 3u);
  }
}

TEST_F(Setup, ASecondStartWithAdoptAdoptsAndTellsThePage) {
  client::setup_app(host, {"QuillmarClient"});
  // Without --adopt the second start only brings the main window forward and sends no event.
  client::single_instance_callback(host, {"QuillmarClient"}, "/elsewhere");
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(host.fronted, std::vector<std::string>{"main"});

  fs::path racing = game_folder("r", "QuillmarRacing.exe");
  // With --adopt the folder is saved, the page gets settings_changed, and the notice appears once
  // through client_info.
  client::single_instance_callback(host, {"QuillmarClient", "--adopt", racing.string()}, "/elsewhere");
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0], (std::pair<std::string, Json>{"settings_changed", nullptr}));
  EXPECT_EQ(host.fronted, (std::vector<std::string>{"main", "main"}));
  EXPECT_EQ(Json::parse(read_file(file()))["folders"], (Json{{"racing", racing.string()}}));
  EXPECT_EQ(ok("client_info")["note"], found("Quillmar Racing", racing));
  EXPECT_EQ(ok("client_info")["note"], nullptr) << "shown once";
}

TEST_F(Setup, ClosingTheWindowStopsTheRunningJob) {
  // Closing with no job must do nothing.
  client::window_closed(host);  // no job: nothing to do
  auto job = core::new_job_control();
  job->pause();
  app->job_slot.value = job;
  // A paused job gets cancel set and is unpaused so it can act on the stop.
  client::window_closed(host);
  EXPECT_TRUE(job->cancel);
  EXPECT_FALSE(job->paused) << "a paused job must see the stop";
}

}  // namespace
}  // namespace qlm::test
