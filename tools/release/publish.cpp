/*
 * Builds one release on disk in the layout the download server serves. The game's files are
 * collected and sorted, and each is hashed and then compressed to files/<sha256>.zst, or an
 * existing file of that name is reused. The resulting file list is named after its own hash, and a
 * release pointer refers to it by URL, hash and size. Before list, signature and pointer are
 * written in that order, `publish` parses list and pointer with the launcher's parsers and checks
 * the pointer's RSA signature. Every helper returns an Outcome, and the first failure ends the run
 * with its text.
 */
#include "tools/release/publish.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zstd.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/build_config.hpp"
#include "core/file_list.hpp"
#include "core/json_fields.hpp"
#include "core/product.hpp"
#include "core/release.hpp"
#include "platform/fs.hpp"

namespace qlm::release_tool {
namespace {

namespace fs = std::filesystem;
using core::FileEntry;
using core::FileList;
using platform::File;
// Each helper answers either its value or an error text; Failure builds the error side.
template <class T>
using Outcome = qlm::expected<T, std::string>;
using Failure = qlm::unexpected<std::string>;

// Streaming reads use buffers of 1 << 20 = 1048576 bytes.
constexpr std::size_t kChunk = 1 << 20;

// Deleters that let unique_ptr release the OpenSSL and Zstandard objects on every return path,
// early failures included.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Error text in the form "<path>: <system message>".
std::string what(const fs::path& path, const std::error_code& ec) {
  return path.string() + ": " + ec.message();
}

// Parses a PEM private key held in memory and accepts only RSA keys of 2048 to 8192 bits; a
// 1024-bit key, for example, fails with a message naming 1024.
Outcome<Pkey> read_private_key(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return Failure("not a PEM private key");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Failure("the signing key is not an RSA key");
  const int bits = EVP_PKEY_get_bits(key.get());
  if (bits < 2048 || bits > 8192) {
    return Failure("the signing key has " + std::to_string(bits) +
                   " bits; the launcher accepts 2048 to 8192");
  }
  return key;
}

// PEM text of the key's public half, or an empty string when the memory BIO cannot be made or
// written; used only to verify the signature just made.
std::string public_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return {};
  char* data = nullptr;
  // The data pointer refers to the BIO's own buffer, so the string is built from it before the BIO
  // is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// RSASSA-PKCS1-v1_5 over SHA-256, answered as Base64. EVP_DigestSign runs twice: first with a null
// buffer to learn the maximum length, then to sign, after which the string is shrunk to the length
// actually produced.
Outcome<std::string> sign_with(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // pctx is set by EVP_DigestSignInit and belongs to ctx, so it is not freed on its own.
  EVP_PKEY_CTX* pctx = nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, bytes, data.size()) != 1) {
    return Failure("signing failed");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes,
                     data.size()) != 1) {
    return Failure("signing failed");
  }
  signature.resize(length);
  return core::base64_encode(signature);
}

struct Source {
  std::string name;  // as listed
  fs::path path;
};

// The game's files: those directly in the folder and those directly in its packs/ folder. Anything else
// there cannot be listed, so it is refused rather than silently left out.
Outcome<std::vector<Source>> collect(const fs::path& from) {
  std::vector<Source> sources;
  std::error_code ec;
  // Iteration uses the error_code overloads; any error ends the loop and is reported after it.
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    const std::string name = path.filename().string();
    // Only a folder named exactly "packs" is entered, and only one level deep; everything inside
    // it must be a regular file.
    if (it->is_directory(ec) && name == "packs") {
      for (fs::directory_iterator pack(path, ec); !ec && pack != end; pack.increment(ec)) {
        if (!pack->is_regular_file(ec)) return Failure(pack->path().string() + ": not a file");
        sources.push_back({"packs/" + pack->path().filename().string(), pack->path()});
      }
    } else if (it->is_regular_file(ec)) {
      sources.push_back({name, path});
    } else {
      // Any other entry, including any other folder, fails the whole collection.
      return Failure(path.string() + ": only files and a packs folder can be published");
    }
  }
  if (ec) return Failure(what(from, ec));
  if (sources.empty()) return Failure(from.string() + ": no files to publish");
  // Sorting by name makes the list independent of directory order, so the same files give the same
  // list bytes and therefore the same list hash.
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
  for (const auto& s : sources) {
    if (!core::is_safe_entry_name(s.name)) return Failure(s.name + ": not a name the launcher accepts");
  }
  return sources;
}

// Incremental SHA-256. hex() finalises the digest, so it is called once per object; it answers 64
// lowercase hex characters.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    return core::hex_lower(std::span<const unsigned char>(digest, length));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

