// The settings commands: reading and changing the player's choices and the install folders.
#include "client/command_table.hpp"
#include "client/folder_choice.hpp"
#include "client/settings.hpp"
#include "core/existing_installs.hpp"
#include "platform/fs.hpp"

namespace qlm::client {
namespace {

namespace fs = std::filesystem;

// The `patch` of `settings_set`: of an object, these keys with a value of the accepted type; anything
// else is ignored.
struct SettingsPatch {
  std::optional<bool> autostart;
  std::optional<bool> auto_update;
  std::optional<std::uint64_t> limit_kb;  // a JSON integer from 0 up

  static SettingsPatch from(const Json& patch) {
    SettingsPatch p;
    if (!patch.is_object()) return p;
    if (auto it = patch.find("autostart"); it != patch.end() && it->is_boolean()) p.autostart = it->get<bool>();
    if (auto it = patch.find("auto_update"); it != patch.end() && it->is_boolean())
      p.auto_update = it->get<bool>();
    if (auto it = patch.find("limit_kb"); it != patch.end()) {
      if (it->is_number_unsigned())
        p.limit_kb = it->get<std::uint64_t>();
      else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        p.limit_kb = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return p;
  }
};

// The answer of `locate_install`: the product found and the settings view after the change.
struct LocateResult {
  std::string product;
  Json settings;

  Json json() const {
    Json answer = Json::object();
    answer["product"] = product;
    answer["settings"] = settings;
    return answer;
  }
};

CommandResult settings_get(shell::Host&, App& app, const Json&) { return settings_view(app); }

CommandResult settings_set(shell::Host& host, App& app, const Json& args) {
  const SettingsPatch patch = SettingsPatch::from(args["patch"]);
  if (!patch.autostart && !patch.auto_update && !patch.limit_kb) {
    save_settings(app);
    return settings_view(app);
  }
  // The login entry is changed first: when that fails, nothing of the patch is applied.
  std::optional<bool> autostart_before;
  if (patch.autostart) {
    if (auto on = host.autostart_enabled()) autostart_before = *on;
    if (auto done = host.set_autostart(*patch.autostart); !done) {
      return qlm::unexpected(error_from_text(
          "Couldn't change whether the Quillmar client starts when you sign in (" + done.error() + ")."));
    }
  }
  // The player's choice holds only once it is saved: a choice the next start would not see is refused.
  auto saved = save_settings_change(app, [&patch](Json& settings) {
    if (patch.autostart) settings["autostart"] = *patch.autostart;
    if (patch.auto_update) settings["auto_update"] = *patch.auto_update;
    if (patch.limit_kb) settings["limit_kb"] = *patch.limit_kb;
  });
  if (!saved) {
    if (autostart_before && *autostart_before != *patch.autostart)
      (void)host.set_autostart(*autostart_before);
    return qlm::unexpected(error_from_text(saved.error()));
  }
  if (patch.limit_kb) {
    std::lock_guard l(app.job_slot.mutex);
    if (app.job_slot.value) app.job_slot.value->set_limit(limit_from_kb(*patch.limit_kb));
  }
  return settings_view(app);
}

CommandResult set_folder(shell::Host&, App& app, const Json& args) {
  // Only the games' ids are stored, and only folders the next start can read back and use: anything else
  // could make the settings file unreadable, and unreadable settings start again from the defaults.
  auto product = find_product(args["productId"].get_ref<const std::string&>());
  if (!product) return qlm::unexpected(product.error());
  // The player's text is kept as it is: a folder's name may end in any kind of space.
  std::string dir = args["dir"].get<std::string>();
  if (auto refusal = folder_choice_refusal(app, **product, dir)) return qlm::unexpected(error_from_text(*refusal));
  auto saved = save_settings_change(
      app, [&](Json& settings) { settings_object(settings, "folders")[(*product)->id] = dir; });
  if (!saved) return qlm::unexpected(error_from_text(saved.error()));
  return settings_view(app);
}

CommandResult locate_install(shell::Host&, App& app, const Json& args) {
  auto adopted = core::adopt_folder(fs::path(args["dir"].get<std::string>()));
  if (!adopted) return qlm::unexpected(error_from_core(std::move(adopted.error())));
  const auto& [product, folder] = *adopted;
  std::string text = platform::path_text(folder);
  if (auto refusal = folder_choice_refusal(app, product, text)) return qlm::unexpected(error_from_text(*refusal));
  set_install_folder(app, product.id, std::move(text));
  save_settings(app);
  return LocateResult{product.id, settings_view(app)}.json();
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
