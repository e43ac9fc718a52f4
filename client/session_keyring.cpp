/*
 * Serves posted calls on one detached thread that holds only the shared queue state, so it can
 * outlive the object. The pending read lives under its own lock, apart from the queue.
 */
#include "client/session_keyring.hpp"

#include <thread>
#include <utility>

namespace qlm::client {

struct KeyringCalls::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> calls;
  bool thread_started = false;
  bool closed = false;
};

KeyringCalls::KeyringCalls() : shared_(std::make_shared<Shared>()) {}

KeyringCalls::~KeyringCalls() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  shared_->changed.notify_all();
}

void KeyringCalls::post(std::function<void()> call) {
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back(std::move(call));
    // Only the first post starts the thread; every later post just wakes it.
    start = !std::exchange(shared_->thread_started, true);
  }
  if (start)
    std::thread([shared = shared_] { serve(shared); }).detach();
  else
    shared_->changed.notify_one();
}

std::optional<KeyringCalls::Read> KeyringCalls::pending_read(std::uint64_t generation) {
  std::lock_guard lock(read_mutex_);
  if (read_ && read_->generation == generation) return read_;
  return std::nullopt;
}

void KeyringCalls::set_pending_read(Read read) {
  std::lock_guard lock(read_mutex_);
  read_ = std::move(read);
}

void KeyringCalls::clear_pending_read() {
  std::lock_guard lock(read_mutex_);
  read_.reset();
}

void KeyringCalls::serve(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] { return shared->closed || !shared->calls.empty(); });
    // Waking with nothing queued means closed: the queue is drained before the thread ends.
    if (shared->calls.empty()) return;
    auto call = std::move(shared->calls.front());
    shared->calls.pop_front();
    lock.unlock();
    try {
      call();
    } catch (...) {
    }
    // The call's captures are released before the lock is taken again, so they are never destroyed
    // under it.
    call = nullptr;
    lock.lock();
  }
}

}  // namespace qlm::client
