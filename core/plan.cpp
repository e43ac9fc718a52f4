/*
 * Works out, for a verified file list, which of a game folder's entries need replacing, which of
 * those need downloading, and which leftover packs must go, then sizes the disk space the download
 * needs. `plan_install` walks the list in order, reporting `Checking` for each entry. A target of
 * the listed length is hashed, or, for a pack, judged by the game's own pack index unless
 * repairing. Every changed entry whose staged copy is not already right is queued to fetch.
 * `classify_plan`, `record_if_current` and `disk_space_needed` all read the finished `Plan`.
 */
#include "core/plan.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "core/game_folder.hpp"
#include "core/json_depth.hpp"
#include "core/release.hpp"
#include "core/unicode_text.hpp"
#include "platform/fs.hpp"

namespace qlm::core {

namespace fs = std::filesystem;

namespace {

// Files are hashed in 1 MiB reads; a pause or stop is noticed between two reads.
constexpr std::size_t hash_buffer_size = 1'048'576;
// A pack index larger than 64 MiB, or one that cannot be read, gives an empty index, so every pack
// is hashed.
constexpr std::uint64_t pack_index_cap = 64ull << 20;
constexpr std::string_view packs_prefix = "packs/";

struct PackInfo {
  std::uint64_t size = 0;
  std::string sha256;
};
using PackIndex = std::map<std::string, PackInfo, std::less<>>;

// Entries that are not objects, or that lack a string name, a string hash or a size, are skipped.
// A later entry with the same name overwrites an earlier one.
PackIndex read_pack_index(const fs::path& game) {
  PackIndex index;
  auto bytes = platform::read_file(game / "packs" / "packs.json", pack_index_cap);
  if (!bytes || starts_with_byte_order_mark(*bytes)) return index;
  auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return index;
  auto packs = doc.find("packs");
  if (packs == doc.end() || !packs->is_array()) return index;
  for (const auto& p : *packs) {
    if (!p.is_object()) continue;
    auto name = p.find("name");
    auto size = p.find("size");
    auto sha = p.find("sha256");
    if (name == p.end() || !name->is_string() || sha == p.end() || !sha->is_string() || size == p.end())
      continue;
    // Only integers written without fraction or exponent; "-0" is zero.
    if (!size->is_number_integer()) continue;
    // The parser reads "-0" as a signed integer, so a signed size counts only when it is zero; any
    // negative size skips the entry.
    std::uint64_t n = 0;
    if (size->is_number_unsigned())
      n = size->get<std::uint64_t>();
    else if (size->get<std::int64_t>() == 0)
      n = 0;
    else
      continue;
    index[name->get<std::string>()] = PackInfo{n, sha->get<std::string>()};
  }
  return index;
}

// The length of a file that can be hashed (links followed); none for a folder, a special file or
// anything that cannot be inspected.
std::optional<std::uint64_t> file_length(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto n = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return n;
}

// Whether a file's content matches the entry; an error only from hashing.
Result<bool> target_up_to_date(const fs::path& target, std::uint64_t length, const FileEntry& entry,
                               const PackIndex& index, const JobControl& control) {
  // A pack whose index size equals the length on disk is judged by the index's hash without being
  // read. Example: `packs/a_1.pck`, 100 bytes on disk, index size 100: the hash texts are
  // compared. With index size 99 it is hashed instead.
  if (entry.name.size() >= packs_prefix.size() && entry.name.starts_with(packs_prefix)) {
    auto it = index.find(std::string_view(entry.name).substr(packs_prefix.size()));
    if (it != index.end() && it->second.size == length) return it->second.sha256 == entry.sha256;
  }
  auto digest = hash_file(target, control);
  if (!digest) return fail(std::move(digest.error()));
  return *digest == entry.sha256;
}

// A staged copy that is missing, is not a regular file, or has the wrong length is simply not
// good, and it is not hashed.
Result<bool> staged_copy_good(const fs::path& game, const FileEntry& entry, const JobControl& control) {
  const fs::path staged = staged_path(game, entry);
  auto length = file_length(staged);
  if (!length || *length != entry.size) return false;
  auto digest = hash_file(staged, control);
  if (!digest) return fail(std::move(digest.error()));
  return *digest == entry.sha256;
}

std::vector<std::string> find_stray_packs(const fs::path& game, const FileList& list) {
  std::set<std::string, std::less<>> listed;
  // Names are compared in lower case, so a listed pack whose case differs on disk is not counted
  // as stray.
  for (const auto& entry : list.files) listed.insert(lower_case(install_name(entry)));
  std::vector<std::string> stray;
  std::error_code ec;
  for (fs::directory_iterator it(game / "packs", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name_path = it->path().filename();
    std::string name = platform::path_text(name_path);
    // Only regular files named `a_*.pck` count; anything else in the packs folder stays where it
    // is.
    if (name.size() < 4 || !name.starts_with("a_") || !name.ends_with(".pck")) continue;
    // A name that is not valid text cannot be named back to the disk; moving it would fail every commit.
    if (name != name_path.native()) continue;
    if (!platform::is_file_not_folder(it->path())) continue;
    std::string key = std::string(packs_prefix) + name;
    if (!listed.contains(lower_case(key))) stray.push_back(std::move(key));
  }
  // Sorted, so the outcome's `removed` list comes out in a fixed order.
  std::sort(stray.begin(), stray.end());
  return stray;
}

}  // namespace

std::string_view plan_state_word(PlanState state) {
  switch (state) {
    case PlanState::Install:
      return "install";
    case PlanState::Update:
      return "update";
    case PlanState::Repair:
      return "repair";
    case PlanState::Ready:
      return "ready";
  }
  // Reached only for a value outside the enumeration.
  return "ready";
}

Result<std::string> hash_file(const fs::path& path, const JobControl& control) {
  auto file = platform::File::open_read(path);
  if (!file) return fail(CoreError::io("opening a file to check it", file.error().message()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail(CoreError::io("reading a file to check it", "the hash could not start"));
  }
  auto buffer = std::make_unique_for_overwrite<char[]>(hash_buffer_size);
  for (;;) {
    if (auto waited = wait_while_paused(control); !waited) return fail(std::move(waited.error()));
    auto n = file->read(std::span<char>(buffer.get(), hash_buffer_size));
    if (!n) return fail(CoreError::io("reading a file to check it", n.error().message()));
    // A read of zero bytes marks the end of the file.
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), *n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  // The hash comes out as lower-case hexadecimal, the same form that list entries carry.
  return hex_lower(std::span<const unsigned char>(digest, length));
}

Result<Plan> plan_install(const fs::path& game, const FileList& list, bool repair, const JobControl& control,
                          const ProgressSink& sink) {
  // With `repair` the index is ignored, so every file of the right length is hashed.
  const PackIndex index = repair ? PackIndex{} : read_pack_index(game);
  Plan plan;
  const std::uint64_t count = list.files.size();
  for (std::uint64_t i = 0; i < count; ++i) {
    const FileEntry& entry = list.files[i];
    if (sink) sink(progress::Checking{i, count, entry.name});
    const fs::path target = game_file(game, install_name(entry));
    bool up_to_date = false;
    // A missing target or one of another length is changed without being hashed.
    if (auto length = file_length(target); length && *length == entry.size) {
      auto same = target_up_to_date(target, *length, entry, index, control);
      if (!same) return fail(std::move(same.error()));
      up_to_date = *same;
    }
    if (up_to_date) continue;
    // `changed` holds every entry that must be put in place; `fetch` holds only those of them that
    // have no good staged copy, so it is a subset of `changed`.
    plan.changed.push_back(&entry);
    auto staged = staged_copy_good(game, entry, control);
    if (!staged) return fail(std::move(staged.error()));
    if (!*staged) plan.fetch.push_back(&entry);
  }
  plan.stray = find_stray_packs(game, list);
  return plan;
}

PlanState classify_plan(const fs::path& game, const FileList& list, const Plan& plan) {
  // No record means a fresh folder: Install when every entry changed, else Update. A record newer
  // than the list gives Ready, since the install refuses to go back. The same version gives
  // Repair.
  if (plan.changed.empty() && plan.stray.empty()) return PlanState::Ready;
  auto record = read_install_record(game);
  if (!record) return plan.changed.size() == list.files.size() ? PlanState::Install : PlanState::Update;
  if (compare_versions(list.version, record->list.version) == std::strong_ordering::less)
    return PlanState::Ready;
  return list.version == record->list.version ? PlanState::Repair : PlanState::Update;
}

Result<bool> record_if_current(const fs::path& game, std::string_view product_id, const FileList& list,
                               const Plan& plan) {
  // Returns true only when it wrote a record, which happens when the folder already matches and
  // the record is missing or names another version.
  if (!plan.changed.empty() || !plan.stray.empty()) return false;
  if (auto record = read_install_record(game); record && record->list.version == list.version) return false;
  if (auto written = write_install_record(game, product_id, list); !written)
    return fail(std::move(written.error()));
  return true;
}

std::uint64_t disk_space_needed(const Plan& plan) {
  // Sizes come from the server; a sum that wraps around would pass any disk check.
  const auto add = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
  };
  // Example: entries of size 10 and 20 with zsize 4 and 9 need margin + 30 + 9, because a
  // download's partial file is removed once it is staged, so only one compressed file lies on disk
  // at a time. A total that would wrap saturates at `UINT64_MAX`.
  std::uint64_t total = disk_space_margin;
  std::uint64_t largest = 0;
  for (const FileEntry* entry : plan.fetch) {
    total = add(total, entry->size);
    largest = std::max(largest, entry->zsize);
  }
  return add(total, largest);
}

qlm::expected<std::uint64_t, std::error_code> volume_free_space(const fs::path& path) {
  return platform::volume_free_space(path);
}

}  // namespace qlm::core