// Reads a file in chunks, handing each to `take`; answers the byte count.
template <class Take>
Outcome<std::uint64_t> stream_file(const fs::path& path, Take&& take) {
  // `take` answers an empty string to go on, or error text that stops the read. A read of zero
  // bytes marks the end and returns the running total.
  auto file = File::open_read(path);
  if (!file) return Failure(what(path, file.error()));
  std::vector<char> buffer(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return Failure(what(path, n.error()));
    if (*n == 0) return total;
    total += *n;
    if (auto failed = take(std::string_view(buffer.data(), *n)); !failed.empty()) return Failure(failed);
  }
}

// Compresses `source` into `target` through a temporary sibling, streaming, so a large file is never
// held whole. The content is hashed again on the way and must still be `sha256`.
Outcome<std::uint64_t> compress(const fs::path& source, const fs::path& target, int level, std::uint64_t size,
                                const std::string& sha256) {
  // The temporary sits beside the target and carries the process id, e.g.
  // files/<sha256>.zst.tmp.4242.
  fs::path temp = target;
  temp += ".tmp." + std::to_string(::getpid());
  auto out = File::create(temp);
  if (!out) return Failure(what(temp, out.error()));
  std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
  // Each frame gets a content checksum, and the size measured in the hashing pass is pledged as
  // its content size.
  if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), size))) {
    return Failure("could not set up the compressor");
  }
  // Output buffer of Zstandard's recommended streaming size, reused for every pass.
  std::vector<char> buffer(ZSTD_CStreamOutSize());
  std::uint64_t written = 0;
  // Runs the compressor over `input` (to the frame's end when `last`), writing what it makes.
  auto pump = [&](std::string_view input, bool last) -> std::string {
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    for (;;) {
      ZSTD_outBuffer zout{buffer.data(), buffer.size(), 0};
      const std::size_t left =
          ZSTD_compressStream2(cctx.get(), &zout, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) return source.string() + ": " + ZSTD_getErrorName(left);
      if (auto ec = out->write_all(std::string_view(buffer.data(), zout.pos))) return what(temp, ec);
      written += zout.pos;
      if (last ? left == 0 : in.pos == in.size) return {};
    }
  };
  Sha256 again;
  auto read = stream_file(source, [&](std::string_view chunk) {
    again.update(chunk);
    return pump(chunk, false);
  });
  // After all chunks, an empty input with last = true finishes the frame; a failed read skips this
  // and keeps its error.
  std::string failed = read ? pump({}, true) : read.error();
  // The second hash and byte count must match the first pass. A file that grew by one byte between
  // the passes is reported as changed, and nothing is renamed.
  if (failed.empty() && (*read != size || again.hex() != sha256))
    failed = source.string() + ": changed while publishing";
  if (failed.empty()) {
    if (auto ec = out->flush()) failed = what(temp, ec);
  }
  // close runs on every path; its error is kept only when nothing failed before it.
  if (auto ec = out->close(); failed.empty() && ec) failed = what(temp, ec);
  if (failed.empty()) {
    // The rename happens only after flush and close, so the target name appears only for a
    // complete file.
    if (auto ec = platform::rename_replace(temp, target)) failed = what(target, ec);
  }
  // On any failure the temporary is removed, ignoring errors, and the target is left as it was.
  if (!failed.empty()) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return Failure(failed);
  }
  return written;
}

// Hashes the file once for its size and digest, then either reuses the existing .zst of that
// digest or compresses one. `compressed` is true only when a new .zst was written.
Outcome<FileEntry> publish_file(const Source& source, const fs::path& files_dir, int level,
                                bool& compressed) {
  Sha256 hash;
  auto size = stream_file(source.path, [&](std::string_view chunk) {
    hash.update(chunk);
    return std::string();
  });
  if (!size) return Failure(size.error());
  // zsize starts at 0 and is filled from the existing or newly written .zst.
  FileEntry entry{source.name, hash.hex(), *size, 0};
  const fs::path target = files_dir / (entry.sha256 + ".zst");
  std::error_code ec;
  // Files are named by their content, so one already there (from an earlier release, or a file listed
  // twice) is this file; it was renamed into place whole.
  if (fs::is_regular_file(target, ec)) {
    entry.zsize = fs::file_size(target, ec);
    if (ec) return Failure(what(target, ec));
    compressed = false;
    return entry;
  }
  auto zsize = compress(source.path, target, level, entry.size, entry.sha256);
  if (!zsize) return Failure(zsize.error());
  entry.zsize = *zsize;
  compressed = true;
  return entry;
}

// "client" is handled apart from the product table; any other id must be a key of that table.
Outcome<core::Product> find_product(const std::string& id) {
  if (id == "client") return core::client_product();
  if (auto p = core::product_by_key(id)) return *p;
  return Failure("no product " + id + " (quillmar, racing, casinos or client)");
}

Outcome<void> write_atomic(const fs::path& path, std::string_view bytes) {
  if (auto ec = platform::write_file_atomic(path, bytes)) return Failure(what(path, ec));
  return {};
}

// Launcher error text followed by its detail in parentheses.
std::string core_refusal(const core::CoreError& e) { return core::core_error_text(e) + " (" + e.text + ")"; }

}  // namespace

