/*
 * Converts registry string values between UTF-8 text and the UTF-16LE bytes they are stored as. It
 * also wraps the reg_* handle calls in RegistryKey, which closes its handle when destroyed or
 * replaced and turns each status into a RegResult. Reads size a buffer and retry until the value
 * fits, then decode the bytes. Text writes always store a NUL-terminated sz value.
 */
#include "platform/registry.hpp"

#include <algorithm>
#include <cstdint>

namespace qlm::platform {

namespace {

// Starting size for read_raw's buffer; a larger value costs a second query at the size the store
// reports.
constexpr std::uint32_t first_buffer = 2048;
constexpr char32_t replacement = 0xFFFD;

// Encodes one code point. For example, U+00E9 gives 0xC0|0x03 and 0x80|0x29, which is C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Pairs are little-endian: bytes 41 00 give the unit 0x0041.
std::vector<char16_t> utf16_units(const std::vector<std::uint8_t>& bytes) {
  std::vector<char16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)  // an odd last byte is no unit
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return units;
}

// Decodes one code point of UTF-8 at `i`, advancing it; malformed input gives U+FFFD for one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  // The lead byte sets the length: 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4. A stray
  // continuation byte or 0xF8 and above gives 0.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 1) return ++i, b;
  if (len == 0 || i + len > s.size()) return ++i, replacement;
  // Keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3 and 0x07 for 4.
  char32_t c = b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return ++i, replacement;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes to 0,
  // which is below 0x80, so it yields U+FFFD and then a second U+FFFD for the lone 80.
  if (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return ++i, replacement;
  i += len;
  return c;
}

}  // namespace

// Only string types are decoded. Trailing NUL units are dropped first, so a multi_sz holding
// "a\0b\0\0" becomes "a\nb", while a NUL inside an sz stays a NUL character.
RegResult<std::string> registry_text(const RawValue& value) {
  if (value.type != reg_type::sz && value.type != reg_type::expand_sz && value.type != reg_type::multi_sz)
    return qlm::unexpected(reg_error::bad_file_type);
  std::vector<char16_t> units = utf16_units(value.bytes);
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = replacement;
    } else if (c == 0 && value.type == reg_type::multi_sz) {
      c = U'\n';
    }
    append_utf8(out, c);
  }
  return out;
}

// Each malformed UTF-8 byte becomes U+FFFD, and one zero unit ends the value. The reserve covers
// the worst case, because no input byte yields more than two output bytes.
RawValue registry_sz(std::string_view text) {
  RawValue v;
  v.type = reg_type::sz;
  v.bytes.reserve(text.size() * 2 + 2);
  auto unit = [&](char32_t u) {
    v.bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    v.bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i);
    if (c >= 0x10000) {
      // U+1F600 splits into 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  unit(0);
  return v;
}

RegistryKey RegistryKey::current_user() { return RegistryKey(reg_current_user()); }

RegResult<RegistryKey> RegistryKey::open(const RegistryKey& parent, std::string_view subkey,
                                         std::uint32_t access) {
  RegHandle h = nullptr;
  if (RegStatus s = reg_open_key(parent.handle_, subkey, access, &h); s != reg_error::success)
    return qlm::unexpected(s);
  return RegistryKey(h);
}

RegResult<std::pair<RegistryKey, bool>> RegistryKey::create(const RegistryKey& parent,
                                                            std::string_view subkey, std::uint32_t access) {
  RegHandle h = nullptr;
  bool created = false;
  if (RegStatus s = reg_create_key(parent.handle_, subkey, access, &h, &created); s != reg_error::success)
    return qlm::unexpected(s);
  return std::pair<RegistryKey, bool>(RegistryKey(h), created);
}

// The source is left with a null handle, so its destructor closes nothing.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    // The key closes its own handle before taking over the other's, so that handle is not leaked.
    if (handle_) reg_close_key(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

RegistryKey::~RegistryKey() {
  if (handle_) reg_close_key(handle_);  // a no-op for the predefined root
}

RegResult<RawValue> RegistryKey::read_raw(std::string_view name) const {
  RawValue v;
  v.bytes.resize(first_buffer);
  for (;;) {
    auto size = static_cast<std::uint32_t>(v.bytes.size());
    RegStatus s = reg_query_value(handle_, name, &v.type, v.bytes.data(), &size);
    // On more_data, `size` holds the length needed. Taking at least one more than the current size
    // makes every retry grow the buffer.
    if (s == reg_error::more_data) {
      // The value may grow again before the next call; the loop asks until it fits.
      v.bytes.resize(std::max<std::size_t>(size, v.bytes.size() + 1));
      continue;
    }
    if (s != reg_error::success) return qlm::unexpected(s);
    // Cuts the buffer down to the value's real length.
    v.bytes.resize(size);
    break;
  }
  // A type numbered above reg_type::qword is refused as bad_file_type, even though the store kept
  // it.
  if (v.type > reg_type::qword) return qlm::unexpected(reg_error::bad_file_type);
  return v;
}

RegResult<void> RegistryKey::write_raw(std::string_view name, const RawValue& value) const {
  // The store counts bytes in 32 bits, so a longer value is refused rather than cut short.
  if (value.bytes.size() > UINT32_MAX) return qlm::unexpected(reg_error::invalid_parameter);
  RegStatus s = reg_set_value(handle_, name, value.type, value.bytes.data(),
                              static_cast<std::uint32_t>(value.bytes.size()));
  if (s != reg_error::success) return qlm::unexpected(s);
  return {};
}

RegResult<void> RegistryKey::delete_value(std::string_view name) const {
  if (RegStatus s = reg_delete_value(handle_, name); s != reg_error::success) return qlm::unexpected(s);
  return {};
}

RegResult<std::string> RegistryKey::read_text(std::string_view name) const {
  auto raw = read_raw(name);
  if (!raw) return qlm::unexpected(raw.error());
  // Read errors pass through unchanged, and a value that is not a string type gives bad_file_type.
  return registry_text(*raw);
}

RegResult<void> RegistryKey::write_text(std::string_view name, std::string_view text) const {
  // The value is always stored as sz, whatever type it held before.
  return write_raw(name, registry_sz(text));
}

}  // namespace qlm::platform
