/*
 * Tests the in-memory credential store, whose secrets are addressed by a service label and an
 * account label. It also checks that the Secret Service store gives no entry when no session bus
 * is reachable. The memory store's `stored` and `calls` let a test look at its contents and count
 * calls per operation directly. `fail` makes one operation return a given error until it is
 * cleared with nullopt.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::platform {
namespace {

using Op = MemoryCredentialStore::Op;

// Writing twice replaces the secret instead of adding one. An entry under the same service but
// another account label stays empty, and `stored` shows the store itself holds the value.
TEST(MemoryCredentialStore, WritesReadsBackAndRemovesOneSecretPerLabelPair) {
  MemoryCredentialStore store;
  auto entry = store.entry("Quillmar client", "remembered sign-in");
  ASSERT_TRUE(entry) << entry.error();
  auto other = store.entry("Quillmar client", "someone else");
  ASSERT_TRUE(other);

  EXPECT_FALSE((*entry)->read()) << "nothing stored yet";
  ASSERT_TRUE((*entry)->write("refresh-1"));
  ASSERT_TRUE((*entry)->write("refresh-2"));
  EXPECT_EQ((*entry)->read().value_or(""), "refresh-2");
  EXPECT_FALSE((*other)->read());
  EXPECT_EQ(store.stored("Quillmar client", "remembered sign-in"), "refresh-2");

  ASSERT_TRUE((*entry)->remove());
  EXPECT_FALSE((*entry)->read());
  EXPECT_TRUE((*entry)->remove()) << "removing nothing is not an error";
  EXPECT_EQ(store.stored("Quillmar client", "remembered sign-in"), std::nullopt);
}

// Each of the four operations is armed in turn. It must report exactly the armed text, leave the
// kept secret alone, and succeed once the failure is cleared.
TEST(MemoryCredentialStore, EachOperationCanBeMadeToFailAndRecover) {
  for (Op op : {Op::entry, Op::read, Op::write, Op::remove}) {
    SCOPED_TRACE(static_cast<int>(op));
    MemoryCredentialStore store;
    store.store("s", "u", "kept");
    auto entry = store.entry("s", "u");
    ASSERT_TRUE(entry);
    store.fail(op, "locked");

    // Runs the one operation under test and turns its result into the error text, or nullopt on
    // success, so the same checks serve all four operations.
    auto failed = [&]() -> std::optional<std::string> {
      switch (op) {
        case Op::entry: {
          auto e = store.entry("s", "u");
          return e ? std::nullopt : std::optional(e.error());
        }
        case Op::read: {
          auto r = (*entry)->read();
          return r ? std::nullopt : std::optional(r.error());
        }
        case Op::write: {
          auto r = (*entry)->write("new");
          return r ? std::nullopt : std::optional(r.error());
        }
        case Op::remove: {
          auto r = (*entry)->remove();
          return r ? std::nullopt : std::optional(r.error());
        }
      }
      return std::nullopt;
    };
    EXPECT_EQ(failed(), "locked");
    EXPECT_EQ(store.stored("s", "u"), "kept") << "a failed call changes nothing";
    store.fail(op, std::nullopt);
    EXPECT_EQ(failed(), std::nullopt);
    // The failing call plus the succeeding call make 2. For Op::entry the setup's `entry` call
    // also counts, giving 3.
    EXPECT_EQ(store.calls(op), op == Op::entry ? 3 : 2);
  }
}

// The bus address names a socket path inside an empty temporary folder, where nothing listens, so
// `entry` must fail with a non-empty error text.
TEST(SecretServiceStore, GivesNoEntryWithoutASessionBus) {
  test::TempDir dir;
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  auto entry = secret_service_store()->entry("Quillmar client test", "remembered sign-in");
  ASSERT_FALSE(entry);
  EXPECT_NE(entry.error(), "");
}

}  // namespace
}  // namespace qlm::platform
