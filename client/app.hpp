#pragma once
// The client's one state record for the life of the process. Every field but the session generation has
// its own lock; no code holds two of them at once or holds one across a wait, a file write or a network call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/folder_hold.hpp"
#include "client/network_lane.hpp"
#include "client/session_keyring.hpp"
#include "core/account.hpp"
#include "core/job.hpp"
#include "platform/credential_store.hpp"
#include "platform/process.hpp"

namespace qlm::shell {
class Host;
}

namespace qlm::client {

using Json = nlohmann::ordered_json;

struct RunningGame {
  std::string product_id;
  platform::Process process;
};

// The friends threads are detached. A changed session generation wakes the ones waiting out a failure,
// and whoever owns the App (a test) can wait here until none is left.
struct FriendsThreads {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  // How long a thread waits in all for the page to take its last event before it polls again; set
  // before any thread starts (tests shorten it).
  std::chrono::milliseconds page_patience{30'000};
};

template <class T>
struct Locked {
  std::mutex mutex;
  T value{};
};

struct App {
  Locked<std::optional<RunningGame>> running_game;
  Locked<std::optional<std::string>> notice;
  Locked<std::optional<std::string>> updated_version;
  Locked<core::JobControlPtr> job_slot;
  Locked<Json> settings;  // null until setup, an object after
  Locked<std::optional<core::Session>> session;
  std::atomic<std::uint64_t> session_generation{0};
  // Counts `sign_out` calls: a sign-in answered after one must not undo it, while one answered after
  // another session began simply takes over.
  std::atomic<std::uint64_t> sign_outs{0};
  // The session generation at which the credential store was last found without a usable remembered
  // sign-in: `session` asks it again only once a sign-in or sign-out has moved the generation on.
  std::atomic<std::uint64_t> nothing_remembered_at{~std::uint64_t{0}};
  Locked<std::filesystem::path> settings_dir;
  // Why settings.json could not be read at start (not for its content): it is left alone for this run.
  Locked<std::optional<std::string>> settings_unreadable;

  // What tests replace; the entry point sets the real ones.
  std::shared_ptr<platform::CredentialStore> credentials;
  // Every call to `credentials` goes through here, off the window's thread and the command's own.
  KeyringCalls keyring;

  FriendsThreads friends_threads;

  // Game folders held by a job, an uninstall or a game being started (client/folder_hold.hpp).
  FolderHolds folder_holds;

  // Task commands that may wait on the network take turns here (client/network_lane.hpp).
  NetworkLane network_lane;
};

bool is_game_running(App& app, std::string_view product_id);

}  // namespace qlm::client
