/*
 * Refuses a new folder while a job holds the product's current install folder; otherwise gives
 * folder_refusal's answer.
 */
#include "client/folder_choice.hpp"

#include "client/settings.hpp"

namespace qlm::client {

std::optional<std::string> folder_choice_refusal(App& app, const core::Product& product, std::string_view folder) {
  if (held_by_job(app.folder_holds, install_folder(app, product))) return std::string(folder_job_running_text);
  return folder_refusal(app, product, folder);
}

}  // namespace qlm::client
