// The Secret Service store against a real keyring daemon; run through credential_keyring.sh.
#include <gtest/gtest.h>

#include "platform/credential_store.hpp"
#include "tests/platform/credential_keyring_bus.hpp"

namespace qlm::platform {
namespace {

TEST(SecretServiceStore, WritesReadsBackAndDeletesTheSecret) {
  auto store = secret_service_store();
  auto entry = store->entry("Quillmar client test", "remembered sign-in");
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_TRUE((*entry)->remove());

  auto absent = (*entry)->read();
  EXPECT_FALSE(absent) << "read fails while nothing is stored";

  ASSERT_TRUE((*entry)->write("first-token"));
  const std::string token = "r3fr\xc3\xa9sh.token/with=signs";
  auto written = (*entry)->write(token);
  ASSERT_TRUE(written) << written.error();
  auto read = (*entry)->read();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, token) << "a write replaces the earlier secret";

  // Another entry with the same labels sees it; one with another user label does not.
  auto again = store->entry("Quillmar client test", "remembered sign-in");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->read().value_or(""), token);
  auto other = store->entry("Quillmar client test", "another user");
  ASSERT_TRUE(other);
  EXPECT_FALSE((*other)->read());

  auto removed = (*entry)->remove();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE((*entry)->read());
  EXPECT_FALSE((*again)->read());
  EXPECT_TRUE((*entry)->remove()) << "deleting nothing is no failure";
}

// A locked keyring (a screen lock, a keyring tool) would ask the user to unlock it; the store fails instead
// of waiting on that prompt. A removal that left the secret in place says so, though the keyring itself
// answers it as "nothing removed".
TEST(SecretServiceStore, ALockedKeyringFailsWithoutPrompting) {
  auto store = secret_service_store();
  auto entry = store->entry("Quillmar client test", "locked");
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_TRUE((*entry)->write("kept"));
  auto empty = store->entry("Quillmar client test", "nothing stored");
  ASSERT_TRUE(empty) << empty.error();
  ASSERT_EQ(test::lock_login_collection(), "");

  // The refusal names the prompt; a prompt that was tried and failed (no display here) would not.
  auto read = (*entry)->read();
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("not shown"), std::string::npos) << read.error();
  auto written = (*entry)->write("new");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("not shown"), std::string::npos) << written.error();
  auto removed = (*entry)->remove();
  ASSERT_FALSE(removed) << "the secret stays in the locked keyring";
  EXPECT_EQ(removed.error(), "the keyring is locked");
  EXPECT_TRUE((*empty)->remove()) << "nothing stored is nothing to remove, locked or not";

  // Unlocked again, the secret is there as it was, and goes.
  ASSERT_EQ(test::unlock_login_collection(), "");
  EXPECT_EQ((*entry)->read().value_or("not read"), "kept");
  auto again = (*entry)->remove();
  EXPECT_TRUE(again) << again.error();
  EXPECT_FALSE((*entry)->read());
}

}  // namespace
}  // namespace qlm::platform
