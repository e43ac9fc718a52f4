#pragma once
// The friends thread: one per begun session. It long-polls the account service for friend events,
// forwards them to the page as `friends` events, and ends the session with a `signed_out` event when the
// service says the sign-in has ended, only while the session it serves is still the current one.
#include <chrono>
#include <cstdint>

#include "shell/host.hpp"

namespace qlm::client {

inline constexpr std::chrono::seconds friends_retry_wait{8};

// Starts the detached thread for the session of `generation`; it stops once the generation moves on.
void start_friends_thread(shell::Host& host, std::uint64_t generation);

// The thread's body; returns when its session is over.
void friends_poll_loop(shell::Host& host, std::uint64_t generation);

}  // namespace qlm::client
