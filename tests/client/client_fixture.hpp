#pragma once
// What the client's command tests share: an App whose settings live in a fresh folder, the user's
// registry and data folders pointed at that folder too, a recording host, and a call that waits for the
// command's answer.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

#include "client/app.hpp"
#include "client/command_table.hpp"
#include "client/settings.hpp"
#include "tests/shell/recording_host.hpp"
#include "tests/support/command_call.hpp"
#include "tests/support/registry_sandbox.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace qlm::test {

class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() {
    app->settings.value = client::default_settings();
    app->settings_dir.value = dir / "settings";
    host.data_dir = dir / "settings";
  }

  // Dispatches one command and waits for its tasks; none when the table does not know the name.
  std::optional<CommandAnswer> call(std::string command, shell::Json args = shell::Json::object()) {
    bool handled = false;
    auto answer = start_command(host, std::move(command), std::move(args), &handled);
    host.wait_idle();
    if (!handled) return std::nullopt;
    return answer_within(answer, std::chrono::milliseconds(0));
  }

  // The answer of a call that must succeed.
  shell::Json ok(std::string command, shell::Json args = shell::Json::object()) {
    auto a = call(command, std::move(args));
    EXPECT_TRUE(a && a->ok) << command << ": " << (a ? a->value.dump() : "not handled");
    return a ? a->value : shell::Json();
  }
  // The rejection of a call that must fail.
  shell::Json refused(std::string command, shell::Json args = shell::Json::object()) {
    auto a = call(command, std::move(args));
    EXPECT_TRUE(a && !a->ok) << command << ": " << (a ? a->value.dump() : "not handled");
    return a ? a->value : shell::Json();
  }

  shell::Json settings() {
    std::lock_guard l(app->settings.mutex);
    return app->settings.value;
  }

  TempDir dir;
  RegistrySandbox registry;
  ScopedEnv local{"LOCALAPPDATA", (dir / "local").string()};
  ScopedEnv roaming{"APPDATA", (dir / "roaming").string()};
  std::shared_ptr<client::App> app = std::make_shared<client::App>();
  RecordingHost host{app};
};

// The error object of the client's own refusals.
inline shell::Json client_error(std::string message) {
  return shell::Json{{"message", std::move(message)}, {"signed_out", false}};
}

}  // namespace qlm::test
