#pragma once
// The player's settings document: defaults, loading a stored file over them, saving, the view the page
// gets, and where each game is installed.
//
// Lock use: `settings` and `settings_dir` of `App` are taken one at a time. Never call `save_settings`
// (or anything else here that takes the `settings` lock) while holding that lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "client/app.hpp"
#include "core/expected.hpp"
#include "core/product.hpp"

namespace qlm::client {

Json default_settings();

// The JSON stored in settings.json of `dir`, as it is; none when the file is missing, unreadable or not
// JSON (a byte-order mark or absurd nesting counts as not JSON).
std::optional<Json> read_settings_file(const std::filesystem::path& dir);

// The stored file merged over the defaults: known keys keep their place, other keys follow in the
// file's order. A missing, unreadable or malformed file, or one that holds no object, gives the defaults.
// Content that is no usable document is moved to settings.json.bad first; a file that could not be read
// at all (a folder, an I/O error) is left where it is and `unreadable` tells why.
Json load_settings(const std::filesystem::path& dir, std::error_code* unreadable = nullptr);
// The document as the file holds it: two-space indent, no newline at the end.
std::string settings_text(const Json& settings);

// Writes `settings` of `app` to settings.json in `settings_dir` through settings.tmp. Saves of all
// threads are taken one at a time, from the copy of the document to the rename, so the file always
// holds a whole document and the last save wins. When settings.json is a link, the file it leads to is
// replaced and the link kept. Nothing is written while `settings_unreadable` is set. Failures are ignored.
void save_settings(App& app);
// Applies `change` to `settings` of `app` only once the changed document is saved; when the save fails,
// the document and the file stay as they were and the answer is a sentence for the player.
qlm::expected<void, std::string> save_settings_change(App& app, const std::function<void(Json&)>& change);
// Whether settings.json already holds exactly what `save_settings` would write now.
bool settings_file_current(App& app);

// A copy of the document in which every game without a chosen folder shows its default folder.
Json settings_view(App& app);

// The games the settings speak of, in table order (the launcher itself is not one).
std::vector<core::Product> product_list();

std::string default_install_folder(const core::Product& product);
// The chosen folder (a string entry of `folders`), else the default one.
std::string install_folder(App& app, const core::Product& product);
std::string install_folder(const Json& settings, const core::Product& product);

// `settings[key]` as an object for writing into: a missing or non-object value (a hand-edited file)
// becomes {} first. Call with the `settings` lock held.
Json& settings_object(Json& settings, std::string_view key);
// `settings[key]` when it is an object, else nullptr: a non-object value reads as absent.
const Json* settings_object_or_null(const Json& settings, std::string_view key);
// The longest folder path a game may be given, in bytes (the system's limit for a path, its NUL left out).
inline constexpr std::size_t kMaxFolderPath = 4095;
// Why `folder` cannot be the install folder of `product`: not an absolute path the system can use, or a
// folder that another game's setting or install record already uses. None when it can.
std::optional<std::string> folder_refusal(App& app, const core::Product& product, std::string_view folder);
// Sets `folders[product_id]`, taking the `settings` lock.
void set_install_folder(App& app, std::string_view product_id, std::string folder);

// The rate limit of `limit_kb` KB per second in bytes per second; from 2^54 KB on, the largest limit.
std::uint64_t limit_from_kb(std::uint64_t kb);
// `limit_kb` of the settings as bytes per second; anything but a non-negative integer means no limit (0).
std::uint64_t settings_limit(App& app);

}  // namespace qlm::client
