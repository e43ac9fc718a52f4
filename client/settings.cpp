#include "client/settings.hpp"

#include <limits>
#include <mutex>

#include "client/folder_hold.hpp"
#include "client/game_record.hpp"
#include "core/game_folder.hpp"
#include "core/json_depth.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace qlm::client {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSettingsCap = 16u << 20;

// One save at a time, process-wide: two savers sharing settings.tmp would otherwise truncate each
// other's half-written file, or rename an older document over a newer one.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

bool is_limit(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

}  // namespace

Json default_settings() {
  Json s = Json::object();
  s["folders"] = Json::object();
  s["released"] = Json::object();
  s["auto_update"] = true;
  s["limit_kb"] = 0;
  s["autostart"] = false;
  return s;
}

namespace {

// The document in `bytes`, or none when they hold no JSON the launcher can use.
std::optional<Json> parse_settings(const std::string& bytes) {
  // Copying or writing out a document recurses once per level: a file nested absurdly deep is malformed.
  if (core::starts_with_byte_order_mark(bytes) || !core::json_nesting_within(bytes)) return std::nullopt;
  Json stored = Json::parse(bytes, nullptr, false);
  if (stored.is_discarded()) return std::nullopt;
  return stored;
}

}  // namespace

std::optional<Json> read_settings_file(const fs::path& dir) {
  auto bytes = platform::read_file(dir / "settings.json", kSettingsCap);
  if (!bytes) return std::nullopt;
  return parse_settings(*bytes);
}

Json load_settings(const fs::path& dir, std::error_code* unreadable) {
  Json settings = default_settings();
  const fs::path file = dir / "settings.json";
  auto bytes = platform::read_file(file, kSettingsCap);
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) return settings;
  // A file too big to read is content like any other; anything else that stops the read (a folder, no
  // permission, an I/O error) says nothing about the player's folders in it, so it is not set aside.
  if (!bytes && bytes.error() != std::errc::file_too_large) {
    if (unreadable) *unreadable = bytes.error();
    return settings;
  }
  auto stored = bytes ? parse_settings(*bytes) : std::nullopt;
  if (!stored || !stored->is_object()) {
    // The defaults are about to be saved over it: the unusable file is kept aside first, so the player's
    // folders can still be recovered from it.
    (void)platform::rename_replace(file, dir / "settings.json.bad");
    return settings;
  }
  for (auto& [key, value] : stored->items()) settings[key] = std::move(value);
  return settings;
}

std::string settings_text(const Json& settings) {
  // Text that is not valid UTF-8 (a hand-edited file) is written with replacement characters rather
  // than failing the save.
  return settings.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Where a save writes: settings.json, or when that is a link (settings kept in another folder), the file
// the link leads to, so the link stays.
fs::path save_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) break;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// Saves the document, changed by `change` when there is one; `change` is applied to `settings` of `app`
// only once the file holds it. An empty answer when saved, else why not.
std::optional<std::string> write_settings(App& app, const std::function<void(Json&)>* change) {
  {
    std::lock_guard l(app.settings_unreadable.mutex);
    if (app.settings_unreadable.value) return *app.settings_unreadable.value;
  }
  fs::path path;
  {
    std::lock_guard l(app.settings_dir.mutex);
    path = app.settings_dir.value / "settings.json";
  }
  std::lock_guard saving(save_mutex());
  std::string text;
  {
    std::lock_guard l(app.settings.mutex);
    if (change) {
      Json next = app.settings.value;
      (*change)(next);
      text = settings_text(next);
    } else {
      text = settings_text(app.settings.value);
    }
  }
  // A file the next start could not read would be replaced by the defaults there: keep the last good one.
  if (text.size() > kSettingsCap) return std::make_error_code(std::errc::file_too_large).message();
  (void)platform::make_folders(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  const fs::path target = save_target(path);
  fs::path temp = target;
  temp.replace_extension("tmp");
  if (auto ec = platform::write_file_atomic(target, text, temp)) return ec.message();
  if (change) {
    std::lock_guard l(app.settings.mutex);
    (*change)(app.settings.value);
  }
  return std::nullopt;
}

}  // namespace

