/*
 * Checks the user-facing text that core_error_text gives each CoreError kind. It also checks the
 * helpers behind that text: the gigabyte format for disk-space figures, and quoted_name, which
 * escapes a file name for display. Texts that name the support site are built from
 * build::site_host(), so the expected strings follow the build's setting. Each table pairs an
 * input with its exact expected text.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include "core/build_config.hpp"

namespace qlm::core {
namespace {

// Network failures and missing files share one message, and the detail passed in, such as the URL,
// appears in neither.
TEST(CoreErrorText, EveryVariant) {
  const auto site = build::site_host();
  struct Case {
    CoreError error;
    std::string text;
  } cases[] = {
      {CoreError::network("https://x/latest.json: timed out"),
       "Couldn't reach the Quillmar servers. Check that this computer is online, then try again."},
      {CoreError::not_found("https://x/y"),
       "Couldn't reach the Quillmar servers. Check that this computer is online, then try again."},
      {CoreError::not_released("Quillmar Racing"), "Quillmar Racing isn't out yet."},
      {CoreError::bad_signature(),
       "The download list didn't carry Quillmar's signature, so nothing was changed. Try again in a few "
       "minutes; "
       "if it keeps happening, tell us at " +
           site + "."},
      {CoreError::bad_list("no version"),
       "The download list couldn't be read, so nothing was changed. Try again in a few minutes."},
      {CoreError::unsafe_name("../x"),
       "The download list named a file outside the game folder (\"../x\"), so nothing was changed. Tell us "
       "at " +
           site + "."},
      {CoreError::damaged("packs/a.pck"),
       "A file arrived damaged (packs/a.pck), so nothing was changed. Try again; what already arrived is "
       "kept."},
      {CoreError::io("writing a staged file", "No space left on device"),
       "Couldn't read or write a file (writing a staged file: No space left on device). Check the folder "
       "still "
       "exists and you can write to it, or choose another in Settings."},
      {CoreError::commit_failed("The old files were put back."),
       "Couldn't put the new files in place: The old files were put back."},
      {CoreError::stopped(), "Stopped. What already arrived is kept for next time."},
      {CoreError::no_whole_file_list("Version 1.2 has no whole-file list for this platform yet."),
       "Version 1.2 has no whole-file list for this platform yet."},
      {CoreError::disk_space(52'345'678'901, 7'000'000'000),
       "Not enough disk space: this needs about 52.3 GB free and the disk has 7.0 GB. Free some space or "
       "choose "
       "another folder in Settings."},
      {CoreError::older("1.2", "1.10"),
       "This release (1.2) is older than what you have (1.10), so nothing was changed."},
      {CoreError::running("Quillmar"),
       "Close the game, then update. Quillmar is running, and its files can't be replaced while it is; what "
       "was "
       "downloaded is kept."},
      {CoreError::signed_out("Please sign in again."), "Please sign in again."},
      {CoreError::message("That folder holds no game."), "That folder holds no game."},
      {CoreError::needs_code("Enter the six-digit code."), "Enter the six-digit code."},
  };
  // On a mismatch the kind is printed as a number to identify the failing case.
  for (const auto& c : cases) EXPECT_EQ(core_error_text(c.error), c.text) << static_cast<int>(c.error.kind);
  // Kinds whose text comes from the caller pass it through unchanged, so an empty text stays empty
  // instead of gaining a stock message.
  for (auto e : {CoreError::message(""), CoreError::signed_out(""), CoreError::needs_code(""),
                 CoreError::no_whole_file_list("")}) {
    EXPECT_EQ(core_error_text(e), "");
  }
}

// Needed is pinned at UINT64_MAX, which shows as 18446744073.7 GB, so only the free figure varies.
// Figures are in units of 10^9 bytes, rounded half up to one decimal: 49,999,999 gives 0.0 and
// 50,000,000 gives 0.1.
TEST(CoreErrorText, GigabytesRoundToOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* shown;
  } cases[] = {
      {0, "0.0"},
      {49'999'999, "0.0"},
      {50'000'000, "0.1"},
      {949'999'999, "0.9"},
      {950'000'000, "1.0"},
      {52'345'678'901, "52.3"},
      {18'446'744'073'709'551'615ull, "18446744073.7"},
  };
  // In the last case both figures are UINT64_MAX, and equal figures keep the single decimal.
  for (const auto& c : cases) {
    EXPECT_EQ(core_error_text(CoreError::disk_space(UINT64_MAX, c.bytes)),
              std::string("Not enough disk space: this needs about 18446744073.7 GB free and the disk has ") +
                  c.shown + " GB. Free some space or choose another folder in Settings.");
  }
}

// Figures that would read the same get the decimals it takes to tell them apart, both alike.
TEST(CoreErrorText, DiskFiguresThatRoundAlikeGetMoreDecimals) {
  // At one decimal, 120,000,000 and 110,000,000 both read 0.1, so both get two. 100,000,001
  // against 100,000,000 needs nine decimals before the figures differ. Equal figures never differ,
  // so they keep one decimal.
  struct Case {
    std::uint64_t needed, free;
    const char* needed_text;
    const char* free_text;
  } cases[] = {
      {52'345'678'901, 7'000'000'000, "52.3", "7.0"},
      {120'000'000, 110'000'000, "0.12", "0.11"},
      {149'999'999, 100'000'000, "0.15", "0.10"},
      {100'000'001, 100'000'000, "0.100000001", "0.100000000"},
      {5'000'000'000, 5'000'000'000, "5.0", "5.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core_error_text(CoreError::disk_space(c.needed, c.free)),
              std::string("Not enough disk space: this needs about ") + c.needed_text + " GB free and the disk has " +
                  c.free_text + " GB. Free some space or choose another folder in Settings.")
        << c.needed << " " << c.free;
  }
}

TEST(CoreErrorText, QuotedNameStaysOneLine) {
  struct Case {
    std::string name, quoted;
  } cases[] = {
      {"plain.pck", R"("plain.pck")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"a\x1b[2Jb\x7f", R"("a\u{1b}[2Jb\u{7f}")"},
      {"a\xc2\x85z", R"("a\u{85}z")"},        // C1 next line
      {"a\xe2\x80\xa8z", R"("a\u{2028}z")"},  // line separator
      {"a\xe2\x80\xaez", R"("a\u{202e}z")"},  // right-to-left override
      {"\xff\xfe", R"("\xff\xfe")"},          // not UTF-8
      {"Stra\xc3\x9f"
       "e \xe6\x97\xa5",
       "\"Stra\xc3\x9f"
       "e \xe6\x97\xa5\""},  // printable text kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_name(c.name), c.quoted);
    const auto text = core_error_text(CoreError::unsafe_name(c.name));
    // Whatever the name holds, the full error text must contain no newline, carriage return or
    // NUL, so it stays on one line.
    EXPECT_EQ(text.find_first_of(std::string("\n\r\0", 3)), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qlm::core
