/*
 * Turns each `CoreError` into its one player-facing sentence and escapes names placed into those
 * sentences. `quoted_name` walks UTF-8 with ICU's `U8_NEXT`, escaping invalid bytes, quotes,
 * backslashes, common controls and any code point that `needs_escape` flags. `gigabytes` formats
 * byte counts in integers, and `gigabytes_apart` adds decimals until a disk-space refusal's two
 * figures differ.
 */
#include "core/error.hpp"

#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/build_config.hpp"

namespace qlm::core {
namespace {

// Decimal gigabytes with `decimals` digits after the point (1 to 9), rounded half up, in integers so no
// byte count is misread through a double.
std::string gigabytes(std::uint64_t bytes, int decimals = 1) {
  std::uint64_t unit = 1'000'000'000, scale = 1;
  for (int i = 0; i < decimals; ++i) {
    unit /= 10;
    scale *= 10;
  }
  // Rounds half up: 1,250,000,000 bytes at one decimal gives a unit of 100,000,000, so units = 12
  // + 1 = 13, read as "1.3". At nine decimals the unit is 1, so there is no remainder to round.
  const std::uint64_t units = bytes / unit + (unit > 1 && bytes % unit >= unit / 2 ? 1 : 0);
  std::string fraction = std::to_string(units % scale);
  // Pads the fraction with leading zeros: at two decimals, 1205 units give "05", read as "12.05".
  fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
  return std::to_string(units / scale) + "." + fraction;
}

// The two figures of a disk-space refusal, with as many decimals as it takes for them to read apart.
std::pair<std::string, std::string> gigabytes_apart(std::uint64_t needed, std::uint64_t free) {
  int decimals = 1;
  while (decimals < 9 && needed != free && gigabytes(needed, decimals) == gigabytes(free, decimals)) ++decimals;
  return {gigabytes(needed, decimals), gigabytes(free, decimals)};
}

bool needs_escape(UChar32 c) {
  // Controls, format characters (bidi overrides), unassigned and private code points, and the Unicode
  // line and paragraph separators would let a name change how the sentence around it reads.
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return !u_isprint(c) || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Lower-case hex with at least two digits: 7 gives "07", 0x2028 gives "2028".
void append_hex(std::string& out, std::uint32_t value) {
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), digits[value & 15]);
    value >>= 4;
  } while (value);
  if (hex.size() < 2) hex.insert(hex.begin(), '0');
  out += hex;
}

}  // namespace

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // On an ill-formed sequence, `U8_NEXT` sets `c` negative and moves `i` past the bad bytes;
    // each of those bytes is written as \xNN.
    if (c < 0) {  // a byte that is not UTF-8
      for (int32_t k = start; k < i; ++k) {
        out += "\\x";
        append_hex(out, s[k]);
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (needs_escape(c)) {
      out += "\\u{";
      append_hex(out, static_cast<std::uint32_t>(c));
      out += "}";
    } else {
      // Characters that need no escape are copied as their original UTF-8 bytes.
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += "\"";
  return out;
}

std::string core_error_text(const CoreError& e) {
  switch (e.kind) {
    // NotFound shares Network's text, so the address in its payload is never shown.
    case ErrorKind::Network:
    case ErrorKind::NotFound:
      return "Couldn't reach the Quillmar servers. Check that this computer is online, then try again.";
    case ErrorKind::NotReleased:
      return e.text + " isn't out yet.";
    case ErrorKind::BadSignature:
      return "The download list didn't carry Quillmar's signature, so nothing was changed. Try again in a "
             "few "
             "minutes; if it keeps happening, tell us at " +
             build::site_host() + ".";
    case ErrorKind::BadList:
      return "The download list couldn't be read, so nothing was changed. Try again in a few minutes.";
    case ErrorKind::UnsafeName:
      // The name comes from the download list, so it goes through `quoted_name` to keep the
      // sentence on one line and unaltered.
      return "The download list named a file outside the game folder (" + quoted_name(e.text) +
             "), so nothing was changed. Tell us at " + build::site_host() + ".";
    case ErrorKind::Damaged:
      return "A file arrived damaged (" + e.text +
             "), so nothing was changed. Try again; what already arrived is kept.";
    case ErrorKind::Io:
      return "Couldn't read or write a file (" + e.text +
             "). Check the folder still exists and you can write to it, or choose another in Settings.";
    case ErrorKind::CommitFailed:
      return "Couldn't put the new files in place: " + e.text;
    case ErrorKind::Stopped:
      return "Stopped. What already arrived is kept for next time.";
    case ErrorKind::NoWholeFileList:
    case ErrorKind::SignedOut:
    case ErrorKind::Message:
    case ErrorKind::NeedsCode:
      return e.text;
    case ErrorKind::DiskSpace: {
      const auto [needed, available] = gigabytes_apart(e.needed, e.free);
      return "Not enough disk space: this needs about " + needed + " GB free and the disk has " + available +
             " GB. Free some space or choose another folder in Settings.";
    }
    case ErrorKind::Older:
      return "This release (" + e.text + ") is older than what you have (" + e.text2 +
             "), so nothing was changed.";
    case ErrorKind::Running:
      return "Close the game, then update. " + e.text +
             " is running, and its files can't be replaced while it is; what was downloaded is kept.";
  }
  // Reached only by a `kind` value outside the enumerators.
  return e.text;
}

}  // namespace qlm::core
