/*
 * Verifies a Base64 signature over a release pointer against a list of PEM public keys. Each key
 * passes through three steps. pem_public_key_der strips the markers and decodes the Base64.
 * spki_rsa_public_key walks the DER SubjectPublicKeyInfo by hand with read_element and keeps only
 * the RSAPublicKey bytes. rsa_sha256_verify then hands those bytes to OpenSSL. A key that fails
 * any step is skipped, and the first key that verifies ends the search.
 */
#include "core/signature.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "core/base64.hpp"
#include "core/release.hpp"

namespace qlm::core {
namespace {

// The same six characters as isspace in the "C" locale, with no locale lookup.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The DER encoding of the OID 1.2.840.113549.1.1.1 (rsaEncryption), tag and length included.
constexpr std::array<unsigned char, 11> kRsaEncryptionOid = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                                             0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kBitString = 0x03;
constexpr std::size_t kMinBits = 2048;
constexpr std::size_t kMaxBits = 8192;

// Views into the caller's buffer; nothing is copied, so the DER must outlive the element.
struct Element {
  unsigned char tag;
  std::string_view content;
  std::string_view rest;  // what follows the element
};

// One tag-length-value element; lengths in short form or long form of 1 to 4 length bytes.
std::optional<Element> read_element(std::string_view der) {
  // For example, bytes 30 82 01 22 give tag 0x30, two length bytes and a length of 0x0122 = 290.
  // The indefinite form 0x80 has a count of 0 and is refused.
  if (der.size() < 2) return std::nullopt;
  const auto tag = static_cast<unsigned char>(der[0]);
  const auto first = static_cast<unsigned char>(der[1]);
  std::size_t pos = 2;
  std::uint64_t length = first;
  if (first & 0x80) {
    const std::size_t count = first & 0x7f;
    if (count < 1 || count > 4 || der.size() < pos + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(der[pos++]);
  }
  // The length is compared against the bytes left rather than added to pos, so a huge length can't
  // wrap around.
  if (length > der.size() - pos) return std::nullopt;
  return Element{tag, der.substr(pos, length), der.substr(pos + length)};
}

// Deleters that free the key and digest context on every early return below.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> pem_public_key_der(std::string_view pem) {
  pem = trim_ascii_space(pem);
  // Text shorter than both markers together is refused, so the markers can't overlap and the body
  // length below can't underflow.
  if (pem.size() <= pem_public_key_begin.size() + pem_public_key_end.size() - 1) return std::nullopt;
  if (!pem.starts_with(pem_public_key_begin) || !pem.ends_with(pem_public_key_end)) return std::nullopt;
  const auto body = pem.substr(pem_public_key_begin.size(),
                               pem.size() - pem_public_key_begin.size() - pem_public_key_end.size());
  std::string base64;
  base64.reserve(body.size());
  // Line breaks and other blanks inside the body are dropped before decoding.
  std::copy_if(body.begin(), body.end(), std::back_inserter(base64), [](char c) { return !is_space(c); });
  return base64_decode(base64);
}

std::optional<std::string> spki_rsa_public_key(std::string_view der) {
  const auto outer = read_element(der);
  // The whole input must be one SEQUENCE with nothing after it.
  if (!outer || outer->tag != kSequence || !outer->rest.empty()) return std::nullopt;
  const auto algorithm = read_element(outer->content);
  // The algorithm SEQUENCE must hold at least the 11 OID bytes read by the comparison below. Only
  // that leading OID is compared.
  if (!algorithm || algorithm->tag != kSequence ||
      algorithm->content.size() <= kRsaEncryptionOid.size() - 1) {
    return std::nullopt;
  }
  if (!std::equal(kRsaEncryptionOid.begin(), kRsaEncryptionOid.end(), algorithm->content.begin(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    return std::nullopt;
  }
  const auto bits = read_element(algorithm->rest);
  // The BIT STRING's first content byte counts unused bits and must be 0. The bytes after it are
  // the RSAPublicKey.
  if (!bits || bits->tag != kBitString || !bits->rest.empty() || bits->content.empty() ||
      bits->content[0] != 0) {
    return std::nullopt;
  }
  return std::string(bits->content.substr(1));
}

bool rsa_sha256_verify(std::string_view rsa_public_key_der, std::string_view data,
                       std::string_view signature) {
  auto* p = reinterpret_cast<const unsigned char*>(rsa_public_key_der.data());
  // d2i_PublicKey with EVP_PKEY_RSA reads a PKCS#1 RSAPublicKey rather than a
  // SubjectPublicKeyInfo, which is why the wrapper was removed first.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(rsa_public_key_der.size())));
  if (!key) return false;
  const auto bits = static_cast<std::size_t>(EVP_PKEY_get_bits(key.get()));
  // Keys outside 2048 to 8192 bits are refused before any verification.
  if (bits < kMinBits || bits > kMaxBits) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1) return false;
  // pctx belongs to ctx and is freed along with it.
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
  // Only a return of 1 counts as verified; both 0 and negative error values give false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

bool verify_signature(std::string_view pointer, std::string_view signature,
                      const std::vector<std::string>& keys) {
  // An empty pointer never verifies, whatever the signature.
  if (pointer.empty()) return false;
  // Blanks around the signature, such as a trailing newline in the .sig file, are trimmed before
  // decoding.
  const auto raw = base64_decode(trim_ascii_space(signature));
  if (!raw) return false;
  for (const auto& pem : keys) {
    const auto der = pem_public_key_der(pem);
    if (!der) continue;
    const auto rsa = spki_rsa_public_key(*der);
    if (rsa && rsa_sha256_verify(*rsa, pointer, *raw)) return true;
  }
  return false;
}

}  // namespace qlm::core
