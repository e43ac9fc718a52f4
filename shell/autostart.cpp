/*
 * Writes and removes an XDG autostart desktop entry for the program. desktop_exec_argument quotes
 * each argument for the Exec key, and autostart_entry assembles the entry's text. Autostart
 * resolves the entry's path under the configuration folder and reports whether a regular file is
 * there. It writes the entry through a temporary file, which then replaces the old entry in one
 * rename.
 */
#include "shell/autostart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/paths.hpp"

namespace qlm::shell {
namespace fs = std::filesystem;

std::string desktop_exec_argument(std::string_view arg) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  // Only empty arguments or ones holding a reserved character are quoted, so "/usr/bin/app" stays
  // bare while "/my app" gets double quotes.
  bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  std::string quoted;
  if (quote) quoted += '"';
  for (char c : arg) {
    // A percent sign is doubled whether or not the argument is quoted.
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  // The value as a whole is a string, whose own escapes apply before the quoting is read.
  std::string out;
  // For example a"b is quoted as "a\"b", and this pass then doubles the backslash, giving "a\\"b".
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string autostart_entry(std::string_view name, const fs::path& program, const std::vector<std::string>& extra_args) {
  std::string exec = desktop_exec_argument(program.string());
  for (const auto& a : extra_args) exec += " " + desktop_exec_argument(a);
  std::string safe_name;
  // Line breaks in the name become spaces, so the name cannot add lines or keys to the entry.
  for (char c : name) safe_name += (c == '\n' || c == '\r') ? ' ' : c;
  return "[Desktop Entry]\nType=Application\nName=" + safe_name + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

qlm::expected<fs::path, std::string> Autostart::entry_path() const {
  auto config = platform::config_home();
  if (!config) {
    return qlm::unexpected(
        std::string("no configuration folder (neither XDG_CONFIG_HOME nor HOME is set to a full path)"));
  }
  return *config / "autostart" / (app_id_ + ".desktop");
}

qlm::expected<bool, std::string> Autostart::enabled() const {
  auto path = entry_path();
  if (!path) return qlm::unexpected(path.error());
  std::error_code ec;
  bool exists = fs::is_regular_file(*path, ec);
  // An error code of "no such file or directory" counts as not enabled rather than as a failure.
  if (ec && ec != std::errc::no_such_file_or_directory) return qlm::unexpected(ec.message());
  return exists;
}

qlm::expected<void, std::string> Autostart::set(bool enabled) const {
  auto path = entry_path();
  if (!path) return qlm::unexpected(path.error());
  std::error_code ec;
  if (!enabled) {
    // Removing an absent entry gives false with no error code, so turning it off twice succeeds.
    if (!fs::remove(*path, ec) && ec) return qlm::unexpected("removing " + path->string() + ": " + ec.message());
    return {};
  }
  fs::create_directories(path->parent_path(), ec);
  if (ec) return qlm::unexpected("making " + path->parent_path().string() + ": " + ec.message());
  // A half-written entry would start nothing at the next login: write beside, flush, then replace.
  const std::string text = autostart_entry(name_, program_, extra_args_);
  const fs::path tmp = path->string() + ".tmp";
  // A leftover or a link at the temporary name is removed, and the new one created exclusively.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
    return qlm::unexpected("writing " + tmp.string() + ": " + std::strerror(errno));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return qlm::unexpected("writing " + tmp.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = done == text.size() && ::fsync(fd) == 0;
  // errno is saved before close, so the message reports the write or fsync failure and not
  // anything close does.
  int saved = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path->c_str()) != 0) {
    // When writing succeeded, the failure was the rename's, so its errno replaces the saved one.
    if (ok) saved = errno;
    ::unlink(tmp.c_str());
    return qlm::unexpected("writing " + path->string() + ": " + std::strerror(saved));
  }
  return {};
}

}  // namespace qlm::shell
