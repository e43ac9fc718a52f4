// The current user's registry as one JSON file, shared with other programs of the user (an installer
// writes `Adopt` and uninstall entries):
//
//   {"keys": {"Software\\Quillmar\\Client": {"Adopt": {"type": 1, "data": "<hex of the raw bytes>"}}}}
//
// Every key on a path has its own entry. Readers take the file as it stands: writers replace it whole
// by renaming a flushed temporary sibling over it, so a reader never sees half a file. Writers take
// an exclusive flock on "hkcu.lock" around read-modify-write so that no update is lost. A file that is
// not in this form is never overwritten.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/json_depth.hpp"
#include "platform/ascii_case.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"

namespace qlm::platform {

struct RegKeyHandle {
  std::string path;  // "" is HKEY_CURRENT_USER itself
  std::uint32_t access = 0;
  bool predefined = false;
};

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::mutex folder_mutex;
std::optional<fs::path> folder_override;

constexpr const char* store_file_name = "hkcu.json";
constexpr const char* lock_file_name = "hkcu.lock";
// Far above what the launcher and installers keep here, and small enough to hold in memory.
constexpr std::uint64_t store_cap = 16 * 1024 * 1024;

Json::iterator find_named(Json& object, std::string_view name) {
  for (auto it = object.begin(); it != object.end(); ++it)
    if (equal_ignoring_ascii_case(it.key(), name)) return it;
  return object.end();
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

bool well_formed(const Json& doc) {
  if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_object()) return false;
  for (const auto& [path, values] : doc["keys"].items()) {
    if (!values.is_object()) return false;
    for (const auto& [name, v] : values.items()) {
      if (!v.is_object() || !v.contains("type") || !v["type"].is_number_unsigned() || !v.contains("data") ||
          !v["data"].is_string() || !from_hex(v["data"].get_ref<const std::string&>()))
        return false;
    }
  }
  return true;
}

std::optional<fs::path> store_folder() {
  std::lock_guard lock(folder_mutex);
  if (folder_override) return folder_override;
  if (auto config = config_home()) return *config / "quillmar" / "registry";
  return std::nullopt;
}

RegStatus load(const fs::path& folder, Json& doc) {
  auto read = read_file(folder / store_file_name, store_cap);
  if (!read) {
    if (read.error() == std::errc::no_such_file_or_directory || read.error() == std::errc::not_a_directory) {
      doc = Json{{"keys", Json::object()}};
      return reg_error::success;
    }
    return reg_error::cant_read;
  }
  const std::string bytes = std::move(*read);
  // Another program may leave anything here; what would crash a copy or a write-out is not in the form.
  if (core::starts_with_byte_order_mark(bytes) || !core::json_nesting_within(bytes)) return reg_error::bad_db;
  doc = Json::parse(bytes, nullptr, false);
  return well_formed(doc) ? reg_error::success : reg_error::bad_db;
}

class FileLock {
 public:
  explicit FileLock(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int rc;
    do rc = ::flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

RegStatus save(const fs::path& folder, const Json& doc) {
  // Writers hold the lock, but a program that skips it must not share our temporary file either.
  static std::atomic<unsigned> serial{0};
  fs::path temp = folder / (std::string(store_file_name) + ".tmp-" + std::to_string(::getpid()) + "-" +
                            std::to_string(serial.fetch_add(1)));
  return write_file_atomic(folder / store_file_name, doc.dump(1) + "\n", temp) ? reg_error::cant_write
                                                                               : reg_error::success;
}

// Runs `change` on the document under the writers' lock and saves it when it says so.
template <class Change>
RegStatus modify(Change change) {
  auto folder = store_folder();
  if (!folder) return reg_error::cant_open;
  (void)make_folders(*folder);  // a failure shows when the lock cannot be made
  FileLock lock(*folder / lock_file_name);
  if (!lock.held()) return reg_error::cant_open;
  Json doc;
  if (RegStatus s = load(*folder, doc); s != reg_error::success) return s;
  bool changed = false;
  if (RegStatus s = change(doc["keys"], changed); s != reg_error::success) return s;
  return changed ? save(*folder, doc) : reg_error::success;
}

RegStatus read_keys(Json& doc) {
  auto folder = store_folder();
  if (!folder) return reg_error::cant_open;
  return load(*folder, doc);
}

// The full path of `subkey` below `parent`, or none when a component is empty.
std::optional<std::string> join_path(const RegKeyHandle& parent, std::string_view subkey) {
  std::string path = parent.path;
  while (!subkey.empty()) {
    auto cut = subkey.find('\\');
    std::string_view part = subkey.substr(0, cut);
    if (part.empty()) return std::nullopt;
    if (!path.empty()) path += '\\';
    path += part;
    subkey = cut == std::string_view::npos ? std::string_view{} : subkey.substr(cut + 1);
  }
  return path;
}

RegKeyHandle root_handle{"", reg_access::all_access, true};

}  // namespace

RegHandle reg_current_user() { return &root_handle; }

void set_registry_store_folder(std::optional<fs::path> folder) {
  std::lock_guard lock(folder_mutex);
  folder_override = std::move(folder);
}

std::optional<fs::path> registry_store_folder() { return store_folder(); }

RegStatus reg_open_key(RegHandle parent, std::string_view subkey, std::uint32_t access, RegHandle* out) {
  if (!parent || !out) return reg_error::invalid_handle;
  auto path = join_path(*parent, subkey);
  if (!path) return reg_error::invalid_parameter;
  if (!path->empty()) {
    Json doc;
    if (RegStatus s = read_keys(doc); s != reg_error::success) return s;
    Json& keys = doc["keys"];
    auto it = find_named(keys, *path);
    if (it == keys.end()) return reg_error::file_not_found;
    *path = it.key();
  }
  *out = new RegKeyHandle{std::move(*path), access, false};
  return reg_error::success;
}

RegStatus reg_create_key(RegHandle parent, std::string_view subkey, std::uint32_t access, RegHandle* out,
                         bool* created) {
  if (!parent || !out) return reg_error::invalid_handle;
  auto path = join_path(*parent, subkey);
  if (!path) return reg_error::invalid_parameter;
  bool made_last = false;
  std::string stored = *path;
  RegStatus s = modify([&](Json& keys, bool& changed) {
    // Each key on the way gets its own entry, as if created one by one.
    for (std::size_t from = 0; !path->empty();) {
      std::size_t cut = path->find('\\', from);
      std::string prefix = path->substr(0, cut);
      made_last = find_named(keys, prefix) == keys.end();
      if (made_last) {
        keys[prefix] = Json::object();
        changed = true;
      }
      if (cut == std::string::npos) break;
      from = cut + 1;
    }
    if (!path->empty()) stored = find_named(keys, *path).key();
    return reg_error::success;
  });
  if (s != reg_error::success) return s;
  if (created) *created = made_last;
  *out = new RegKeyHandle{std::move(stored), access, false};
  return reg_error::success;
}

RegStatus reg_query_value(RegHandle key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                          std::uint32_t* size) {
  if (!key) return reg_error::invalid_handle;
  if ((key->access & reg_access::query_value) == 0) return reg_error::access_denied;
  if (data && !size) return reg_error::invalid_parameter;
  Json doc;
  if (RegStatus s = read_keys(doc); s != reg_error::success) return s;
  Json& keys = doc["keys"];
  Json* values = nullptr;
  if (key->path.empty()) {
    static Json no_values = Json::object();
    values = &no_values;
  } else if (auto it = find_named(keys, key->path); it != keys.end()) {
    values = &it.value();
  } else {
    return reg_error::file_not_found;
  }
  auto v = find_named(*values, name);
  if (v == values->end()) return reg_error::file_not_found;
  auto bytes = *from_hex((*v)["data"].get_ref<const std::string&>());
  if (bytes.size() > UINT32_MAX) return reg_error::bad_db;
  // Types are 32-bit numbers; a wider one must not be cut down into another type.
  const auto stored_type = (*v)["type"].get<std::uint64_t>();
  if (stored_type > UINT32_MAX) return reg_error::bad_file_type;
  if (type) *type = static_cast<std::uint32_t>(stored_type);
  auto needed = static_cast<std::uint32_t>(bytes.size());
  if (!data) {
    if (size) *size = needed;
    return reg_error::success;
  }
  if (*size < needed) {
    *size = needed;
    return reg_error::more_data;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  *size = needed;
  return reg_error::success;
}

RegStatus reg_set_value(RegHandle key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                        std::uint32_t size) {
  if (!key) return reg_error::invalid_handle;
  if ((key->access & reg_access::set_value) == 0) return reg_error::access_denied;
  if (size && !data) return reg_error::invalid_parameter;
  if (key->path.empty()) return reg_error::access_denied;  // no values on the root here
  Json entry{{"type", type}, {"data", to_hex(data, size)}};
  return modify([&](Json& keys, bool& changed) {
    auto it = find_named(keys, key->path);
    if (it == keys.end()) return reg_error::file_not_found;
    Json& values = it.value();
    if (auto v = find_named(values, name); v != values.end())
      v.value() = entry;
    else
      values[std::string(name)] = entry;
    changed = true;
    return reg_error::success;
  });
}

RegStatus reg_delete_value(RegHandle key, std::string_view name) {
  if (!key) return reg_error::invalid_handle;
  if ((key->access & reg_access::set_value) == 0) return reg_error::access_denied;
  return modify([&](Json& keys, bool& changed) {
    auto it = find_named(keys, key->path);
    if (it == keys.end()) return reg_error::file_not_found;
    Json& values = it.value();
    auto v = find_named(values, name);
    if (v == values.end()) return reg_error::file_not_found;
    values.erase(v);
    changed = true;
    return reg_error::success;
  });
}

RegStatus reg_close_key(RegHandle key) {
  if (!key) return reg_error::invalid_handle;
  if (!key->predefined) delete key;
  return reg_error::success;
}

}  // namespace qlm::platform
