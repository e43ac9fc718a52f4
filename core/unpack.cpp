/*
 * Decompresses a downloaded Zstandard file into a staged file while hashing what it writes, and
 * rejects anything whose size or SHA-256 differs from its file-list entry. An `Unpacker` owns one
 * `UnpackState` (decoder, digest context, input and output buffers), made once and reset at the
 * start of each call. The loop refills input only when the decoder has used it all and has no more
 * output pending. It checks pause and stop, decompresses, then counts, hashes and writes each
 * produced chunk. After the download ends it checks the frame, size and hash, and only then
 * flushes and closes the target.
 */
#include "core/unpack.hpp"

#include <openssl/evp.h>
#include <zstd.h>

#include <array>
#include <memory>
#include <string>

#include "platform/fs.hpp"

namespace qlm::core {
namespace {

struct DctxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// A decoder or digest context that could not be made stays null here, and `unpack_verified`
// reports that as out of memory rather than crashing.
struct UnpackState {
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx{ZSTD_createDCtx()};
  std::unique_ptr<EVP_MD_CTX, MdFree> md{EVP_MD_CTX_new()};
  // Not zero-filled: every byte used was written by a read or by the decoder first.
  std::unique_ptr<char[]> input = std::make_unique_for_overwrite<char[]>(unpack_input_size);
  std::unique_ptr<char[]> output = std::make_unique_for_overwrite<char[]>(unpack_output_size);
};

Unpacker::Unpacker() : state_(std::make_unique<UnpackState>()) {}
Unpacker::~Unpacker() = default;

Status Unpacker::unpack_verified(const std::filesystem::path& download, const std::filesystem::path& target,
                                 const FileEntry& entry, const JobControl& control) {
  // The target is created or emptied before the download is opened, so a missing download still
  // leaves an empty target behind.
  auto out = platform::File::create(target);
  if (!out) return fail(CoreError::io("writing a staged file", out.error().message()));
  auto in = platform::File::open_read(download);
  if (!in) return fail(CoreError::io("opening a download", in.error().message()));

  UnpackState& s = *state_;
  // A file that failed half-way leaves the decoder mid-frame: every file starts from a clean state.
  if (!s.dctx || !s.md || ZSTD_isError(ZSTD_DCtx_reset(s.dctx.get(), ZSTD_reset_session_only)) ||
      EVP_DigestInit_ex(s.md.get(), EVP_sha256(), nullptr) != 1)
    return fail(CoreError::io("writing a staged file", "out of memory"));

  auto damaged = [&] { return fail(CoreError::damaged(entry.name)); };
  char* const input = s.input.get();
  char* const output = s.output.get();
  ZSTD_inBuffer in_buf{input, 0, 0};
  std::uint64_t written = 0;
  bool in_frame = false;     // the decoder holds an unfinished frame
  bool output_full = false;  // the decoder may hold more output without needing input

  for (;;) {
    // A full output buffer means the decoder may still emit bytes from input it already took, so
    // it is called again on the same input instead of reading. A read of 0 bytes ends the loop.
    if (in_buf.pos == in_buf.size && !output_full) {
      auto got = in->read({input, unpack_input_size});
      if (!got) return fail(CoreError::io("reading a download", got.error().message()));
      if (*got == 0) break;
      in_buf = {input, *got, 0};
    }
    if (auto ok = wait_while_paused(control); !ok) return ok;

    ZSTD_outBuffer out_buf{output, unpack_output_size, 0};
    std::size_t ret = ZSTD_decompressStream(s.dctx.get(), &out_buf, &in_buf);
    if (ZSTD_isError(ret)) return damaged();
    // Zero means the last frame is complete and flushed; with frames back to back this changes
    // from call to call and only the value after the last call counts.
    in_frame = ret != 0;
    output_full = out_buf.pos == out_buf.size;
    if (out_buf.pos == 0) continue;

    written += out_buf.pos;
    // Checked before hashing and writing: for a listed size 100 and chunks of 64 and 64, `written`
    // reaches 128 and the second chunk is never written.
    if (written > entry.size) return damaged();
    EVP_DigestUpdate(s.md.get(), output, out_buf.pos);
    if (auto err = out->write_all({output, out_buf.pos}))
      return fail(CoreError::io("writing a staged file", err.message()));
  }
  if (in_frame || written != entry.size) return damaged();

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(s.md.get(), digest.data(), &digest_len);
  // The digest is compared as lowercase hex, so `entry.sha256` matches only when it is lowercase
  // too.
  if (hex_lower({digest.data(), digest_len}) != entry.sha256) return damaged();

  if (auto err = out->flush()) return fail(CoreError::io("writing a staged file", err.message()));
  if (auto err = out->close()) return fail(CoreError::io("writing a staged file", err.message()));
  return {};
}

Status unpack_verified(const std::filesystem::path& download, const std::filesystem::path& target,
                       const FileEntry& entry, const JobControl& control) {
  return Unpacker().unpack_verified(download, target, entry, control);
}

}  // namespace qlm::core
