#pragma once
// One running copy per user: the first copy owns an abstract Unix socket named after the application and
// the user; a later copy hands its arguments and working folder to it and ends. Both sides check with
// SO_PEERCRED that the other end belongs to the same user, since any local user can bind an abstract name.
#include <atomic>
#include <functional>
#include <memory>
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

// The owner's end. Serving runs on a thread of its own; each hand-over is given to the callback there, and
// the second copy is told it may end once the callback returns.
class InstanceServer {
 public:
  explicit InstanceServer(int listen_fd) : fd_(listen_fd) {}
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  ~InstanceServer();

  void serve(std::function<void(Handover)> on_handover);
  // Gives the name up (before a restart starts the next copy) and ends serving.
  void stop();

 private:
  void loop();
  int fd_;
  std::atomic<bool> stopping_{false};
  std::function<void(Handover)> on_handover_;
  std::thread thread_;
};

struct Forwarded {};
using InstanceClaim = std::variant<std::unique_ptr<InstanceServer>, Forwarded>;

// The socket name for an application identifier and the current user (without the leading NUL).
std::string instance_socket_name(std::string_view app_id);

// Owns the name, or hands `mine` to the copy that owns it. An error when the owner belongs to another user
// or will not take the hand-over.
qlm::expected<InstanceClaim, std::string> claim_instance(const std::string& socket_name, const Handover& mine);

}  // namespace qlm::shell
