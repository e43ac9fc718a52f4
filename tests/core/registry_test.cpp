/*
 * Exercises the per-user registry helpers and the install lookups built on them, inside a
 * RegistrySandbox and temporary folder held by the fixture for each test. Tests store values with
 * registry_write_user_string or raw RegistryKey writes, create program files with touch, then
 * check take_adopt_value, find_existing_install, adopt_folder and launcher_install_folder. Install
 * lookups accept a folder only when it is absolute and holds a regular file named like the
 * product's program.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "core/existing_installs.hpp"
#include "core/registry.hpp"
#include "tests/support/registry_sandbox.hpp"
#include "tests/support/scoped_env.hpp"

namespace qlm::core {
namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;
namespace reg_access = platform::reg_access;

constexpr std::string_view client_key = "Software\\Quillmar\\Client";

// Parent folders are created first because the tests put programs in folders that do not exist
// yet.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

class Registry : public ::testing::Test {
 protected:
  test::RegistrySandbox sandbox_;
  test::TempDir dir_;
};

// A missing value reads as nullopt, and the write creates the key. Deleting a value that is
// already gone, or one under a missing key, is expected to pass silently with nothing to check.
TEST_F(Registry, WriteCreatesTheKeyAndReadsBack) {
  EXPECT_EQ(registry_read_user_string(client_key, "DisplayVersion"), std::nullopt);
  EXPECT_TRUE(registry_write_user_string(client_key, "DisplayVersion", "1.2.3"));
  EXPECT_EQ(registry_read_user_string(client_key, "DisplayVersion"), "1.2.3");
  registry_delete_user_value(client_key, "DisplayVersion");
  registry_delete_user_value(client_key, "DisplayVersion");  // already gone: silent
  registry_delete_user_value("Software\\Nowhere", "X");
  EXPECT_EQ(registry_read_user_string(client_key, "DisplayVersion"), std::nullopt);
}

// take_adopt_value removes a string "Adopt" value whatever its content. It returns the value
// trimmed of outer blanks and quotes, or nothing when no text is left. A non-string value is left
// in place.
TEST_F(Registry, TakeAdoptValue) {
  struct Case {
    const char* what;
    std::optional<platform::RawValue> stored;
    std::optional<std::string> taken;
    bool stays;
  };
  auto sz = [](std::string_view s) { return std::optional(platform::registry_sz(s)); };
  // Trimming works from the outside in. "\"\"/a\"b\"\"" loses the two quotes at each end and keeps
  // the inner one, giving /a"b. Blanks inside the quotes survive because the quotes stop the
  // trimming.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, false},
      {"quotes and blanks trimmed", sz(" \t\"/games/My Quillmar\"\xE2\x80\x83 "), "/games/My Quillmar",
       false},
      {"inner quotes kept", sz("\"\"/a\"b\"\""), "/a\"b", false},
      {"blanks inside quotes kept", sz("\" /a \""), " /a ", false},
      {"only blanks and quotes", sz("  \"\"\" \t"), std::nullopt, false},
      {"a number is no text and stays", platform::RawValue{{1, 0, 0, 0}, platform::reg_type::dword},
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Cleared before each case, so the dword that the last case leaves behind cannot leak into
    // another run.
    registry_delete_user_value(client_key, "Adopt");
    if (c.stored) {
      // Written raw so that a case can store a non-string type.
      auto key = RegistryKey::create(RegistryKey::current_user(), client_key, reg_access::all_access);
      ASSERT_TRUE(key && key->first.write_raw("Adopt", *c.stored)) << c.what;
    }
    EXPECT_EQ(take_adopt_value(), c.taken) << c.what;
    auto key = RegistryKey::open(RegistryKey::current_user(), client_key, reg_access::read);
    bool present = key && key->read_raw("Adopt").has_value();
    EXPECT_EQ(present, c.stays) << c.what;
  }
}

// The Uninstall entry's InstallLocation is tried first, then LOCALAPPDATA/<product name>. Either
// one counts only when it holds the program as a regular file.
TEST_F(Registry, FindExistingInstallTriesTheUninstallEntryThenLocalPrograms) {
  const Product racing = *product_by_key("racing");
  const fs::path listed = dir_ / "listed";
  const fs::path local = dir_ / "local";
  // LOCALAPPDATA is redirected so the fallback looks only inside the temporary folder.
  test::ScopedEnv env("LOCALAPPDATA", local.string());
  const std::string uninstall_key =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmar Racing";

  EXPECT_EQ(find_existing_install(racing), std::nullopt);

  touch(local / "Quillmar Racing" / "QuillmarRacing.exe");
  EXPECT_EQ(find_existing_install(racing), local / "Quillmar Racing");

  // The uninstall entry names a folder without the program: the local folder still counts.
  ASSERT_TRUE(registry_write_user_string(uninstall_key, "InstallLocation", listed.string()));
  fs::create_directories(listed);
  EXPECT_EQ(find_existing_install(racing), local / "Quillmar Racing");

  // A folder of the program's name is no program.
  fs::create_directories(listed / "QuillmarRacing.exe");
  EXPECT_EQ(find_existing_install(racing), local / "Quillmar Racing");
  fs::remove(listed / "QuillmarRacing.exe");

  touch(listed / "QuillmarRacing.exe");
  EXPECT_EQ(find_existing_install(racing), listed);

  // Another product's entry is not looked at.
  EXPECT_EQ(find_existing_install(*product_by_key("casinos")), std::nullopt);
}

// The relative location "game" is ignored even though game/Quillmar.exe exists under the working
// directory. The directory is restored before checking, so the rest of the test runs from where it
// began.
TEST_F(Registry, FindExistingInstallIgnoresARelativeLocation) {
  const Product main_game = *product_by_key("quillmar");
  test::ScopedEnv env("LOCALAPPDATA", (dir_ / "none").string());
  ASSERT_TRUE(registry_write_user_string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmar",
                                         "InstallLocation", "game"));
  touch(dir_ / "game" / "Quillmar.exe");
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  auto found = find_existing_install(main_game);
  fs::current_path(before);
  EXPECT_EQ(found, std::nullopt);
}

// Relative paths are refused with a message, and a folder without any program is refused naming
// the folder. With two programs, table order picks quillmar, and the path is returned exactly as
// given, trailing "." included.
TEST_F(Registry, AdoptFolder) {
  auto relative = adopt_folder("games/Quillmar");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), CoreError::message("games/Quillmar isn't a full folder path."));

  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  auto none = adopt_folder(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), CoreError::message("No Quillmar game was found in " + empty.string() + "."));

  const fs::path both = dir_ / "both" / ".";  // kept as given, not made canonical
  touch(both / "QuillmarRacing.exe");
  touch(both / "Quillmar.exe");
  auto adopted = adopt_folder(both);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->first.id, "quillmar");
  EXPECT_EQ(adopted->second.string(), both.string());
}

// Takes a program path and returns its folder only when a regular file named uninstall.exe, in any
// letter case, lies beside it. No path or a bare name gives nothing, and with no argument the
// running program is used.
TEST_F(Registry, LauncherInstallFolderFindsTheUninstallerWhateverItsCase) {
  EXPECT_EQ(launcher_install_folder(std::nullopt), std::nullopt);
  EXPECT_EQ(launcher_install_folder(fs::path("QuillmarClient")), std::nullopt);

  const fs::path program = dir_ / "app" / "QuillmarClient.exe";
  touch(program);
  EXPECT_EQ(launcher_install_folder(program), std::nullopt);
  fs::create_directories(dir_ / "app" / "uninstall.exe");  // a folder does not count
  EXPECT_EQ(launcher_install_folder(program), std::nullopt);
  fs::remove(dir_ / "app" / "uninstall.exe");
  for (const char* name : {"Uninstall.exe", "UNINSTALL.EXE", "uninstall.exe"}) {
    touch(dir_ / "app" / name);
    EXPECT_EQ(launcher_install_folder(program), dir_ / "app") << name;
    fs::remove(dir_ / "app" / name);
  }
  // The test program itself lies beside no uninstaller.
  EXPECT_EQ(launcher_install_folder(), std::nullopt);
}

}  // namespace
}  // namespace qlm::core
