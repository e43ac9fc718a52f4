#pragma once
// What the program sees of the window host. Commands and hooks get a `Host&`; tests of the commands use a
// recording double instead of a real window.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"

namespace qlm::shell {

using Json = nlohmann::ordered_json;

// The means to answer one command. Either call may come from any thread; the answer reaches the page on
// the main thread. Copies share one answer and only the first answer counts. When the last copy goes
// unanswered the call rejects with a plain text, so the page's promise never hangs on a lost call.
class Reply {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  explicit Reply(Sink sink);

  void resolve(Json value);
  // `error` is an object (the program's own errors) or a string (the host's plain-text refusals).
  void reject(Json error);
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  Json args;  // always an object
  Reply reply;
};

class Host;
// Answers `inv` (inline, or later from a task it starts with Host::spawn) and gives true, or gives false
// for a command it does not know; the host then rejects with its not-found text.
using CommandHandler = std::function<bool(Host&, Invocation& inv)>;
// Called on the main thread when a second copy of the program starts: its arguments (its own path first)
// and its working folder.
using SingleInstanceCallback = std::function<void(Host&, std::vector<std::string> args, std::string cwd)>;
using SetupHook = std::function<void(Host&)>;
// Called on the main thread once the player has closed the window, before the process ends: stop running
// work the way the player's stop does, and return at once. A pending folder dialog has already ended (as
// closed). The host waits a short while for the pool's work to return, then ends the process without
// waiting any longer (also when the hook itself does not return).
using CloseHook = std::function<void(Host&)>;

class Host {
 public:
  virtual ~Host() = default;

  // Sends an event to every window. From any thread; failures are dropped.
  virtual void emit(std::string_view event, Json payload) = 0;

  // Waits until the page has taken every event emitted so far, at most `limit`; true when it has (or
  // when there is no page to take them). A thread that can emit faster than the page takes events paces
  // itself with this, so events never pile up waiting for the page. Never call it on the main thread.
  virtual bool wait_events_taken(std::chrono::milliseconds limit) = 0;

  // Runs work on the host's worker pool. A worker may block (network, files, a dialog) without holding up
  // other tasks: the pool grows while every worker is busy.
  virtual void spawn(std::function<void()> work) = 0;

  // Un-minimises, shows and focuses the window `label`; false when there is no such window.
  virtual bool bring_to_front(std::string_view label) = 0;

  // Shows the folder dialog and waits for the player: the chosen folder, or none when the dialog was
  // closed. Blocks; never call it on the main thread.
  virtual qlm::expected<std::optional<std::filesystem::path>, std::string> pick_folder(std::string title) = 0;

  // Opens an address with the desktop's default handler.
  virtual qlm::expected<void, std::string> open_link(std::string_view url) = 0;

  // Start at login: whether it is on, and turning it on or off.
  virtual qlm::expected<bool, std::string> autostart_enabled() = 0;
  virtual qlm::expected<void, std::string> set_autostart(bool enabled) = 0;

  // Starts the program again with this process's arguments and ends this process with code 0. Main thread.
  [[noreturn]] virtual void restart() = 0;

  // The application's data folder (roaming), named after the application identifier; none when no folder
  // can be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() = 0;

  // The program's one managed state object, as registered with the application builder.
  template <class T>
  T& state() {
    return *static_cast<T*>(managed_state(typeid(T)));
  }

 protected:
  // The state object; ends the process when it is not of that type (a programming error).
  virtual void* managed_state(const std::type_info& type) = 0;
};

}  // namespace qlm::shell
