#pragma once
// Threads for command tasks and their blocking work. A task may block for long (a download, a dialog), so
// the pool starts another thread whenever work waits and none is idle, up to a limit; threads stay for the
// life of the pool, so it holds as many as the most work that ever ran at once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qlm::shell {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads = 64);
  ~WorkerPool();  // waits for the queued and running work
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> work);
  // Waits until no work is queued or running, at most `limit`; true when the pool is idle.
  bool wait_idle_for(std::chrono::milliseconds limit);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace qlm::shell
