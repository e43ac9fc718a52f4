/*
 * Tracks, per folder key, how many jobs, uninstalls, game starts and record writes use each
 * folder, all under one mutex. hold_folder and hold_for_record raise a count and hand back a
 * FolderHold whose destructor lowers it, erases the emptied entry and wakes every waiter on the
 * shared condition variable. GameStart uses that same mutex and condition variable to let only one
 * start per product id proceed at a time.
 */
#include "client/folder_hold.hpp"

#include <system_error>
#include <utility>

namespace qlm::client {

namespace fs = std::filesystem;

// If absolute fails the path is used as given, and if weakly_canonical fails it is only normalised
// lexically; trailing '/' are stripped but a lone "/" stays.
std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec);
  if (ec) p = folder;
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) resolved = p.lexically_normal();
  std::string key = resolved.string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

namespace {

// An uninstall blocks every use, a second uninstall included; a job and a play block each other.
// Two jobs or two plays on one folder are not refused here.
std::optional<FolderUse> blocker(const FolderHolds::Users& u, FolderUse use) {
  if (u.uninstall > 0) return FolderUse::Uninstall;
  switch (use) {
    case FolderUse::Job:
      if (u.play > 0) return FolderUse::Play;
      break;
    case FolderUse::Uninstall:
      if (u.job > 0) return FolderUse::Job;
      if (u.play > 0) return FolderUse::Play;
      break;
    case FolderUse::Play:
      if (u.job > 0) return FolderUse::Job;
      break;
  }
  return std::nullopt;
}

}  // namespace

qlm::expected<FolderHold, FolderUse> hold_folder(FolderHolds& holds, const fs::path& folder, FolderUse use) {
  std::string key = folder_key(folder);
  std::unique_lock lock(holds.mutex);
  for (;;) {
    auto& users = holds.folders[key];
    if (auto b = blocker(users, use)) {
      if (users.empty()) holds.folders.erase(key);
      return qlm::unexpected(*b);
    }
    // A pending record write makes any use wait rather than be refused.
    if (users.record == 0) {
      switch (use) {
        case FolderUse::Job:
          ++users.job;
          return FolderHold(holds, std::move(key), FolderHold::Kind::Job);
        case FolderUse::Uninstall:
          ++users.uninstall;
          return FolderHold(holds, std::move(key), FolderHold::Kind::Uninstall);
        case FolderUse::Play:
          ++users.play;
          return FolderHold(holds, std::move(key), FolderHold::Kind::Play);
      }
    }
    // The loop looks the entry up again after waking, because the releasing destructor may have
    // erased it, and re-checks blockers that arrived during the wait.
    holds.changed.wait(lock);
  }
}

std::string_view hold_refusal(FolderUse in_the_way, std::string_view game_starting, std::string_view job_running) {
  switch (in_the_way) {
    case FolderUse::Uninstall:
      return uninstall_running_text;
    case FolderUse::Play:
      return game_starting;
    case FolderUse::Job:
      break;
  }
  return job_running;
}

// Takes no hold; the answer holds only while the lock is held.
bool held_by_job(FolderHolds& holds, const fs::path& folder) {
  std::string key = folder_key(folder);
  std::lock_guard lock(holds.mutex);
  auto it = holds.folders.find(key);
  return it != holds.folders.end() && it->second.job > 0;
}

// Never waits: a job or uninstall gives none at once, and a play hold does not stand in the way.
std::optional<FolderHold> hold_for_record(FolderHolds& holds, const fs::path& folder) {
  std::string key = folder_key(folder);
  std::lock_guard lock(holds.mutex);
  auto& users = holds.folders[key];
  if (users.job > 0 || users.uninstall > 0) return std::nullopt;
  ++users.record;
  return FolderHold(holds, std::move(key), FolderHold::Kind::Record);
}

// Nulling the source's holds_ leaves only the new hold to release the count.
FolderHold::FolderHold(FolderHold&& other) noexcept
    : holds_(std::exchange(other.holds_, nullptr)), key_(std::move(other.key_)), kind_(other.kind_) {}

FolderHold::~FolderHold() {
  if (!holds_) return;
  {
    std::lock_guard lock(holds_->mutex);
    auto it = holds_->folders.find(key_);
    if (it != holds_->folders.end()) {
      auto& u = it->second;
      switch (kind_) {
        case Kind::Job: --u.job; break;
        case Kind::Uninstall: --u.uninstall; break;
        case Kind::Play: --u.play; break;
        case Kind::Record: --u.record; break;
      }
      if (u.empty()) holds_->folders.erase(it);
    }
  }
  // Notified after the lock is dropped; both hold_folder and GameStart waiters wake, since they
  // share this condition variable.
  holds_->changed.notify_all();
}

// Starts of different product ids never wait for each other; the destructor removes the id and
// wakes the next waiter.
GameStart::GameStart(FolderHolds& holds, std::string product_id) : holds_(holds), product_id_(std::move(product_id)) {
  std::unique_lock lock(holds_.mutex);
  holds_.changed.wait(lock, [&] { return !holds_.starting.contains(product_id_); });
  holds_.starting.insert(product_id_);
}

GameStart::~GameStart() {
  {
    std::lock_guard lock(holds_.mutex);
    holds_.starting.erase(product_id_);
  }
  holds_.changed.notify_all();
}

}  // namespace qlm::client
