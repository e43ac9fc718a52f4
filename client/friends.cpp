#include "client/friends.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "client/app.hpp"
#include "client/session.hpp"
#include "core/account.hpp"

namespace qlm::client {
namespace {

// True when the generation moved on during the wait.
bool wait_out_failure(App& app, std::uint64_t generation) {
  std::unique_lock lock(app.friends_threads.mutex);
  return app.friends_threads.changed.wait_for(lock, friends_retry_wait,
                                              [&] { return app.session_generation.load() != generation; });
}

// How long the thread waits for the page to take its event before it looks at the generation again, and
// in all (`FriendsThreads::page_patience`): a page that never answers slows the feed to one event per
// patience, never stops it.
constexpr std::chrono::seconds friends_page_wait{1};

// False when the generation moved on while waiting.
bool wait_for_page(shell::Host& host, App& app, std::uint64_t generation) {
  const auto give_up = std::chrono::steady_clock::now() + app.friends_threads.page_patience;
  while (!host.wait_events_taken(std::min<std::chrono::milliseconds>(friends_page_wait, app.friends_threads.page_patience))) {
    if (app.session_generation.load() != generation) return false;
    if (std::chrono::steady_clock::now() >= give_up) break;
  }
  return true;
}

bool worth_forwarding(const Json& answer) {
  const auto events = answer.find("events");
  if (events != answer.end() && events->is_array() && !events->empty()) return true;
  const auto resync = answer.find("resync");
  return resync != answer.end() && resync->is_boolean() && resync->get<bool>();
}

}  // namespace

void friends_poll_loop(shell::Host& host, std::uint64_t generation) {
  App& app = host.state<App>();
  const core::AccountClient client = core::account_client();
  std::string cursor;
  for (;;) {
    // The token is read afresh each pass (a location appeal may renew the session in place), and with
    // the generation, so a thread whose session is over never polls with the next session's token.
    const SessionView view = read_session(app);
    if (view.generation != generation || !view.refresh) return;

    auto answer = core::account_friends_wait(client, *view.refresh, cursor);
    if (!answer) {
      if (answer.error().kind == core::ErrorKind::SignedOut) {
        // The page hears of it only once the session is gone, and never for a session begun since.
        if (end_session(app, generation)) host.emit("signed_out", nullptr);
        return;
      }
      if (wait_out_failure(app, generation)) return;
      continue;
    }

    if (const auto next = answer->find("cursor"); next != answer->end() && next->is_string())
      cursor = next->get<std::string>();
    if (worth_forwarding(*answer) && app.session_generation.load() == generation) {
      host.emit("friends", std::move(*answer));
      // A service that answers every poll at once must not outrun the page: the next poll waits until
      // the page has taken this event, else events would pile up in memory without end.
      if (!wait_for_page(host, app, generation)) return;
    }
  }
}

void start_friends_thread(shell::Host& host, std::uint64_t generation) {
  App& app = host.state<App>();
  {
    std::lock_guard lock(app.friends_threads.mutex);
    ++app.friends_threads.running;
  }
  // Notified under the lock: a waiter may free the App as soon as it sees the count drop.
  auto finished = [threads = &app.friends_threads] {
    std::lock_guard lock(threads->mutex);
    --threads->running;
    threads->changed.notify_all();
  };
  try {
    std::thread([host = &host, generation, finished] {
      try {
        friends_poll_loop(*host, generation);
      } catch (...) {
        // Nothing may leave the thread; the session stays, only its friend events stop.
      }
      finished();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the session holds without friend events.
    finished();
  }
}

}  // namespace qlm::client
