// `list_products`: the games of the rail, whether each is out (checked in parallel, remembered in the
// settings for when the server cannot be reached) and whether the casino game may be shown.
#include "client/commands/list_products.hpp"

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "client/game_record.hpp"
#include "client/settings.hpp"
#include "core/game_folder.hpp"
#include "core/http.hpp"
#include "regions/closing_rules.hpp"

namespace qlm::client {

namespace {

constexpr std::string_view kCheckFailed = "Couldn't check the games.";

// What a check thread leaves behind; shared, because a thread left to finish alone may outlive the call.
struct CheckOutcome {
  std::optional<core::ReleaseCheck> answer;  // none: the check ended on a fault
};

Json cached_answer(App& app, const std::string& id) {
  std::lock_guard lock(app.settings.mutex);
  const Json& settings = app.settings.value;
  if (!settings.is_object()) return nullptr;
  auto released = settings.find("released");
  if (released == settings.end() || !released->is_object()) return nullptr;
  auto entry = released->find(id);
  return entry == released->end() ? Json(nullptr) : *entry;
}

void cache_answer(App& app, const std::string& id, bool released) {
  std::lock_guard lock(app.settings.mutex);
  Json& settings = app.settings.value;
  if (!settings.is_object()) return;
  Json& cache = settings["released"];
  // A hand-edited value that is no object cannot hold answers; it gives way to one that can.
  if (!cache.is_object()) cache = Json::object();
  cache[id] = released;
}

// One game of the rail.
struct ProductEntry {
  std::string id;
  std::string name;
  bool released = false;
  bool shown = true;
  bool appeal = false;

  Json json() const {
    Json entry = Json::object();
    entry["id"] = id;
    entry["name"] = name;
    entry["released"] = released;
    entry["shown"] = shown;
    entry["appeal"] = appeal;
    return entry;
  }
};

}  // namespace

core::ReleaseCheck release_check_thread(const core::Product& product) {
  // The page waits for this list before it shows any game: a server that does not answer costs one
  // wait, never a second try, and the cache decides.
  auto agent = core::check_agent();
  return core::release_available(*agent, product);
}

CommandResult list_products_with(App& app, const ReleaseChecker& check) {
  std::optional<std::string> pass;
  {
    std::lock_guard lock(app.session.mutex);
    if (app.session.value) pass = app.session.value->pass;
  }
  const std::vector<core::Product> products = product_list();

  std::vector<std::shared_ptr<CheckOutcome>> outcomes;
  std::vector<std::thread> threads;
  // However this call ends, the checks not joined yet finish alone.
  struct DetachRest {
    std::vector<std::thread>& threads;
    ~DetachRest() {
      for (auto& t : threads)
        if (t.joinable()) t.detach();
    }
  } detach_rest{threads};
  bool started = true;
  for (const auto& product : products) {
    auto outcome = std::make_shared<CheckOutcome>();
    try {
      threads.emplace_back([outcome, product, check] {
        try {
          outcome->answer = check(product);
        } catch (...) {
          outcome->answer.reset();
        }
      });
    } catch (const std::system_error&) {
      started = false;  // no thread for this product: the answer cannot be had
      break;
    }
    outcomes.push_back(std::move(outcome));
  }

  Json answer = Json::array();
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (!started && i == threads.size()) return qlm::unexpected(error_from_text(kCheckFailed));
    threads[i].join();
    const auto& outcome = *outcomes[i];
    if (!outcome.answer) return qlm::unexpected(error_from_text(kCheckFailed));
    const core::Product& product = products[i];
    const Json cached = cached_answer(app, product.id);
    bool released;
    switch (*outcome.answer) {
      case core::ReleaseCheck::Released:
      case core::ReleaseCheck::NotReleased:
        released = *outcome.answer == core::ReleaseCheck::Released;
        cache_answer(app, product.id, released);
        break;
      case core::ReleaseCheck::Unknown:
      default:
        // Offline, a game last seen as not out is listed as out only when it is installed.
        released = !(cached.is_boolean() && !cached.get<bool>()) ||
                   read_own_record(install_folder(app, product), product.id).has_value();
        break;
    }
    bool shown = true, appeal = false;
    if (product.id == "casinos") {
      const auto view = pass ? std::optional<std::string_view>(*pass) : std::nullopt;
      if (!regions::casinos_open(view, regions::now_seconds())) shown = appeal = regions::casinos_need_location(view);
    }
    answer.push_back(ProductEntry{product.id, product.name, released, shown, appeal}.json());
  }
  save_settings(app);
  return answer;
}

namespace {

CommandResult list_products(shell::Host&, App& app, const Json&) {
  return list_products_with(app, release_check_thread);
}

const CommandRegistration registration({"list_products", Runs::Task, {}, list_products, &network_lane});

}  // namespace

}  // namespace qlm::client
