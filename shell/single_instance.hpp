#pragma once
// One running copy per user. The first copy takes a lock in a folder of the user's runtime (or cache) folder (mode
// 0700, so no other user can reach or squat it) and listens on a socket beside it; a later copy hands its
// arguments and working folder to it and ends. While an owner holds the lock a later copy never takes over,
// even when the owner is slow to answer or is ending: it waits for the owner's answer or for the lock.
// Both ends still check with SO_PEERCRED that the other belongs to the same user.
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/expected.hpp"

namespace qlm::shell {

struct Handover {
  std::vector<std::string> args;  // the second copy's arguments, its own path first
  std::string cwd;
};

// The owner's end. It accepts hand-overs on a thread of its own from the moment it exists and queues them
// until serve() is called; a second copy is told it may end as soon as its hand-over is taken.
class InstanceServer {
 public:
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  ~InstanceServer();  // as stop()

  // Gives the queued hand-overs to `on_handover` (on the calling thread, in order) and every later one
  // (on the serving thread). It must return quickly.
  void serve(std::function<void(Handover)> on_handover);
  // Takes no more hand-overs but keeps the name until the process ends, so a copy started while this one
  // ends waits for it instead of running beside it.
  void hold_until_exit();
  // Gives the name up (before a restart starts the next copy) and ends serving.
  void stop();

 private:
  void loop();
  void stop_serving();
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::mutex deliver_mutex_;  // held while a hand-over is given or queued, so they keep their order
  std::function<void(Handover)> on_handover_;
  std::deque<Handover> queued_;
  std::thread thread_;
};

struct Forwarded {};
using InstanceClaim = std::variant<std::unique_ptr<InstanceServer>, Forwarded>;

struct ClaimError {
  std::string message;
  bool owner_running = false;  // another copy holds the name: this one must not run beside it
};

// The meeting folder of an application's copies for the current user: $XDG_RUNTIME_DIR/<app_id>, or
// <the user's cache folder>/<app_id> without a usable runtime folder (one that is no folder of this user
// with mode 0700 counts as none). Made with mode 0700; refused when it is a link or belongs
// to another user.
qlm::expected<std::filesystem::path, std::string> instance_dir(std::string_view app_id);

// Owns the name in `dir`, or hands `mine` to the copy that owns it. Waits at most `patience` for an owner
// that holds the name but does not take the hand-over (one that is starting or ending).
qlm::expected<InstanceClaim, ClaimError> claim_instance(const std::filesystem::path& dir, const Handover& mine,
                                                        std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace qlm::shell
