/*
 * Tests the registry layer: conversion between raw values and text, and a store of keys and values
 * kept in a file under a RegistrySandbox. RegistryKey offers create, open, read, write and delete
 * on top of reg_* calls that keep the Windows contract for sizes, access rights and
 * case-insensitive names. Further tests cover concurrent writers, a write whose rename fails, and
 * store files from other programs. Those files must be read when in the expected form, and
 * otherwise refused and left unchanged.
 */
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "platform/registry.hpp"
#include "tests/support/fifo.hpp"
#include "tests/support/registry_sandbox.hpp"

namespace qlm::platform {
namespace {

RawValue raw(std::uint32_t type, std::vector<std::uint8_t> bytes) { return {std::move(bytes), type}; }

// UTF-16LE units, as the bytes of a value.
std::vector<std::uint8_t> units(std::initializer_list<char16_t> us) {
  std::vector<std::uint8_t> out;
  for (char16_t u : us) {
    // Low byte first: the unit 0xD83C becomes the bytes 0x3C, then 0xD8.
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// Only the three string types count as text, and every other type gives bad_file_type. All
// trailing zero units are removed, and multi-string parts are joined with newlines. A leftover odd
// byte is ignored, and an unpaired surrogate becomes U+FFFD.
TEST(RegistryText, TextRule) {
  struct Case {
    const char* what;
    RawValue value;
    RegResult<std::string> expected;
  };
  const Case cases[] = {
      {"REG_SZ with its zero", raw(reg_type::sz, units({'a', 'b', 0})), "ab"},
      {"every zero at the end goes", raw(reg_type::sz, units({'a', 0, 0, 0})), "a"},
      {"REG_MULTI_SZ one per line", raw(reg_type::multi_sz, units({'a', 0, 'b', 0, 0})), "a\nb"},
      {"REG_EXPAND_SZ not expanded", raw(reg_type::expand_sz, units({'%', 'X', '%', 0})), "%X%"},
      {"odd last byte ignored", raw(reg_type::sz, {'a', 0, 'b'}), "a"},
      {"surrogate pair", raw(reg_type::sz, units({0xD83C, 0xDFB2, 0})), "\xF0\x9F\x8E\xB2"},
      {"unpaired high surrogate", raw(reg_type::sz, units({0xD83C, 'x'})), "\xEF\xBF\xBDx"},
      {"lone low surrogate", raw(reg_type::sz, units({0xDC00})), "\xEF\xBF\xBD"},
      {"empty", raw(reg_type::sz, {}), ""},
      {"REG_DWORD is no text", raw(reg_type::dword, {1, 0, 0, 0}), qlm::unexpected(reg_error::bad_file_type)},
      {"REG_BINARY is no text", raw(reg_type::binary, units({'a', 0})),
       qlm::unexpected(reg_error::bad_file_type)},
  };
  for (const auto& c : cases) EXPECT_EQ(registry_text(c.value), c.expected) << c.what;
}

// registry_sz gives exactly one terminating zero unit, so 22 units make 44 bytes, and
// registry_text turns it back into the same UTF-8 text.
TEST(RegistryText, SzFormRoundTrips) {
  const std::string text = "C:\\Games\\Quillmar \xC3\xA9\xF0\x9F\x8E\xB2";
  RawValue v = registry_sz(text);
  EXPECT_EQ(v.type, reg_type::sz);
  EXPECT_EQ(v.bytes.size(), (18 + 1 + 2 + 1) * 2u);  // 18 ASCII, é, a surrogate pair, the zero
  EXPECT_EQ(registry_text(v), text);
  EXPECT_EQ(registry_sz("a").bytes, units({'a', 0}));
}

// The fixture's sandbox_ is made before each test and gives the store its file. `key` creates or
// opens the Client key with full access and returns only the handle, dropping the flag that says
// whether it was new.
class RegistryStore : public ::testing::Test {
 protected:
  RegistryKey key(std::string_view path = "Software\\Quillmar\\Client") {
    auto k = RegistryKey::create(RegistryKey::current_user(), path, reg_access::all_access);
    EXPECT_TRUE(k.has_value());
    return std::move(k->first);
  }
  test::RegistrySandbox sandbox_;
};

// A 3003-character value checks that text is read whole, not cut at some buffer size. Its raw form
// is (3003 + 1) * 2 = 8008 bytes.
TEST_F(RegistryStore, LongTextIsReadWhole) {
  std::string text(3000, 'x');
  text += "end";
  ASSERT_TRUE(key().write_text("Long", text));
  auto raw_value = key().read_raw("Long");
  ASSERT_TRUE(raw_value);
  EXPECT_EQ(raw_value->bytes.size(), (text.size() + 1) * 2);
  EXPECT_EQ(key().read_text("Long"), text);
}

// With no buffer, the size is reported. A size that is too small gives more_data and the needed
// size, and a buffer that is large enough gets the bytes with size set to the real length. Key
// paths and value names match regardless of case.
TEST_F(RegistryStore, QueryKeepsTheWindowsContract) {
  ASSERT_TRUE(key().write_raw("V", raw(reg_type::binary, {1, 2, 3, 4, 5})));
  auto k = key();
  RegHandle h = nullptr;
  ASSERT_EQ(reg_open_key(reg_current_user(), "software\\QUILLMAR\\client", reg_access::read, &h),
            reg_error::success);

  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(reg_query_value(h, "v", &type, nullptr, &size), reg_error::success);
  EXPECT_EQ(size, 5u);
  std::uint8_t buf[8] = {};
  // size holds the buffer's capacity on input and the value's length on output.
  size = 3;
  EXPECT_EQ(reg_query_value(h, "V", &type, buf, &size), reg_error::more_data);
  EXPECT_EQ(size, 5u);
  size = sizeof buf;
  EXPECT_EQ(reg_query_value(h, "V", &type, buf, &size), reg_error::success);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(type, reg_type::binary);
  EXPECT_EQ(buf[4], 5);
  EXPECT_EQ(reg_query_value(h, "Missing", &type, buf, &size), reg_error::file_not_found);
  // Opened for reading only.
  EXPECT_EQ(reg_set_value(h, "V", reg_type::binary, buf, 1), reg_error::access_denied);
  EXPECT_EQ(reg_delete_value(h, "V"), reg_error::access_denied);
  EXPECT_EQ(reg_close_key(h), reg_error::success);

  // RegistryKey passes the same errors on: a missing key, a read through a key opened only for
  // set_value, and deleting a missing value.
  auto missing = RegistryKey::open(RegistryKey::current_user(), "Software\\Nobody", reg_access::read);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), reg_error::file_not_found);
  auto write_only =
      RegistryKey::open(RegistryKey::current_user(), "Software\\Quillmar\\Client", reg_access::set_value);
  ASSERT_TRUE(write_only);
  EXPECT_EQ(write_only->read_raw("V").error(), reg_error::access_denied);
  EXPECT_EQ(k.delete_value("Missing").error(), reg_error::file_not_found);
}

TEST_F(RegistryStore, TypesAboveQwordAreRefused) {
  ASSERT_TRUE(key().write_raw("Odd", raw(12, {1})));
  EXPECT_EQ(key().read_raw("Odd").error(), reg_error::bad_file_type);
  ASSERT_TRUE(key().write_raw("Q", raw(reg_type::qword, {1, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(key().read_raw("Q")->type, reg_type::qword);
}

// create reports in `second` whether the key was newly made, and a second create in other case
// finds the existing one. The key A\B on the way is made too, and create works relative to a key
// handle. An empty part between two backslashes gives invalid_parameter.
TEST_F(RegistryStore, CreateMakesEveryKeyOnTheWayOnce) {
  auto first = RegistryKey::create(RegistryKey::current_user(), "A\\B\\C", reg_access::all_access);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->second);
  auto again = RegistryKey::create(RegistryKey::current_user(), "a\\b\\c", reg_access::all_access);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->second);
  EXPECT_TRUE(RegistryKey::open(RegistryKey::current_user(), "A\\B", reg_access::read));
  auto below = RegistryKey::create(first->first, "D", reg_access::all_access);
  ASSERT_TRUE(below);
  EXPECT_TRUE(RegistryKey::open(RegistryKey::current_user(), "A\\B\\C\\D", reg_access::read));
  EXPECT_EQ(RegistryKey::open(RegistryKey::current_user(), "A\\\\B", reg_access::read).error(),
            reg_error::invalid_parameter);
}

// Writing under ADOPT replaces the Adopt value instead of adding a second one, and a delete in
// mixed case removes it.
TEST_F(RegistryStore, ValueNamesIgnoreCaseAndReplaceInPlace) {
  ASSERT_TRUE(key().write_text("Adopt", "one"));
  ASSERT_TRUE(key().write_text("ADOPT", "two"));
  EXPECT_EQ(key().read_text("adopt"), "two");
  ASSERT_TRUE(key().delete_value("aDoPt"));
  EXPECT_EQ(key().read_text("Adopt").error(), reg_error::file_not_found);
}

// The key is created before the threads start, so each of the eight can open it. Each thread
// writes ten distinct values through its own handle, and all 80 must be readable afterwards, so no
// writer's change to the shared file is lost.
TEST_F(RegistryStore, ConcurrentWritersLoseNothing) {
  (void)key();
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([t] {
      auto k = RegistryKey::open(RegistryKey::current_user(), "Software\\Quillmar\\Client",
                                 reg_access::all_access);
      for (int i = 0; i < 10; ++i)
        (void)k->write_text("v" + std::to_string(t) + "-" + std::to_string(i), "x");
    });
  }
  for (auto& w : writers) w.join();
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(key().read_text("v" + std::to_string(t) + "-" + std::to_string(i)), "x") << t << "-" << i;
  // No temporary siblings are left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(sandbox_.store_file().parent_path()))
    files += !e.is_directory();
  EXPECT_EQ(files, 2);  // the store and its lock
}

// The store holds text that is not valid JSON, so open and create fail with bad_db. create must
// not rewrite the file to repair it; its bytes stay exactly as written.
TEST_F(RegistryStore, AStoreNotInItsFormIsNeverOverwritten) {
  ASSERT_TRUE(key().write_text("Adopt", "x"));
  { std::ofstream(sandbox_.store_file(), std::ios::trunc) << "{\"keys\": [1, 2"; }
  EXPECT_EQ(RegistryKey::open(RegistryKey::current_user(), "Software", reg_access::read).error(),
            reg_error::bad_db);
  EXPECT_EQ(RegistryKey::create(RegistryKey::current_user(), "Software\\X", reg_access::all_access).error(),
            reg_error::bad_db);
  std::ifstream in(sandbox_.store_file());
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "{\"keys\": [1, 2");
}

// Under the hook only rename fails, and that alone must make write_text report cant_write and keep
// the old value.
TEST_F(RegistryStore, AFailedWriteKeepsTheOldValue) {
  ASSERT_TRUE(key().write_text("Adopt", "old"));
  {
    testing::ScopedFaultHook hook([](testing::Op op, const fs::path&, const fs::path&) {
      return op == testing::Op::rename ? std::make_error_code(std::errc::io_error) : std::error_code{};
    });
    EXPECT_EQ(key().write_text("Adopt", "new").error(), reg_error::cant_write);
  }
  EXPECT_EQ(key().read_text("Adopt"), "old");
}

TEST_F(RegistryStore, AValueWrittenByAnotherProgramIsRead) {
  // What an installer writes: the file's documented form, a REG_SZ in UTF-16LE hex.
  std::filesystem::create_directories(sandbox_.store_file().parent_path());
  std::ofstream(sandbox_.store_file())
      << R"({"keys":{"Software":{},"Software\\Quillmar":{},"Software\\Quillmar\\Client":)"
      << R"({"Adopt":{"type":1,"data":"2f0067000000"}}}})";
  EXPECT_EQ(key().read_text("Adopt"), "/g");
}

// Files another program left: what this store cannot hold safely is refused, never crashes it and is
// never overwritten.
TEST_F(RegistryStore, OddFilesFromAnotherProgram) {
  // Both files hold the Client key, so each refusal comes from the odd content alone: the deep
  // nesting in one case and the leading byte-order mark in the other.
  const std::string client = R"({"keys":{"Software":{},"Software\\Quillmar":{},"Software\\Quillmar\\Client":)";
  // 200,000 opening brackets, each one more nesting level, then as many closing ones.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a value nested 200,000 levels deep", client + R"({"Adopt":{"type":1,"data":"","x":)" + deep + "}}}}"},
      {"a byte-order mark", "\xEF\xBB\xBF" + client + "{}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(sandbox_.store_file().parent_path());
    std::ofstream(sandbox_.store_file(), std::ios::trunc) << c.text;
    // create is a call that writes the store, so the test checks both its refusal and that the
    // file's bytes are unchanged.
    EXPECT_EQ(RegistryKey::create(RegistryKey::current_user(), "Software\\New", reg_access::all_access).error(),
              reg_error::bad_db);
    std::ifstream in(sandbox_.store_file(), std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), c.text);
  }
}

// A FIFO in place of the store must be refused with cant_read and left a FIFO.
// read_without_blocking gives an empty result if the open waited for a writer.
TEST_F(RegistryStore, AStoreThatIsAPipeIsRefusedWithoutWaiting) {
  test::make_fifo(sandbox_.store_file());
  auto opened = test::read_without_blocking(sandbox_.store_file(), [] {
    return RegistryKey::open(RegistryKey::current_user(), "Software", reg_access::read);
  });
  ASSERT_TRUE(opened) << "the store's reader waited for a writer";
  EXPECT_EQ(opened->error(), reg_error::cant_read);
  EXPECT_TRUE(std::filesystem::is_fifo(sandbox_.store_file()));
}

// 4294967297 is 2^32 + 1, which does not fit the 32-bit type, so that value must read as
// bad_file_type. A bad value must not keep the key's other values from being read.
TEST_F(RegistryStore, ATypeWiderThan32BitsIsABadType) {
  std::filesystem::create_directories(sandbox_.store_file().parent_path());
  std::ofstream(sandbox_.store_file())
      << R"({"keys":{"Software":{},"Software\\Quillmar":{},"Software\\Quillmar\\Client":)"
      << R"({"Wide":{"type":4294967297,"data":"00"},"Adopt":{"type":1,"data":"2f0067000000"}}}})";
  EXPECT_EQ(key().read_raw("Wide").error(), reg_error::bad_file_type);
  EXPECT_EQ(key().read_text("Adopt"), "/g") << "the other values stay readable";
}

}  // namespace
}  // namespace qlm::platform
