#pragma once
// Which game folders are in use right now, so that work which changes a folder never overlaps work that
// removes it: a job and an uninstall of one folder exclude each other, a game being started keeps an
// uninstall away until its process is recorded, and `status` writes an install record only into a
// folder that no job or uninstall holds. Two `play` calls of one game are taken one after the other.
//
// The lock here is taken alone and never held across a wait for anything but its own condition, a file
// write or a network call.
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace qlm::client {

enum class FolderUse { Job, Uninstall, Play };

struct FolderHolds {
  struct Users {
    int job = 0, uninstall = 0, play = 0;
    int record = 0;  // `status` writing an install record
    bool empty() const { return job == 0 && uninstall == 0 && play == 0 && record == 0; }
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Users> folders;  // by folder_key
  std::set<std::string> starting;        // product ids whose `play` has not recorded its process yet
};

// One spelling per folder: absolute, normalised, symbolic links of the existing part resolved.
std::string folder_key(const std::filesystem::path& folder);

// A hold on a folder for one use; released when it goes away.
class FolderHold {
 public:
  FolderHold(FolderHold&& other) noexcept;
  FolderHold& operator=(FolderHold&&) = delete;
  FolderHold(const FolderHold&) = delete;
  ~FolderHold();

 private:
  friend qlm::expected<FolderHold, FolderUse> hold_folder(FolderHolds&, const std::filesystem::path&, FolderUse);
  friend std::optional<FolderHold> hold_for_record(FolderHolds&, const std::filesystem::path&);
  enum class Kind { Job, Uninstall, Play, Record };
  FolderHold(FolderHolds& holds, std::string key, Kind kind) : holds_(&holds), key_(std::move(key)), kind_(kind) {}
  FolderHolds* holds_;
  std::string key_;
  Kind kind_;
};

// Holds `folder` for `use`, or gives the use that stands in its way: an uninstall excludes everything,
// a job excludes an uninstall and a game being started, a game being started excludes an uninstall and a
// job. A record write in progress is waited out first (it is one small file).
qlm::expected<FolderHold, FolderUse> hold_folder(FolderHolds& holds, const std::filesystem::path& folder,
                                                 FolderUse use);

// The refusal of a command whose hold `in_the_way` stood against: a running uninstall says so itself; a
// game being started and a job give the command's own texts.
inline constexpr std::string_view uninstall_running_text = "Wait for the uninstall to finish first.";
std::string_view hold_refusal(FolderUse in_the_way, std::string_view game_starting, std::string_view job_running);

// Whether a job holds `folder` right now.
bool held_by_job(FolderHolds& holds, const std::filesystem::path& folder);

// For `status`'s install-record write: none while a job or an uninstall holds the folder.
std::optional<FolderHold> hold_for_record(FolderHolds& holds, const std::filesystem::path& folder);

// Marks a game as being started; while one `play` of a product is starting, the next waits here.
class GameStart {
 public:
  GameStart(FolderHolds& holds, std::string product_id);
  ~GameStart();
  GameStart(const GameStart&) = delete;
  GameStart& operator=(const GameStart&) = delete;

 private:
  FolderHolds& holds_;
  std::string product_id_;
};

}  // namespace qlm::client
