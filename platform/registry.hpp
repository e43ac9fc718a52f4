#pragma once
// The current user's registry. Keys are backslash paths below HKEY_CURRENT_USER, each holding named,
// typed raw values. The store functions (reg_*) keep the Windows contract: the same value types,
// access rights and system error numbers, and a short buffer answered with `more_data` and the size
// needed. `RegistryKey` is the layer written once above them.
//
// Key paths and value names are UTF-8 here (Windows takes them as UTF-16) and compare without regard
// to ASCII case, as Windows compares them. Text values keep the Windows form: UTF-16 little-endian
// with a trailing 16-bit zero.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"

namespace qlm::platform {

using RegStatus = std::uint32_t;  // a Windows system error number, 0 = success

namespace reg_error {
inline constexpr RegStatus success = 0;
inline constexpr RegStatus file_not_found = 2;
inline constexpr RegStatus access_denied = 5;
inline constexpr RegStatus invalid_handle = 6;
inline constexpr RegStatus invalid_parameter = 87;
inline constexpr RegStatus bad_file_type = 222;
inline constexpr RegStatus more_data = 234;
inline constexpr RegStatus bad_db = 1009;     // the store file is not in its form: never overwritten
inline constexpr RegStatus cant_open = 1011;  // no folder for the store
inline constexpr RegStatus cant_read = 1012;
inline constexpr RegStatus cant_write = 1013;
}  // namespace reg_error

namespace reg_type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t sz = 1;
inline constexpr std::uint32_t expand_sz = 2;
inline constexpr std::uint32_t binary = 3;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t dword_big_endian = 5;
inline constexpr std::uint32_t link = 6;
inline constexpr std::uint32_t multi_sz = 7;
inline constexpr std::uint32_t resource_list = 8;
inline constexpr std::uint32_t full_resource_descriptor = 9;
inline constexpr std::uint32_t resource_requirements_list = 10;
inline constexpr std::uint32_t qword = 11;
}  // namespace reg_type

namespace reg_access {
inline constexpr std::uint32_t query_value = 0x0001;
inline constexpr std::uint32_t set_value = 0x0002;
inline constexpr std::uint32_t create_sub_key = 0x0004;
inline constexpr std::uint32_t enumerate_sub_keys = 0x0008;
inline constexpr std::uint32_t notify = 0x0010;
inline constexpr std::uint32_t read = 0x20019;
inline constexpr std::uint32_t write = 0x20006;
inline constexpr std::uint32_t all_access = 0xF003F;
}  // namespace reg_access

// --- the store ---------------------------------------------------------------------------------
struct RegKeyHandle;
using RegHandle = RegKeyHandle*;

// HKEY_CURRENT_USER: predefined, never closed.
RegHandle reg_current_user();

RegStatus reg_open_key(RegHandle parent, std::string_view subkey, std::uint32_t access, RegHandle* out);
// Creates every missing key on the way; `created` says whether the last one was new.
RegStatus reg_create_key(RegHandle parent, std::string_view subkey, std::uint32_t access, RegHandle* out,
                         bool* created);
// `data` may be null to ask only for the size. When `*size` is too small the answer is `more_data`
// and `*size` holds the size needed.
RegStatus reg_query_value(RegHandle key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                          std::uint32_t* size);
RegStatus reg_set_value(RegHandle key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                        std::uint32_t size);
RegStatus reg_delete_value(RegHandle key, std::string_view name);
RegStatus reg_close_key(RegHandle key);

// Where the store lies: a per-user folder, by default "quillmar/registry" in the user's config folder
// (XDG_CONFIG_HOME, else ~/.config). Tests point it elsewhere; none restores the default.
void set_registry_store_folder(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> registry_store_folder();

// --- the layer above -----------------------------------------------------------------------------
template <class T>
using RegResult = qlm::expected<T, RegStatus>;

struct RawValue {
  std::vector<std::uint8_t> bytes;
  std::uint32_t type = reg_type::none;
  bool operator==(const RawValue&) const = default;
};

// An open key; closes its handle when dropped (never the predefined root).
class RegistryKey {
 public:
  static RegistryKey current_user();
  static RegResult<RegistryKey> open(const RegistryKey& parent, std::string_view subkey,
                                     std::uint32_t access);
  // The key and whether it was created (true) or opened (false).
  static RegResult<std::pair<RegistryKey, bool>> create(const RegistryKey& parent, std::string_view subkey,
                                                        std::uint32_t access);

  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  RegResult<RawValue> read_raw(std::string_view name) const;
  RegResult<void> write_raw(std::string_view name, const RawValue& value) const;
  RegResult<void> delete_value(std::string_view name) const;
  RegResult<std::string> read_text(std::string_view name) const;
  RegResult<void> write_text(std::string_view name, std::string_view text) const;

 private:
  explicit RegistryKey(RegHandle h) : handle_(h) {}
  RegHandle handle_ = nullptr;
};

// The text of a raw value: only REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ are text (else bad_file_type);
// UTF-16LE decoded with U+FFFD for unpaired surrogates, trailing zeros dropped, and the strings of a
// REG_MULTI_SZ one per line. Environment references are not expanded.
RegResult<std::string> registry_text(const RawValue& value);
// The REG_SZ form of a UTF-8 text.
RawValue registry_sz(std::string_view text);

}  // namespace qlm::platform
