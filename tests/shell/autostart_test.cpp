/*
 * Tests the login autostart entry. It covers how desktop_exec_argument quotes a single Exec
 * argument. It also covers how Autostart writes a .desktop file under $XDG_CONFIG_HOME/autostart,
 * reads back whether it is enabled and removes it again.
 */
#include "shell/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.hpp"

namespace qlm::shell {
namespace {

TEST(Autostart, ExecArgumentsFollowTheDesktopEntryQuoting) {
  struct Case {
    // Plain paths and non-ASCII text pass through. A space, an empty value, a quote, a backslash,
    // a dollar, an apostrophe or a tab brings double quotes, while a percent sign is only doubled.
    std::string_view arg, exec;
  } cases[] = {
      {"/opt/qlm/QuillmarClient", "/opt/qlm/QuillmarClient"},
      {"/home/a b/QuillmarClient", "\"/home/a b/QuillmarClient\""},
      {"", "\"\""},
      {"100%", "100%%"},
      {"a\"b", "\"a\\\\\"b\""},      // quote escaped, then the backslash escaped as a string value
      {"a\\b", "\"a\\\\\\\\b\""},    // a literal backslash is four in the file
      {"$HOME", "\"\\\\$HOME\""},
      {"it's", "\"it's\""},
      {"tab\there", "\"tab\\there\""},
      {"ünï/名前", "ünï/名前"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.arg), c.exec) << c.arg;
}

TEST(Autostart, EntryIsWrittenWholeAndRemoved) {
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  Autostart a("games.quillmar.test", "Quillmar client", "/opt/a b/QuillmarClient", {});
  auto path = a.entry_path();
  ASSERT_TRUE(path);
  // The file name is the app id given to the constructor plus ".desktop".
  EXPECT_EQ(*path, dir / "autostart/games.quillmar.test.desktop");
  EXPECT_EQ(a.enabled(), false);
  ASSERT_TRUE(a.set(true));
  EXPECT_EQ(a.enabled(), true);
  std::ifstream in(*path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "[Desktop Entry]\nType=Application\nName=Quillmar client\nExec=\"/opt/a b/QuillmarClient\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Writing leaves no ".tmp" file beside the entry.
  EXPECT_FALSE(std::filesystem::exists(path->string() + ".tmp"));
  ASSERT_TRUE(a.set(false));
  EXPECT_EQ(a.enabled(), false);
  // Turning it off a second time still succeeds.
  EXPECT_TRUE(a.set(false));  // removing what is not there is no error
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace qlm::shell
