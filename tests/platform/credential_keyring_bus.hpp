#pragma once
// The test keyring as a screen lock or a keyring tool sees it, straight on the session bus: lock and unlock
// its login collection without any prompt, find the daemon's process, count the items a search finds.
// For the programs that credential_keyring.sh runs.
#include <gio/gio.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qlm::test {

inline constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";
// The password credential_keyring.sh unlocks the keyring with.
inline constexpr const char* kKeyringPassword = "pw";

namespace keyring_bus_detail {

constexpr const char* secrets = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";
constexpr const char* service_interface = "org.freedesktop.Secret.Service";

// One connection to the session bus; a plain session of the keyring lives as long as its connection.
class Bus {
 public:
  Bus() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      error_ = error->message;
      g_error_free(error);
    }
  }
  ~Bus() {
    if (bus_) g_object_unref(bus_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The answer of one call (the caller unrefs it), or none and the bus's error text.
  std::pair<GVariant*, std::string> call(const char* dest, const char* path, const char* interface,
                                         const char* method, GVariant* args) {
    if (!bus_) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return {nullptr, error_};
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, dest, path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      std::string text = error->message;
      g_error_free(error);
      return {nullptr, text};
    }
    return {reply, ""};
  }

 private:
  GDBusConnection* bus_ = nullptr;
  std::string error_;
};

inline std::vector<std::string> paths(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) out.emplace_back(path);
  return out;
}

}  // namespace keyring_bus_detail

// "" once the login collection is locked, else why not.
inline std::string lock_login_collection() {
  using namespace keyring_bus_detail;
  Bus bus;
  const gchar* objects[] = {kLoginCollection, nullptr};
  auto [reply, error] = bus.call(secrets, service_path, service_interface, "Lock",
                                 g_variant_new("(^ao)", const_cast<gchar**>(objects)));
  if (!reply) return error;
  GVariant* locked = g_variant_get_child_value(reply, 0);
  const auto done = paths(locked);
  g_variant_unref(locked);
  g_variant_unref(reply);
  return done == std::vector<std::string>{kLoginCollection} ? "" : "the daemon did not lock the collection";
}

// "" once the login collection is unlocked with the keyring's password, else why not. The daemon's own
// interface for it takes the password in a plain session of this connection.
inline std::string unlock_login_collection() {
  using namespace keyring_bus_detail;
  Bus bus;
  auto [opened, error] = bus.call(secrets, service_path, service_interface, "OpenSession",
                                  g_variant_new("(sv)", "plain", g_variant_new_string("")));
  if (!opened) return error;
  const gchar* session = nullptr;
  GVariant* output = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  g_variant_unref(output);
  const std::string session_path = session;
  g_variant_unref(opened);

  const std::string password = kKeyringPassword;
  GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1);
  GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  GVariant* master = g_variant_new("(o@ay@ays)", session_path.c_str(), params, value, "text/plain");
  auto [unlocked, unlock_error] =
      bus.call(secrets, service_path, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
               "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", kLoginCollection, master));
  if (unlocked) g_variant_unref(unlocked);
  auto [closed, close_error] =
      bus.call(secrets, session_path.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr);
  if (closed) g_variant_unref(closed);
  return unlock_error;
}

// How many items the attributes find, unlocked and locked; none when the search fails. Nothing is unlocked.
struct FoundItems {
  size_t unlocked = 0;
  size_t locked = 0;
};
inline std::optional<FoundItems> search_items(const std::map<std::string, std::string>& attributes) {
  using namespace keyring_bus_detail;
  Bus bus;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [key, value] : attributes)
    g_variant_builder_add(&builder, "{ss}", key.c_str(), value.c_str());
  auto [reply, error] =
      bus.call(secrets, service_path, service_interface, "SearchItems", g_variant_new("(a{ss})", &builder));
  if (!reply) return std::nullopt;
  GVariant* unlocked = g_variant_get_child_value(reply, 0);
  GVariant* locked = g_variant_get_child_value(reply, 1);
  FoundItems found{g_variant_n_children(unlocked), g_variant_n_children(locked)};
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(reply);
  return found;
}

// The keyring daemon's process, as the bus knows it; 0 when it does not.
inline pid_t keyring_daemon_pid() {
  keyring_bus_detail::Bus bus;
  auto [reply, error] =
      bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "GetConnectionUnixProcessID", g_variant_new("(s)", keyring_bus_detail::secrets));
  if (!reply) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

}  // namespace qlm::test
