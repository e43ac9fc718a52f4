// Seconds from starting the launcher until its window shows the game tiles, and until the dock has the
// status answer (its primary button no longer "Checking"), with a keyring or a download server that
// never answers. Measured, not asserted. See CMakeLists.txt for how to run it.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tests/window/journeys/world.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Owns the Secret Service's name and drops every call to it: each caller waits out the bus's time-out.
GDBusConnection* dead_keyring() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) throw std::runtime_error(error->message);
  g_dbus_connection_add_filter(
      bus,
      +[](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) throw std::runtime_error(error->message);
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != 1) throw std::runtime_error("the Secret Service's name is taken");
  return bus;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: start_stalls_bench working|dead ok|silent|drop [PROGRAM]\n");
    return 2;
  }
  const std::string keyring = argv[1], server_mode = argv[2];
  const std::string program = argc > 3 ? argv[3] : "";
  try {
    if (keyring == "dead") dead_keyring();
    qlm::test::World world;
    // The world's one stand-in is also the account service and the web site, which keep answering: only
    // the download server's documents (nothing is published) fall to the misbehaving fallback.
    if (server_mode == "ok") {
      world.publish("quillmar", "1.0.0");
    } else if (server_mode == "silent") {
      world.server().fallback([](const qlm::test::Seen&) {
        auto reply = qlm::test::Reply::ok("late");
        reply.delay = 30min;
        return reply;
      });
    } else if (server_mode == "drop") {
      world.server().fallback([](const qlm::test::Seen&) { return qlm::test::Reply::refuse_connection(); });
    } else {
      throw std::runtime_error("no such server: " + server_mode);
    }
    const auto t0 = Clock::now();
    try {
      world.open({}, program);
    } catch (const std::exception&) {
      world.wait_for("document.querySelectorAll('#tiles [data-id]').length > 0", "the tiles", 600s);
    }
    const double tiles = seconds_since(t0);
    world.wait_for("!document.getElementById('primary').textContent.includes('Checking')", "the dock", 600s);
    const double dock = seconds_since(t0);
    std::printf("keyring %-7s server %-9s tiles %6.1f s   dock %6.1f s   (%s)\n", keyring.c_str(),
                server_mode.c_str(), tiles, dock, world.text("#primary").c_str());
    std::fflush(stdout);
    world.close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "start_stalls_bench: %s\n", e.what());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  std::fflush(nullptr);
  std::_Exit(0);  // the silent server's held answers and the blackhole's sockets end with the process
}
