#pragma once
#include <functional>

#include "client/command_table.hpp"
#include "core/release.hpp"

namespace qlm::client {

// One release check, run on a thread of its own per product.
using ReleaseChecker = std::function<core::ReleaseCheck(const core::Product&)>;

// The body of `list_products`, with the check it runs per product; the command checks the download server.
CommandResult list_products_with(App& app, const ReleaseChecker& check);

core::ReleaseCheck release_check_thread(const core::Product& product);

}  // namespace qlm::client
