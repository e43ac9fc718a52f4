/*
 * Tells whether the given game is the one held as running and its process is still alive, dropping
 * the held record once the process has ended.
 */
#include "client/app.hpp"

namespace qlm::client {

bool is_game_running(App& app, std::string_view product_id) {
  std::lock_guard l(app.running_game.mutex);
  auto& held = app.running_game.value;
  if (!held || held->product_id != product_id) return false;
  if (!held->process.has_ended()) return true;
  held.reset();
  return false;
}

}  // namespace qlm::client
