#pragma once
// The application builder: the program registers its facilities, its state, its hooks and its command
// handler, then runs the window until it closes.
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "core/expected.hpp"
#include "shell/app_context.hpp"
#include "shell/host.hpp"

namespace qlm::shell {

class AppBuilder {
 public:
  AppBuilder& single_instance(SingleInstanceCallback callback);
  AppBuilder& folder_dialog();
  AppBuilder& link_opener();
  AppBuilder& autostart(std::vector<std::string> extra_args);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    state_ = std::move(state);
    state_type_ = typeid(T);
    return *this;
  }
  AppBuilder& setup(SetupHook hook);
  AppBuilder& commands(CommandHandler handler);
  // What to do when the window closes (see CloseHook).
  AppBuilder& on_close(CloseHook hook);

  // Builds the application and runs its window until it closes, giving the exit code. A second copy hands
  // `args` (its own path first) to the running copy and gives 0 before any window exists. An error when
  // the window cannot be made. After the window closed, run returns only once the pool's work has ended;
  // when work is still running a short while after the close hook, the process ends there with code 0
  // (so the Host, which run owns, is never used by work that outlives it).
  qlm::expected<int, std::string> run(AppContext context, std::vector<std::string> args);

 private:
  friend class WindowHost;
  std::optional<SingleInstanceCallback> single_instance_;
  bool folder_dialog_ = false;
  bool link_opener_ = false;
  std::optional<std::vector<std::string>> autostart_args_;
  std::shared_ptr<void> state_;
  std::type_index state_type_ = typeid(void);
  SetupHook setup_;
  CommandHandler handler_;
  CloseHook close_;
};

}  // namespace qlm::shell
