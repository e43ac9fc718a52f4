/*
 * Runs posted work on threads started on demand, up to max_threads_. post queues the work, then
 * either wakes an idle thread or starts a new one. Each thread loops in run, taking work under
 * mutex_ and running it unlocked. The destructor sets stopping_, and threads drain the queue
 * before they exit.
 */
#include "shell/worker_pool.hpp"

#include <exception>

namespace qlm::shell {

// Zero becomes one, so posted work always gets a thread.
WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Joined outside the lock, because exiting threads need mutex_ to leave run.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void WorkerPool::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  // With two idle threads and two queued items, a wakeup suffices; with one idle and two queued, a
  // new thread starts.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  if (threads_.size() < max_threads_) threads_.emplace_back([this] { run(); });
}

bool WorkerPool::wait_idle_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_cv_.wait_for(lock, limit, [&] { return busy_ == 0 && queue_.empty(); });
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    // An empty queue after waking happens only when stopping_ is set, so queued work still runs
    // first.
    if (queue_.empty()) break;  // stopping
    auto work = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    // Exceptions never cross a thread: work reports its own failures through its reply.
    try {
      work();
    } catch (...) {
    }
    work = nullptr;  // what the work holds goes before the pool counts it done
    lock.lock();
    if (--busy_ == 0 && queue_.empty()) idle_cv_.notify_all();
  }
}

}  // namespace qlm::shell
