/*
 * Checks the registered command table against a fixed contract of the page. Each registered name
 * must be in the contract and appear only once, with the same Runs value, the same argument keys
 * and types in decoding order, and a run entry that is set. Every name in the contract must be
 * registered.
 */
#include <gtest/gtest.h>

#include <map>

#include "client/command_table.hpp"

namespace qlm::test {
namespace {

using client::ArgType;
using client::Runs;

struct Expected {
  Runs runs;
  std::vector<std::pair<std::string, ArgType>> args;  // in decoding order
};

// The page's contract: every command, whether it runs inline, and its arguments.
const std::map<std::string, Expected>& contract() {
  // Built once on first use. A std::map keeps only the first of two equal keys, which is why its
  // size is checked below.
  static const std::map<std::string, Expected> table{
      {"settings_get", {Runs::Inline, {}}},
      {"settings_set", {Runs::Inline, {{"patch", ArgType::Any}}}},
      {"set_folder", {Runs::Inline, {{"productId", ArgType::Text}, {"dir", ArgType::Text}}}},
      {"pick_folder", {Runs::Task, {{"productId", ArgType::Text}}}},
      {"locate_install", {Runs::Inline, {{"dir", ArgType::Text}}}},
      {"client_info", {Runs::Inline, {}}},
      {"restart_client", {Runs::Inline, {}}},
      {"session", {Runs::Task, {}}},
      {"sign_in",
       {Runs::Task,
        {{"email", ArgType::Text},
         {"password", ArgType::Text},
         {"code", ArgType::Text},
         {"remember", ArgType::Bool}}}},
      {"sign_out", {Runs::Task, {}}},  // the keyring may be slow to answer, or never answer
      {"friends", {Runs::Task, {{"action", ArgType::Text}, {"args", ArgType::Any}}}},
      {"list_products", {Runs::Task, {}}},
      {"status", {Runs::Task, {{"productId", ArgType::Text}}}},
      {"news", {Runs::Task, {{"productId", ArgType::Text}}}},
      {"run_job", {Runs::Task, {{"productId", ArgType::Text}, {"mode", ArgType::Text}}}},
      {"job_control", {Runs::Inline, {{"action", ArgType::Text}}}},
      {"play", {Runs::Task, {{"productId", ArgType::Text}}}},
      {"game_running", {Runs::Inline, {{"productId", ArgType::Text}}}},
      {"uninstall", {Runs::Task, {{"productId", ArgType::Text}}}},
      {"appeal", {Runs::Task, {{"action", ArgType::Text}}}},
      {"open_link", {Runs::Inline, {{"url", ArgType::Text}}}},
  };
  return table;
}

TEST(CommandTable, EveryRegisteredCommandIsThePagesOwnWithItsArgumentsAndThread) {
  // Pins the contract itself, so a lost or repeated entry shows up here and not as a silently
  // looser check.
  ASSERT_EQ(contract().size(), 21u);
  std::map<std::string, int> seen;
  for (const auto& spec : client::command_table()) {
    const std::string name(spec.name);
    ++seen[name];
    auto it = contract().find(name);
    ASSERT_NE(it, contract().end()) << name << " is no command of the page";
    EXPECT_EQ(spec.runs, it->second.runs) << name;
    std::vector<std::pair<std::string, ArgType>> args;
    // Keys are copied to std::string, so the pair vector compares with the expected one by text.
    for (const auto& a : spec.args) args.emplace_back(std::string(a.key), a.type);
    EXPECT_EQ(args, it->second.args) << name;
    // A run entry that converts to false would leave the command with nothing to do.
    EXPECT_TRUE(spec.run) << name;
  }
  // seen counts each name, so a name registered twice is caught here even when its entries match.
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name << " is registered twice";
  for (const auto& [name, expected] : contract()) EXPECT_TRUE(seen.contains(name)) << name << " is missing";
}

}  // namespace
}  // namespace qlm::test
