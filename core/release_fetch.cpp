// The network side of releases: the signed pointer, its file list, and the questions asked of them.
#include <chrono>
#include <thread>

#include <unicode/utf8.h>

#include "core/file_list.hpp"
#include "core/http.hpp"
#include "core/release.hpp"

namespace qlm::core {
namespace {

// The wait before the second fetch of the pointer and signature pair.
constexpr auto kSecondAttemptDelay = std::chrono::seconds(1);

// ICU's U8_NEXT sets c negative for an ill-formed sequence, so the first bad byte ends the check.
bool is_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

// Always reads the Windows flavour. The signature must check out before the pointer is tested as
// text or parsed.
Result<Release> fetch_release(Agent& agent, const Product& product) {
  const std::string pointer_url = release_pointer_url(product, "windows");
  const std::string signature_url = pointer_url + ".sig";
  // A pointer and its signature are replaced one after the other on the server, so a stale pair is
  // fetched afresh once before the signature counts as bad.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kSecondAttemptDelay);
    auto pointer = get_capped(agent, pointer_url, release_pointer_cap);
    if (!pointer) {
      // A missing pointer means the product has no release yet. Other errors pass through
      // unchanged.
      if (pointer.error().kind == ErrorKind::NotFound) return fail(CoreError::not_released(product.name));
      return fail(std::move(pointer.error()));
    }
    auto signature = get_capped(agent, signature_url, signature_cap);
    // A missing signature is not an error here. It leaves the pair unverified and leads to the
    // retry.
    if (!signature && signature.error().kind != ErrorKind::NotFound)
      return fail(std::move(signature.error()));
    const bool verified =
        signature && is_utf8(*signature) && verify_signature(*pointer, *signature, product.signing_keys);
    if (!verified) continue;
    if (!is_utf8(*pointer)) return fail(CoreError::bad_list("not text"));
    return parse_release(*pointer, product, "windows");
  }
  // Reached only when neither attempt produced a verified pair.
  return fail(CoreError::bad_signature());
}

// Reduces fetch_release to three answers. Network errors and bad signatures give Unknown, since
// they don't show whether a release exists.
ReleaseCheck release_available(Agent& agent, const Product& product) {
  const auto release = fetch_release(agent, product);
  if (release) return ReleaseCheck::Released;
  const auto kind = release.error().kind;
  if (kind == ErrorKind::NotReleased || kind == ErrorKind::NoWholeFileList) return ReleaseCheck::NotReleased;
  return ReleaseCheck::Unknown;
}

Result<FileList> fetch_file_list(Agent& agent, const Product& product, const Release& release) {
  auto body = get_capped(agent, release.files_url, file_list_cap);
  if (!body) return fail(std::move(body.error()));
  // The pointer's signature covers the list through its hash: nothing unverified is parsed.
  if (release.files_size != 0 && body->size() != release.files_size) {
    return fail(CoreError::damaged("the file list"));
  }
  // Compared as hex text against the pointer's value, which parse_release has already checked is
  // SHA-256 hex.
  if (sha256_hex(*body) != release.files_sha256) return fail(CoreError::damaged("the file list"));
  auto list = parse_file_list(*body);
  if (!list) return list;
  // Refuses a list that hashes correctly but is for another version.
  if (list->version != release.version)
    return fail(CoreError::bad_list("the file list is for another version"));
  // A list that doesn't install the Windows program is refused; racing's list, for example, must
  // name "QuillmarRacing.exe".
  const std::string program = program_file_for(product, "windows");
  for (const auto& entry : list->files) {
    if (install_name(entry) == program) return list;
  }
  return fail(CoreError::bad_list("the file list has no " + program));
}

Result<std::pair<Release, FileList>> fetch_release_and_files(Agent& agent, const Product& product) {
  auto release = fetch_release(agent, product);
  if (!release) return fail(std::move(release.error()));
  auto list = fetch_file_list(agent, product, *release);
  if (!list) return fail(std::move(list.error()));
  return std::pair<Release, FileList>(std::move(*release), std::move(*list));
}

Result<std::optional<std::pair<Release, FileList>>> fetch_update_if_newer(
    Agent& agent, const Product& product, std::string_view installed_version) {
  auto release = fetch_release(agent, product);
  if (!release) return fail(std::move(release.error()));
  // Equal versions mean nothing to do. Installed "1.2.0" against release "1.2" returns an empty
  // optional without downloading the list.
  if (compare_versions(release->version, installed_version) != std::strong_ordering::greater) {
    return std::optional<std::pair<Release, FileList>>();
  }
  auto list = fetch_file_list(agent, product, *release);
  if (!list) return fail(std::move(list.error()));
  return std::optional<std::pair<Release, FileList>>(
      std::pair<Release, FileList>(std::move(*release), std::move(*list)));
}

}  // namespace qlm::core
