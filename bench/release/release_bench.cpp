/*
 * Benchmarks of the release checks: signature verification through qlm::core::verify_signature
 * against OpenSSL alone, and file-list parsing against a bare JSON parse. A shared fixture signs a
 * padded pointer document once with the test private key, and both signature benchmarks verify
 * that same message and signature. Key files are read from QLM_TEST_KEYS_DIR. The file-list pair
 * parses the same generated document of 10,000 entries and reports bytes per second.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/base64.hpp"
#include "core/file_list.hpp"
#include "core/release.hpp"

namespace {

// Reads the whole file as bytes; if the file cannot be opened the result is an empty string, which
// the PEM readers then fail on.
std::string read(const std::string& name) {
  std::ifstream in(std::string(QLM_TEST_KEYS_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
// Parses the PEM text through a memory BIO, choosing the private-key or public-key reader by
// `is_private`; the BIO is freed on return, and the key is freed by the Pkey deleter.
Pkey load(const std::string& name, bool is_private) {
  const auto pem = read(name);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  return Pkey(is_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                         : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
              EVP_PKEY_free);
}

struct Signed {
  // The 300 trailing spaces pad the signed message to about 350 bytes.
  std::string pointer =
      std::string(R"({"version":"1.4.6","files":{"version":"1.4.6"}})") + std::string(300, ' ');
  std::string signature;
  Signed() {
    auto key = load("signing-3072.key", true);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(pointer.data());
    // The first EVP_DigestSign call passes no buffer and only sets `n` to the size the signature
    // needs; the second writes the signature into the buffer sized from it.
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    EVP_DigestSign(ctx.get(), nullptr, &n, p, pointer.size());
    signature.resize(n);
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &n, p, pointer.size());
  }
};
const Signed& fixture() {
  // The function-static means the signing runs once, on first use, and each benchmark calls this
  // before its timed loop.
  static const Signed s;
  return s;
}

// The launcher's check: Base64, our PEM and DER framing, then OpenSSL.
void BM_VerifySignature(benchmark::State& state) {
  const auto& s = fixture();
  const std::vector<std::string> keys = {read("signing-3072.pub.pem")};
  // The signature is handed over as Base64 text with a trailing newline, the form verify_signature
  // takes.
  const auto text = qlm::core::base64_encode(s.signature) + "\n";
  for (auto _ : state) {
    if (!qlm::core::verify_signature(s.pointer, text, keys)) state.SkipWithError("did not verify");
  }
}
BENCHMARK(BM_VerifySignature);

// Baseline: OpenSSL alone with the PEM already parsed by OpenSSL.
void BM_BaselineOpenSslVerify(benchmark::State& state) {
  const auto& s = fixture();
  auto key = load("signing-3072.pub.pem", false);
  for (auto _ : state) {
    // A new context is made each iteration, so the baseline also counts context set-up along with
    // the verify.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    const int ok = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(s.signature.data()), s.signature.size(),
        reinterpret_cast<const unsigned char*>(s.pointer.data()), s.pointer.size());
    if (ok != 1) state.SkipWithError("did not verify");
  }
}
BENCHMARK(BM_BaselineOpenSslVerify);

// A list of `entries` game files, the shape a large game publishes.
std::string big_list(std::int64_t entries) {
  qlm::core::FileList list{"1.4.6", {}};
  for (std::int64_t i = 0; i < entries; ++i) {
    // Each entry has a path, a 64-character string and two sizes scaled by the index; for example,
    // entry 2 gets 2,000,006 and 1,400,002.
    list.files.push_back({"packs/data_" + std::to_string(i) + ".pck", std::string(64, 'a'),
                          static_cast<std::uint64_t>(i) * 1'000'003,
                          static_cast<std::uint64_t>(i) * 700'001});
  }
  return qlm::core::file_list_to_json(list).dump();
}

void BM_ParseFileList(benchmark::State& state) {
  const auto doc = big_list(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(qlm::core::parse_file_list(doc));
  // Reporting bytes processed lets both parse benchmarks be compared as throughput over the same
  // document.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseFileList)->Arg(10'000);

// Baseline: the JSON parse alone, without the checks.
void BM_BaselineJsonParse(benchmark::State& state) {
  const auto doc = big_list(state.range(0));
  // This parses into the same ordered JSON type with none of parse_file_list's checks, so the gap
  // between the two figures is the cost of the checks.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_BaselineJsonParse)->Arg(10'000);

}  // namespace
