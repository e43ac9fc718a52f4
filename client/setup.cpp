#include "client/setup.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "client/folder_choice.hpp"
#include "client/settings.hpp"
#include "core/existing_installs.hpp"
#include "core/game_folder.hpp"
#include "platform/fs.hpp"

namespace qlm::client {

namespace fs = std::filesystem;

namespace {

SelfUpdateRun& self_update() {
  static SelfUpdateRun run = nullptr;
  return run;
}

bool has_chosen_folder(App& app, const std::string& id) {
  std::lock_guard l(app.settings.mutex);
  const Json* folders = settings_object_or_null(app.settings.value, "folders");
  if (!folders) return false;
  auto it = folders->find(id);
  return it != folders->end() && it->is_string();
}

std::optional<std::string> folder_to_adopt(const std::vector<std::string>& args) {
  auto flag = std::find(args.begin(), args.end(), "--adopt");
  if (flag != args.end() && flag + 1 != args.end()) return *(flag + 1);
  return core::take_adopt_value();
}

// Adopts and detects into the settings held; true when a folder was set.
bool adopt_and_detect_folders(App& app, const std::vector<std::string>& args) {
  bool changed = false;
  if (auto folder = folder_to_adopt(args)) {
    std::string notice;
    if (auto adopted = core::adopt_folder(fs::path(*folder))) {
      const auto& [product, path] = *adopted;
      std::string text = platform::path_text(path);
      if (auto refusal = folder_choice_refusal(app, product, text)) {
        notice = std::move(*refusal);
      } else {
        notice = "Found " + product.name + " in " + text + ". Files that already match aren't downloaded again.";
        set_install_folder(app, product.id, std::move(text));
        changed = true;
      }
    } else {
      notice = core::core_error_text(adopted.error());
    }
    std::lock_guard l(app.notice.mutex);
    app.notice.value = std::move(notice);
  }
  for (const auto& product : core::product_table()) {
    if (has_chosen_folder(app, product.id)) continue;
    if (core::read_install_record(fs::path(default_install_folder(product)))) continue;
    if (auto found = core::find_existing_install(product)) {
      std::string text = platform::path_text(*found);
      if (folder_choice_refusal(app, product, text)) continue;
      set_install_folder(app, product.id, std::move(text));
      changed = true;
    }
  }
  return changed;
}

}  // namespace

SelfUpdateRegistration::SelfUpdateRegistration(SelfUpdateRun run) { self_update() = run; }

void adopt_and_detect(App& app, const std::vector<std::string>& args) {
  if (adopt_and_detect_folders(app, args)) save_settings(app);
}

void setup_app(shell::Host& host, const std::vector<std::string>& args) {
  App& app = host.state<App>();
  // Setup must always succeed: whatever goes wrong, the window works with the settings it has.
  try {
    fs::path dir = host.app_data_dir().value_or(fs::path("."));
    std::error_code unreadable;
    Json settings = load_settings(dir, &unreadable);
    if (unreadable) {
      // The player's folders may still be in it: run on the defaults and leave the file to the player.
      const std::string why = platform::path_text(dir / "settings.json") +
                              " could not be read when the launcher started: " + unreadable.message();
      std::fprintf(stderr, "settings: %s; running on the default settings without saving over it\n",
                   why.c_str());
      std::lock_guard l(app.settings_unreadable.mutex);
      app.settings_unreadable.value = why;
    }
    {
      std::lock_guard l(app.settings.mutex);
      app.settings.value = std::move(settings);
    }
    {
      std::lock_guard l(app.settings_dir.mutex);
      app.settings_dir.value = std::move(dir);
    }
    adopt_and_detect_folders(app, args);
  } catch (...) {
  }
  {
    std::lock_guard l(app.settings.mutex);
    if (!app.settings.value.is_object()) app.settings.value = default_settings();
  }
  // The file is written only when it does not hold these settings already (a first start, an adopted or
  // detected folder, a hand edit), and off the main thread, which is about to load the page.
  try {
    if (!settings_file_current(app)) host.spawn([&app] { save_settings(app); });
  } catch (...) {
  }
  try {
    if (auto folder = core::launcher_install_folder(); folder && self_update()) {
      std::thread(self_update(), std::ref(host), *folder).detach();
    }
  } catch (...) {
  }
}

void single_instance_callback(shell::Host& host, std::vector<std::string> args, std::string /*cwd*/) {
  if (std::find(args.begin(), args.end(), "--adopt") != args.end()) {
    adopt_and_detect(host.state<App>(), args);
    host.emit("settings_changed", nullptr);
  }
  host.bring_to_front("main");
}

void window_closed(shell::Host& host) {
  App& app = host.state<App>();
  std::lock_guard l(app.job_slot.mutex);
  if (app.job_slot.value) app.job_slot.value->stop();
}

}  // namespace qlm::client
