#pragma once
// HTTP agents: one libcurl easy handle with the launcher's fixed settings (no redirects, no proxy,
// TLS 1.2/1.3 against the built-in roots, per-read time-out), reused for every request of a job.
// The full interface (streaming and ranged requests for the resumable download and the account
// client) is declared here by the implementation; this is the part every caller relies on.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/product.hpp"

namespace qlm::core {

struct AgentOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds read_timeout{30'000};
};

class Agent;  // defined by the implementation

std::unique_ptr<Agent> make_agent(const AgentOptions& options);
std::unique_ptr<Agent> download_agent();

inline constexpr std::uint64_t news_cap = 524'288;

Result<std::string> get_capped(Agent& agent, std::string_view address, std::uint64_t cap);
Result<nlohmann::ordered_json> fetch_news(Agent& agent, const Product& product);

}  // namespace qlm::core
