// The settings commands: reading and changing the player's choices and the install folders.
#include "client/command_table.hpp"
#include "client/settings.hpp"
#include "core/existing_installs.hpp"
#include "core/unicode_text.hpp"
#include "platform/fs.hpp"

namespace qlm::client {
namespace {

namespace fs = std::filesystem;

// A `limit_kb` the page may set: a JSON integer from 0 up.
std::optional<std::uint64_t> limit_in(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

const Json* member(const Json& patch, const char* key) {
  if (!patch.is_object()) return nullptr;
  auto it = patch.find(key);
  return it == patch.end() ? nullptr : &*it;
}

CommandResult settings_get(shell::Host&, App& app, const Json&) { return settings_view(app); }

CommandResult settings_set(shell::Host& host, App& app, const Json& args) {
  const Json& patch = args["patch"];
  // The login entry is changed first: when that fails, nothing of the patch is applied.
  if (const Json* autostart = member(patch, "autostart"); autostart && autostart->is_boolean()) {
    bool on = autostart->get<bool>();
    if (auto done = host.set_autostart(on); !done) {
      return qlm::unexpected(
          error_from_text("Couldn't change starting with Windows (" + done.error() + ")."));
    }
    std::lock_guard l(app.settings.mutex);
    app.settings.value["autostart"] = on;
  }
  if (const Json* auto_update = member(patch, "auto_update"); auto_update && auto_update->is_boolean()) {
    std::lock_guard l(app.settings.mutex);
    app.settings.value["auto_update"] = auto_update->get<bool>();
  }
  if (const Json* limit = member(patch, "limit_kb")) {
    if (auto kb = limit_in(*limit)) {
      {
        std::lock_guard l(app.settings.mutex);
        app.settings.value["limit_kb"] = *kb;
      }
      std::lock_guard l(app.job_slot.mutex);
      if (app.job_slot.value) app.job_slot.value->set_limit(limit_from_kb(*kb));
    }
  }
  save_settings(app);
  return settings_view(app);
}

CommandResult set_folder(shell::Host&, App& app, const Json& args) {
  std::string dir(core::trim_white_space(args["dir"].get_ref<const std::string&>()));
  if (!fs::path(dir).is_absolute()) {
    return qlm::unexpected(
        error_from_text("Choose a full folder path, such as /home/player/Games/Quillmar."));
  }
  // Any key is stored: the page only sends the games' ids.
  set_install_folder(app, args["productId"].get_ref<const std::string&>(), std::move(dir));
  save_settings(app);
  return settings_view(app);
}

CommandResult locate_install(shell::Host&, App& app, const Json& args) {
  std::string dir(core::trim_white_space(args["dir"].get_ref<const std::string&>()));
  auto adopted = core::adopt_folder(fs::path(dir));
  if (!adopted) return qlm::unexpected(error_from_core(std::move(adopted.error())));
  const auto& [product, folder] = *adopted;
  set_install_folder(app, product.id, platform::path_text(folder));
  save_settings(app);
  Json answer = Json::object();
  answer["product"] = product.id;
  answer["settings"] = settings_view(app);
  return answer;
}

const CommandRegistration get_registration{{"settings_get", Runs::Inline, {}, &settings_get}};
const CommandRegistration set_registration{
    {"settings_set", Runs::Inline, {{"patch", ArgType::Any}}, &settings_set}};
const CommandRegistration folder_registration{
    {"set_folder", Runs::Inline, {{"productId", ArgType::Text}, {"dir", ArgType::Text}}, &set_folder}};
const CommandRegistration locate_registration{
    {"locate_install", Runs::Inline, {{"dir", ArgType::Text}}, &locate_install}};

}  // namespace
}  // namespace qlm::client
