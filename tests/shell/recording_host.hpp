#pragma once
// A Host without a window for tests of the program's commands: it records what they ask of the host and
// answers from scripted values. Work given to spawn runs on its own thread; wait_idle() joins it all.
// Scripted answers may be set before the work starts; records are read after wait_idle() (or through the
// copying getters while work still runs). Its page takes each event at once, unless `page_takes_events` is
// cleared: then events wait for take_event(), as they would for a page that is slow to take them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <typeindex>

#include "shell/host.hpp"

namespace qlm::test {

class RecordingHost final : public shell::Host {
 public:
  struct Restarted : std::runtime_error {
    Restarted() : std::runtime_error("restart") {}
  };

  template <class T>
  explicit RecordingHost(std::shared_ptr<T> state) : state_(std::move(state)), state_type_(typeid(T)) {}
  ~RecordingHost() override { wait_idle(); }

  void emit(std::string_view event, shell::Json payload) override {
    std::lock_guard l(mutex_);
    events.emplace_back(std::string(event), std::move(payload));
    if (!page_takes_events) most_untaken_ = std::max(most_untaken_, ++untaken_);
    page_changed_.notify_all();
  }
  bool wait_events_taken(std::chrono::milliseconds limit) override {
    std::unique_lock l(mutex_);
    ++waiting_for_page_;
    page_changed_.notify_all();
    const bool taken = page_changed_.wait_for(l, limit, [&] { return untaken_ == 0; });
    --waiting_for_page_;
    return taken;
  }

  // The slow page takes its oldest event not taken yet.
  void take_event() {
    std::lock_guard l(mutex_);
    if (untaken_ > 0) --untaken_;
    page_changed_.notify_all();
  }
  struct PageView {
    std::size_t untaken = 0, most_untaken = 0;
    int waiting = 0;  // emitters waiting for the page to take their events
  };
  // Waits (at most `limit`) until `done` holds for what the page has not taken; what it is then.
  PageView wait_page(std::function<bool(const PageView&)> done, std::chrono::milliseconds limit) {
    std::unique_lock l(mutex_);
    auto view = [&] { return PageView{untaken_, most_untaken_, waiting_for_page_}; };
    page_changed_.wait_for(l, limit, [&] { return done(view()); });
    return view();
  }
  void spawn(std::function<void()> work) override {
    std::lock_guard l(mutex_);
    threads_.emplace_back(std::move(work));
  }
  bool bring_to_front(std::string_view label) override {
    std::lock_guard l(mutex_);
    fronted.emplace_back(label);
    return label == "main";
  }
  qlm::expected<std::optional<std::filesystem::path>, std::string> pick_folder(std::string title) override {
    std::function<void()> open;
    {
      std::lock_guard l(mutex_);
      dialog_titles.push_back(std::move(title));
      open = while_dialog_open;
    }
    if (open) open();  // outside the lock: it may block like a player who takes their time
    std::lock_guard l(mutex_);
    if (folder_error) return qlm::unexpected(*folder_error);
    return folder_answer;
  }
  qlm::expected<void, std::string> open_link(std::string_view url) override {
    std::lock_guard l(mutex_);
    opened.emplace_back(url);
    if (open_error) return qlm::unexpected(*open_error);
    return {};
  }
  qlm::expected<bool, std::string> autostart_enabled() override {
    std::lock_guard l(mutex_);
    if (autostart_read_error) return qlm::unexpected(*autostart_read_error);
    return autostart;
  }
  qlm::expected<void, std::string> set_autostart(bool on) override {
    std::lock_guard l(mutex_);
    autostart_calls.push_back(on);
    if (autostart_write_error) return qlm::unexpected(*autostart_write_error);
    autostart = on;
    return {};
  }
  [[noreturn]] void restart() override { throw Restarted(); }
  std::optional<std::filesystem::path> app_data_dir() override { return data_dir; }

  void wait_idle() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard l(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

  // Copies of the records, safe while work still runs.
  std::vector<std::pair<std::string, shell::Json>> events_so_far() {
    std::lock_guard l(mutex_);
    return events;
  }
  std::vector<std::string> dialogs_so_far() {
    std::lock_guard l(mutex_);
    return dialog_titles;
  }

  // What was asked.
  std::vector<std::pair<std::string, shell::Json>> events;
  std::vector<std::string> fronted, dialog_titles, opened;
  std::vector<bool> autostart_calls;  // every set_autostart, failed ones too

  // The scripted answers. The folder dialog gives `folder_error` when set, else `folder_answer` (none: the
  // player closed it); `while_dialog_open` runs inside pick_folder before it answers (block there to hold
  // the dialog open). `open_error` fails open_link; the autostart errors fail reading or changing start at
  // login (a failed change leaves `autostart` as it was).
  qlm::expected<std::optional<std::filesystem::path>, std::string> folder_answer = std::nullopt;
  std::optional<std::string> folder_error;
  std::function<void()> while_dialog_open;
  std::optional<std::string> open_error;
  bool autostart = false;
  std::optional<std::string> autostart_read_error, autostart_write_error;
  std::optional<std::filesystem::path> data_dir;
  bool page_takes_events = true;  // set before any work starts

 protected:
  void* managed_state(const std::type_info& type) override {
    if (std::type_index(type) != state_type_) throw std::logic_error("managed state of another type");
    return state_.get();
  }

 private:
  std::mutex mutex_;
  std::condition_variable page_changed_;
  std::size_t untaken_ = 0, most_untaken_ = 0;
  int waiting_for_page_ = 0;
  std::vector<std::thread> threads_;
  std::shared_ptr<void> state_;
  std::type_index state_type_;
};

}  // namespace qlm::test
