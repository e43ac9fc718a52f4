#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace qlm::core {
namespace {

TEST(Base64, DecodesCanonicalAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"Zg", std::nullopt},        // padding missing
      {"Zg=", std::nullopt},       // padding short
      {"Zh==", std::nullopt},      // unused bits set: not canonical
      {"Zm9=", std::nullopt},      // unused bits set: not canonical
      {"Z===", std::nullopt},      // three pads
      {"Zg==Zg==", std::nullopt},  // padding in the middle
      {"Zm 9", std::nullopt},      // white space is the caller's to trim
      {"Zm-_", std::nullopt},      // URL alphabet is not standard
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodeRoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    bytes.push_back(static_cast<char>(i * 37));
  }
}

}  // namespace
}  // namespace qlm::core
