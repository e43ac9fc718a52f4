// The credential store on a Linux desktop: the Secret Service (a keyring daemon on the session bus).
#include <libsecret/secret.h>

#include "platform/credential_store.hpp"

namespace qlm::platform {
namespace {

// libsecret shows the keyring's prompt (unlock, make a keyring) and waits for the user without a time-out.
// This service refuses every prompt instead, so no call ever waits on a dialog.
struct RefusingService {
  // The parent instance must be the first member so a pointer to this struct can be used as a
  // `SecretService`.
  SecretService parent;
};
struct RefusingServiceClass {
  SecretServiceClass parent_class;
};

// Registers the subclass of `SecretService`; the macro expects `refusing_service_init` and
// `refusing_service_class_init` below and yields `refusing_service_get_type`.
G_DEFINE_TYPE(RefusingService, refusing_service, SECRET_TYPE_SERVICE)

constexpr const char* refused_text = "the keyring asked for a prompt (it is locked or not set up), which is not shown";

// Any synchronous libsecret call that needs a prompt gets this permission-denied error instead,
// with `refused_text` as its message.
GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, refused_text);
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable* cancellable,
                         GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  // The task is finished with the error at once; the caller receives it through
  // `refuse_prompt_finish`.
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", refused_text);
  g_object_unref(task);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  // The task only ever holds an error, so this returns null with `error` set.
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void refusing_service_init(RefusingService*) {}

void refusing_service_class_init(RefusingServiceClass* klass) {
  // Only the three prompt methods are replaced; everything else is inherited from `SecretService`.
  klass->parent_class.prompt_sync = refuse_prompt_sync;
  klass->parent_class.prompt_async = refuse_prompt_async;
  klass->parent_class.prompt_finish = refuse_prompt_finish;
}

// Items are matched by the two string attributes; the null-named entry ends the attribute list.
const SecretSchema schema = {
    "games.quillmar.client.Credential",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

struct GObjectFree {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashFree {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of `error` and frees it; a null error gives the `otherwise` text.
std::string take_text(GError* error, const char* otherwise) {
  ErrorPtr owned(error);
  return owned ? std::string(owned->message) : std::string(otherwise);
}

class SecretServiceEntry : public CredentialEntry {
 public:
  // `label_` is the item's display name: service "game" with user "player1" gives "game
  // (player1)".
  SecretServiceEntry(SecretService* service, std::string service_label, std::string user_label)
      : service_(service),
        label_(service_label + " (" + user_label + ")"),
        service_label_(std::move(service_label)),
        user_label_(std::move(user_label)) {}

  qlm::expected<std::string, std::string> read() override {
    // Calls on one entry run one at a time on its service connection.
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    std::unique_ptr<SecretValue, ValueFree> value(
        secret_service_lookup_sync(service(), &schema, attributes().get(), nullptr, &error));
    // No value with no error means no matching item, so the fallback text is used.
    if (!value) return qlm::unexpected(take_text(error, "nothing is stored"));
    gsize size = 0;
    const gchar* bytes = secret_value_get(value.get(), &size);
    // Secrets are returned only as text; bytes that are not UTF-8 are reported, never returned.
    if (!g_utf8_validate(bytes, static_cast<gssize>(size), nullptr))
      return qlm::unexpected(std::string("the stored secret is not text"));
    return std::string(bytes, size);
  }

  qlm::expected<void, std::string> write(std::string_view secret) override {
    std::lock_guard lock(mutex_);
    std::unique_ptr<SecretValue, ValueFree> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    // Replaces an item with the same attributes.
    if (!secret_service_store_sync(service(), &schema, attributes().get(), SECRET_COLLECTION_DEFAULT,
                                   label_.c_str(), value.get(), nullptr, &error))
      return qlm::unexpected(take_text(error, "the keyring did not store the secret"));
    return {};
  }

  qlm::expected<void, std::string> remove() override {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    // A false result with no error means nothing matched, which counts as a successful remove.
    if (!secret_service_clear_sync(service(), &schema, attributes().get(), nullptr, &error) && error)
      return qlm::unexpected(take_text(error, ""));
    // The clear skips a locked item and answers as if nothing was stored, so look whether one is left:
    // the search sees locked items too and unlocks none.
    GList* left = secret_service_search_sync(service(), &schema, attributes().get(), SECRET_SEARCH_ALL,
                                             nullptr, &error);
    if (error) return qlm::unexpected(take_text(error, ""));
    bool locked = false;
    // Any locked item among those left chooses the locked message.
    for (GList* item = left; item; item = item->next)
      locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
    const bool kept = left != nullptr;
    // Frees the list and drops the reference held on each item.
    g_list_free_full(left, g_object_unref);
    if (kept) return qlm::unexpected(std::string(locked ? "the keyring is locked" : "the keyring kept it"));
    return {};
  }

 private:
  // `service_` is stored as `void` so the `gpointer` deleter fits; this casts it back.
  SecretService* service() { return SECRET_SERVICE(service_.get()); }
  std::unique_ptr<GHashTable, HashFree> attributes() const {
    // A new table per call; in `attributes().get()` it lives until the end of the full expression,
    // so through the libsecret call.
    return std::unique_ptr<GHashTable, HashFree>(secret_attributes_build(
        &schema, "service", service_label_.c_str(), "user", user_label_.c_str(), nullptr));
  }

  std::mutex mutex_;
  std::unique_ptr<void, GObjectFree> service_;
  std::string label_;
  std::string service_label_;
  std::string user_label_;
};

class SecretServiceStore : public CredentialStore {
 public:
  qlm::expected<std::unique_ptr<CredentialEntry>, std::string> entry(std::string_view service_label,
                                                                     std::string_view user_label) override {
    // Refused before the bus is contacted.
    if (service_label.empty() || user_label.empty())
      return qlm::unexpected(std::string("a credential needs a service and a user label"));
    GError* error = nullptr;
    // Opened per entry: a keyring daemon that restarted since an earlier entry is found again.
    SecretService* service = secret_service_open_sync(refusing_service_get_type(), nullptr,
                                                      SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return qlm::unexpected(take_text(error, "the keyring could not be reached"));
    return std::make_unique<SecretServiceEntry>(service, std::string(service_label), std::string(user_label));
  }
};

}  // namespace

// The store keeps no state, so each call returns an independent one.
std::shared_ptr<CredentialStore> secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace qlm::platform