void save_settings(App& app) { (void)write_settings(app, nullptr); }

qlm::expected<void, std::string> save_settings_change(App& app, const std::function<void(Json&)>& change) {
  if (auto failed = write_settings(app, &change))
    return qlm::unexpected("Couldn't save the settings (" + *failed + "), so nothing was changed.");
  return {};
}

bool settings_file_current(App& app) {
  fs::path dir;
  {
    std::lock_guard l(app.settings_dir.mutex);
    dir = app.settings_dir.value;
  }
  auto stored = platform::read_file(dir / "settings.json", kSettingsCap);
  if (!stored) return false;
  std::lock_guard l(app.settings.mutex);
  return *stored == settings_text(app.settings.value);
}

std::vector<core::Product> product_list() { return core::product_table(); }

std::string default_install_folder(const core::Product& product) {
  // The local data folder (LOCALAPPDATA, else XDG_DATA_HOME, else ~/.local/share) stands where Windows
  // has its local programs folder.
  if (auto local = platform::local_data_dir()) return platform::path_text(*local / "Programs" / product.name);
  return platform::path_text(fs::path(".") / product.name);
}

std::string install_folder(App& app, const core::Product& product) {
  std::lock_guard l(app.settings.mutex);
  return install_folder(app.settings.value, product);
}

std::string install_folder(const Json& settings, const core::Product& product) {
  if (const Json* folders = settings_object_or_null(settings, "folders")) {
    auto it = folders->find(product.id);
    if (it != folders->end() && it->is_string()) return it->get<std::string>();
  }
  return default_install_folder(product);
}

Json& settings_object(Json& settings, std::string_view key) {
  if (!settings.is_object()) settings = Json::object();
  Json& value = settings[std::string(key)];
  if (!value.is_object()) value = Json::object();
  return value;
}

const Json* settings_object_or_null(const Json& settings, std::string_view key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_object()) return nullptr;
  return &*it;
}

std::optional<std::string> folder_refusal(App& app, const core::Product& product, std::string_view folder) {
  const std::string choose = "Choose a full folder path, such as /home/player/Games/Quillmar.";
  // Beyond the system's path length no folder can be used, and a NUL would cut the path short.
  if (folder.size() > kMaxFolderPath || folder.find('\0') != std::string_view::npos) return choose;
  if (!fs::path(folder).is_absolute()) return choose;
  const std::string key = folder_key(fs::path(folder));
  for (const auto& other : product_list()) {
    if (other.id == product.id) continue;
    if (folder_key(fs::path(install_folder(app, other))) == key)
      return folder_taken_text(other.id, product);
  }
  if (auto record = core::read_install_record(fs::path(folder)); record && record->product != product.id)
    return folder_taken_text(record->product, product);
  return std::nullopt;
}

void set_install_folder(App& app, std::string_view product_id, std::string folder) {
  std::lock_guard l(app.settings.mutex);
  settings_object(app.settings.value, "folders")[std::string(product_id)] = std::move(folder);
}

Json settings_view(App& app) {
  Json view;
  {
    std::lock_guard l(app.settings.mutex);
    view = app.settings.value;
  }
  for (const auto& product : product_list()) {
    Json& folders = settings_object(view, "folders");
    auto it = folders.find(product.id);
    if (it == folders.end() || !it->is_string()) folders[product.id] = default_install_folder(product);
  }
  return view;
}

std::uint64_t limit_from_kb(std::uint64_t kb) {
  if (kb >= (std::uint64_t{1} << 54)) return std::numeric_limits<std::uint64_t>::max();
  return kb * 1024;
}

std::uint64_t settings_limit(App& app) {
  std::uint64_t kb = 0;
  {
    std::lock_guard l(app.settings.mutex);
    const Json& s = app.settings.value;
    if (s.is_object()) {
      auto it = s.find("limit_kb");
      if (it != s.end() && is_limit(*it)) kb = it->get<std::uint64_t>();
    }
  }
  return limit_from_kb(kb);
}

}  // namespace qlm::client
