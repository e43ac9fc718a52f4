#pragma once
// The friends thread: one per begun session. It long-polls the account service for friend events,
// forwards them to the page as `friends` events, and ends the session with a `signed_out` event when the
// service says the sign-in has ended, only while the session it serves is still the current one.
#include <chrono>
#include <cstdint>

#include "shell/host.hpp"

namespace qlm::client {

inline constexpr std::chrono::seconds friends_retry_wait{8};

// A long poll's answer, forwarded whole as the `friends` event when its `events` array is not empty or
// its `resync` is true. Of it the launcher reads only `cursor`, `events` and `resync`.
using FriendsUpdate = shell::Json;
// One element of `events`: the page reads its kind and fields, the launcher never looks inside.
using FriendEvent = shell::Json;

// Starts the detached thread for the session of `generation`; it stops once the generation moves on.
void start_friends_thread(shell::Host& host, std::uint64_t generation);

// The thread's body; returns when its session is over.
void friends_poll_loop(shell::Host& host, std::uint64_t generation);

}  // namespace qlm::client
