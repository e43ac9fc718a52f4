/*
 * Makes signatures with the private keys of the test material and reads their public halves, using
 * direct OpenSSL calls. Key files are found by name under the compile-time QLM_TEST_KEYS_DIR, with
 * the suffix .key for the private key and .pub.pem for the public one.
 */
#include "tests/support/signing.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/base64.hpp"
#include "tests/support/files.hpp"

namespace qlm::test {
namespace {
std::string key_path(std::string_view name, std::string_view suffix) {
  return std::string(QLM_TEST_KEYS_DIR) + "/" + std::string(name) + std::string(suffix);
}
}  // namespace

std::string sign_base64(std::string_view key_name, std::string_view data) {
  // Each OpenSSL object is owned by a unique_ptr with its own free function, so every throw below
  // still releases it. A file that cannot be opened leaves the key null and leads to the first
  // throw.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(key_path(key_name, ".key").c_str(), "r"),
                                                BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t length = 0;
  // Given no buffer, the first EVP_DigestSign only reports the largest signature length. The
  // second call writes the signature and sets its real length, which the resize then keeps.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, bytes, data.size()) != 1) {
    throw std::runtime_error("cannot sign with test key " + std::string(key_name));
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes,
                     data.size()) != 1) {
    throw std::runtime_error("cannot sign with test key " + std::string(key_name));
  }
  signature.resize(length);
  return core::base64_encode(signature);
}

std::string public_key_pem(std::string_view key_name) { return read_file(key_path(key_name, ".pub.pem")); }

}  // namespace qlm::test
