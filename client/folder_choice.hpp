#pragma once
// The one check before a game is given another install folder, whoever asks: the settings' folder
// choice, "I have it already", and adopting at start or on a second start.
#include <optional>
#include <string>
#include <string_view>

#include "client/app.hpp"
#include "core/product.hpp"

namespace qlm::client {

inline constexpr std::string_view folder_job_running_text = "Wait for the download to finish or stop it first.";

// Why `product` cannot be given `folder` now: its own job runs in its current folder (the job would finish
// there and leave its files behind), or `folder_refusal`. None when it can.
std::optional<std::string> folder_choice_refusal(App& app, const core::Product& product, std::string_view folder);

}  // namespace qlm::client
