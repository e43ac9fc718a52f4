// The launcher's entry point: the window-less `--uninstall-games` mode, or the window with the page.
#include <cstdio>
#include <string>
#include <vector>

#include "client/uninstall_games.hpp"
#include "core/build_config.hpp"
#include "platform/paths.hpp"

#ifdef QLM_CLIENT_WINDOW
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "client/app.hpp"
#include "client/command_table.hpp"
#include "client/session.hpp"
#include "client/setup.hpp"
#include "shell/application.hpp"

namespace {

using namespace qlm;

struct ContextJob {
  std::optional<shell::AppContext> context;
};

void* build_context(void* job_ptr) {
  auto* job = static_cast<ContextJob*>(job_ptr);
  try {
    job->context =
        shell::build_app_context(std::make_shared<const shell::AssetStore>(shell::page_asset_table()));
  } catch (...) {
  }
  return nullptr;
}

int run_window(std::vector<std::string> args) {
  auto app = std::make_shared<client::App>();
  app->credentials = platform::secret_service_store();

  shell::AppBuilder builder;
  builder.single_instance(&client::single_instance_callback)
      .folder_dialog()
      .link_opener()
      .autostart({})
      .manage(app)
      .setup([args](shell::Host& host) {
        client::setup_app(host, args);
        // The keyring has until the page asks for the session, without the window waiting on it.
        client::read_remembered_early(host.state<client::App>());
      })
      .commands(&client::dispatch_command)
      .on_close(&client::window_closed);

  // The configuration is built on a thread with a large stack: the main thread's may be small.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return 101;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated configuration failed during creation\n");
    return 101;
  }

  auto ran = builder.run(std::move(*job.context), std::move(args));
  if (!ran) {
    std::fprintf(stderr, "the Quillmar client's window could not start: %s\n", ran.error().c_str());
    return 101;
  }
  // Detached threads (the friends long poll, the self-update) may still hold the host and the state record:
  // end here, before destructors run under them.
  std::fflush(nullptr);
  std::_Exit(*ran);
}

}  // namespace
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (const auto& arg : args) {
    if (arg == "--uninstall-games") {
#ifdef QLM_CLIENT_WINDOW
      // The window's own identifier, so both modes read one settings folder.
      return qlm::client::uninstall_all_games(qlm::shell::app_identifier());
#else
      return qlm::client::uninstall_all_games(qlm::core::build::app_id());
#endif
    }
  }
  // The settings, the default game folders and the window's data all live in the user's folders; with no
  // absolute path for them they would land under whatever folder the launcher was started from.
  namespace platform = qlm::platform;
  if (!platform::roaming_data_dir() || !platform::local_data_dir() || !platform::cache_dir()) {
    std::fprintf(
        stderr,
        "the Quillmar client's window could not start: HOME is not set to a full path, so there is no "
        "folder for the settings and the games (set HOME, or XDG_CONFIG_HOME, XDG_DATA_HOME and "
        "XDG_CACHE_HOME, to full paths)\n");
    return 101;
  }
#ifdef QLM_CLIENT_WINDOW
  return run_window(std::move(args));
#else
  std::fprintf(stderr, "the Quillmar client's window could not start: this build has no window\n");
  return 101;
#endif
}
