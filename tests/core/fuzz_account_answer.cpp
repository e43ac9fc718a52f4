// Account answers come from the network: every body must end as an answer or an error without
// crashing, and whatever is accepted must survive what the launcher then does with it (a session
// copied, a hand-off file's content, an answer written out for the page).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/account.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const long status = data[0] < 128 ? 200 : data[0] < 192 ? 401 : 500;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto answer = qlm::core::read_account_answer(status, body);
  if (!answer) {
    if (qlm::core::core_error_text(answer.error()).empty())
      __builtin_trap();  // the player always reads a sentence
    return 0;
  }
  if (!answer->is_object()) __builtin_trap();
  if (auto session = qlm::core::session_from_answer(*answer, "token")) {
    qlm::core::Session copy = *session;
    if (!(copy == *session) || copy.pass.empty()) __builtin_trap();
  }
  (void)answer->dump();
  return 0;
}
