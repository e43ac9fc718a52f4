#pragma once
// Start at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<app id>.desktop.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace qlm::shell {

// One argument of an Exec key, quoted by the desktop-entry rules (double quotes, backslash before
// " ` $ \, %% for %) and then escaped as a string value, so any path survives the desktop's parsing.
std::string desktop_exec_argument(std::string_view arg);

// The full text of the entry.
std::string autostart_entry(std::string_view name, const std::filesystem::path& program,
                            const std::vector<std::string>& extra_args);

class Autostart {
 public:
  Autostart(std::string app_id, std::string name, std::filesystem::path program, std::vector<std::string> extra_args)
      : app_id_(std::move(app_id)), name_(std::move(name)), program_(std::move(program)),
        extra_args_(std::move(extra_args)) {}

  // The entry's path; an error when no configuration folder can be resolved.
  qlm::expected<std::filesystem::path, std::string> entry_path() const;
  qlm::expected<bool, std::string> enabled() const;
  // Writes the entry (replacing it whole) or removes it.
  qlm::expected<void, std::string> set(bool enabled) const;

 private:
  std::string app_id_, name_;
  std::filesystem::path program_;
  std::vector<std::string> extra_args_;
};

}  // namespace qlm::shell