// Signs arbitrary data with a key given as PEM text; same scheme as the release pointer.
qlm::expected<std::string, std::string> sign_base64(std::string_view key_pem, std::string_view data) {
  auto key = read_private_key(key_pem);
  if (!key) return Failure(key.error());
  return sign_with(key->get(), data);
}

// Checks every option and prepares folders before anything is compressed. The list and pointer are
// validated and the signature checked before those three files are written.
qlm::expected<Published, std::string> publish(const PublishOptions& options) {
  auto product = find_product(options.product);
  if (!product) return Failure(product.error());
  if (!core::is_version_text(options.version)) {
    return Failure("version " + options.version + ": only digits and dots, 1 to 32 characters");
  }
  if (options.level < ZSTD_minCLevel() || options.level > ZSTD_maxCLevel()) {
    return Failure("level " + std::to_string(options.level) + " is not a Zstandard level");
  }
  // Trailing slashes are stripped, so "x//" becomes "x" and joining with "/lists/" gives a single
  // slash.
  std::string base = options.base.empty() ? core::build::download_base() : options.base;
  while (base.ends_with('/')) base.pop_back();
  if (base.empty()) return Failure("no download server address");
  product->base = base;

  // The key file is read with a limit of 1 << 20 bytes.
  auto key_text = platform::read_file(options.key, 1 << 20);
  if (!key_text) return Failure(what(options.key, key_text.error()));
  auto key = read_private_key(*key_text);
  if (!key) return Failure(options.key.string() + ": " + key.error());

  auto sources = collect(options.from);
  if (!sources) return Failure(sources.error());

  const fs::path files_dir = options.out / "files";
  const fs::path lists_dir = options.out / "lists";
  // relative_path drops any root, so an absolute pointer path such as "/a/b.json" still lands
  // under `out`.
  const fs::path pointer_path = options.out / fs::path(product->pointer_path).relative_path();
  for (const auto& dir : {files_dir, lists_dir, pointer_path.parent_path()}) {
    if (auto ec = platform::make_folders(dir)) return Failure(what(dir, ec));
  }

  Published published;
  FileList list{options.version, {}};
  for (const auto& source : *sources) {
    bool compressed = false;
    auto entry = publish_file(source, files_dir, options.level, compressed);
    if (!entry) return Failure(entry.error());
    // Counts only files that needed a new .zst; reused ones still go into the list.
    published.compressed += compressed ? 1 : 0;
    list.files.push_back(std::move(*entry));
  }
  published.files = list.files.size();
  const std::string program = core::program_file_for(*product, "windows");
  // Records whether any entry installs as the product's windows program; a list without it is
  // still published.
  published.program_listed = std::any_of(list.files.begin(), list.files.end(), [&](const FileEntry& e) {
    return core::install_name(e) == program;
  });

  // Everything written is first read back by the launcher's own parsers, so a release it would refuse
  // never reaches the server.
  const std::string list_bytes = core::file_list_to_json(list).dump() + "\n";
  if (auto parsed = core::parse_file_list(list_bytes); !parsed) {
    return Failure("the file list would be refused: " + core_refusal(parsed.error()));
  }
  const std::string list_sha = core::sha256_hex(list_bytes);
  published.list = lists_dir / (list_sha + ".json");
  published.list_url = base + "/lists/" + list_sha + ".json";

  const auto [product_word, kind_word] = core::product_identity(*product);
  // ordered_json keeps the keys in this order, so the dumped pointer text does not depend on key
  // sorting.
  nlohmann::ordered_json pointer{
      {"product", product_word},
      {"flavor", "windows"},
      {"kind", kind_word},
      {"version", options.version},
      {"notes", options.notes},
      {"files",
       {{"version", options.version},
        {"url", published.list_url},
        {"sha256", list_sha},
        {"size", list_bytes.size()}}},
  };
  // The indented text is what is parsed, signed and written, byte for byte.
  const std::string pointer_bytes = pointer.dump(2) + "\n";
  if (auto parsed = core::parse_release(pointer_bytes, *product, "windows"); !parsed) {
    return Failure("the release pointer would be refused: " + core_refusal(parsed.error()));
  }
  auto signature = sign_with(key->get(), pointer_bytes);
  if (!signature) return Failure(signature.error());
  // Verifies with the public half of the same key through the launcher's own check.
  if (!core::verify_signature(pointer_bytes, *signature, {public_pem(key->get())})) {
    return Failure("the signature does not verify");
  }

  // The pointer goes last: a server never serves a pointer whose list or files are missing.
  if (auto w = write_atomic(published.list, list_bytes); !w) return Failure(w.error());
  fs::path signature_path = pointer_path;
  signature_path += ".sig";
  if (auto w = write_atomic(signature_path, *signature + "\n"); !w) return Failure(w.error());
  if (auto w = write_atomic(pointer_path, pointer_bytes); !w) return Failure(w.error());
  published.pointer = pointer_path;
  return published;
}

}  // namespace qlm::release_tool
