// The Secret Service store against a real keyring daemon; run through credential_keyring.sh.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "platform/credential_store.hpp"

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

// A locked keyring would ask the user to unlock it; the store fails instead of waiting on that prompt.
TEST(SecretServiceStore, ALockedKeyringFailsWithoutPrompting) {
  auto store = secret_service_store();
  auto entry = store->entry("Quillmar client test", "locked");
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_TRUE((*entry)->write("kept"));

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service) << error->message;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection) << error->message;
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1) << (error ? error->message : "");
  g_list_free(objects);
  ASSERT_TRUE(secret_collection_get_locked(collection));

  // The refusal names the prompt; a prompt that was tried and failed (no display here) would not.
  auto read = (*entry)->read();
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("not shown"), std::string::npos) << read.error();
  auto written = (*entry)->write("new");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("not shown"), std::string::npos) << written.error();

  g_object_unref(collection);
  g_object_unref(service);
}

}  // namespace
}  // namespace qlm::platform
