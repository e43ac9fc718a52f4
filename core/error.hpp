#pragma once
// The launcher core's one error type. Each variant has one fixed player-facing text
// (`core_error_text`); payloads only fill that text and are never parsed by callers.
#include <cstdint>
#include <string>

#include "core/expected.hpp"

namespace qlm::core {

enum class ErrorKind : std::uint8_t {
  Network,
  NotFound,
  NotReleased,
  BadSignature,
  BadList,
  UnsafeName,
  Damaged,
  Io,
  CommitFailed,
  Stopped,
  NoWholeFileList,
  DiskSpace,
  Older,
  Running,
  SignedOut,
  Message,
  NeedsCode,
};

struct CoreError {
  ErrorKind kind = ErrorKind::Message;
  std::string text;    // the payload of the text variants; Older: the release's version
  std::string text2;   // Older: the installed version
  std::uint64_t needed = 0;  // DiskSpace
  std::uint64_t free = 0;    // DiskSpace

  static CoreError network(std::string detail) { return {ErrorKind::Network, std::move(detail)}; }
  static CoreError not_found(std::string address) { return {ErrorKind::NotFound, std::move(address)}; }
  static CoreError not_released(std::string name) { return {ErrorKind::NotReleased, std::move(name)}; }
  static CoreError bad_signature() { return {ErrorKind::BadSignature, {}}; }
  static CoreError bad_list(std::string detail) { return {ErrorKind::BadList, std::move(detail)}; }
  static CoreError unsafe_name(std::string name) { return {ErrorKind::UnsafeName, std::move(name)}; }
  static CoreError damaged(std::string what) { return {ErrorKind::Damaged, std::move(what)}; }
  // `context` is the fixed lower-case phrase ("writing a staged file"), `system` the OS's text.
  static CoreError io(std::string_view context, std::string_view system) {
    return {ErrorKind::Io, std::string(context) + ": " + std::string(system)};
  }
  static CoreError commit_failed(std::string sentence) { return {ErrorKind::CommitFailed, std::move(sentence)}; }
  static CoreError stopped() { return {ErrorKind::Stopped, {}}; }
  static CoreError no_whole_file_list(std::string sentence) {
    return {ErrorKind::NoWholeFileList, std::move(sentence)};
  }
  static CoreError disk_space(std::uint64_t needed_bytes, std::uint64_t free_bytes) {
    return {ErrorKind::DiskSpace, {}, {}, needed_bytes, free_bytes};
  }
  static CoreError older(std::string release, std::string installed) {
    return {ErrorKind::Older, std::move(release), std::move(installed)};
  }
  static CoreError running(std::string name) { return {ErrorKind::Running, std::move(name)}; }
  static CoreError signed_out(std::string sentence) { return {ErrorKind::SignedOut, std::move(sentence)}; }
  static CoreError message(std::string sentence) { return {ErrorKind::Message, std::move(sentence)}; }
  static CoreError needs_code(std::string sentence) { return {ErrorKind::NeedsCode, std::move(sentence)}; }

  bool operator==(const CoreError&) const = default;
};

template <class T>
using Result = qlm::expected<T, CoreError>;
using Status = qlm::expected<void, CoreError>;

inline qlm::unexpected<CoreError> fail(CoreError e) { return qlm::unexpected<CoreError>(std::move(e)); }

// The player-facing text of an error, with its payload put in.
std::string core_error_text(const CoreError& e);

// `name` between double quotes with quote, backslash and control characters escaped: one line always.
std::string quoted_name(std::string_view name);

}  // namespace qlm::core
