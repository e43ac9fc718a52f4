/*
 * Checks verify_signature, which accepts a pointer's text only when a Base64 RSA signature over
 * exactly those bytes verifies under one of a list of PEM public keys. It also checks the two
 * steps it relies on: pem_public_key_der, which reads a PEM key into DER bytes, and
 * spki_rsa_public_key, which takes the RSA key out of a SubjectPublicKeyInfo. The test keys come
 * from test support by name, and tlv builds DER by hand so that each length form and shape can be
 * tried.
 */
#include "core/signature.hpp"

#include <gtest/gtest.h>

#include "core/release.hpp"
#include "tests/support/files.hpp"
#include "tests/support/signing.hpp"

namespace qlm::core {
namespace {

using test::sign_base64;
std::string public_pem(std::string_view name) { return test::public_key_pem(name); }

// The signed text. verify_signature compares it byte for byte, so the tests below change it by a
// single byte or a single newline.
const std::string kPointer = R"({"version":"1.4.6","files":{}})";

// 2048- and 3072-bit keys verify. A 1024-bit key is refused even when the signature is
// mathematically valid, and a key from another pair is refused either way round.
TEST(Signature, KeySizesAndWrongKeys) {
  struct Case {
    const char* signer;
    const char* key;
    bool verifies;
  } cases[] = {
      {"signing-3072", "signing-3072", true},  {"signing-2048", "signing-2048", true},
      {"signing-1024", "signing-1024", false},  // too small, even though the math checks out
      {"signing-3072", "other-3072", false},   {"other-3072", "signing-3072", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_signature(kPointer, sign_base64(c.signer, kPointer), {public_pem(c.key)}), c.verifies)
        << c.signer << " / " << c.key;
  }
}

TEST(Signature, BytesAndEncoding) {
  const auto key = public_pem("signing-2048");
  const auto sig = sign_base64("signing-2048", kPointer);
  // Pins the padding so that the "padding missing" case below really removes something.
  ASSERT_TRUE(sig.ends_with("=")) << "a 2048-bit signature carries Base64 padding";
  std::string changed = kPointer;
  // Index 5 is the 's' of "version", and flipping its low bit makes it 'r', so the text is one
  // byte off.
  changed[5] ^= 1;
  struct Case {
    std::string pointer, signature;
    // Space, CR and LF around the signature are trimmed, but white space inside it or missing
    // padding is refused. An empty signature or an empty pointer never verifies.
    bool verifies;
  } cases[] = {
      {kPointer, sig, true},
      {kPointer, " \r\n" + sig + "\r\n", true},
      {kPointer + "\n", sig, false},
      {changed, sig, false},
      {kPointer, sig.substr(0, sig.find('=')), false},               // padding missing
      {kPointer, sig.substr(0, 20) + "\n" + sig.substr(20), false},  // white space inside
      {kPointer, "", false},
      {"", sig, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verify_signature(c.pointer, c.signature, {key}), c.verifies) << c.signature;
  // With no keys there is nothing to verify against.
  EXPECT_FALSE(verify_signature(kPointer, sig, {}));
}

// Each key is tried in turn, so a key that is unreadable, damaged, from another pair or too small
// does not block a good key later in the list. A list holding only such keys fails.
TEST(Signature, KeyListTriedInOrderSkippingBadKeys) {
  const auto sig = sign_base64("signing-3072", kPointer);
  const auto good = public_pem("signing-3072");
  std::string crlf;
  // The same key with CRLF line endings, which the cases below accept when padded with blank
  // lines.
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string no_markers = good.substr(pem_public_key_begin.size());
  std::string truncated = good;
  // Cuts 4 characters out of the Base64 body, so the DER no longer decodes.
  truncated.erase(100, 4);
  struct Case {
    std::vector<std::string> keys;
    bool verifies;
  } cases[] = {
      {{"not a key", good}, true},
      {{truncated, good}, true},
      {{public_pem("other-3072"), good}, true},
      {{public_pem("signing-1024"), good}, true},
      {{"\n" + crlf + "\n\n"}, true},
      {{no_markers}, false},
      {{truncated}, false},
      {{std::string(pem_public_key_begin) + std::string(pem_public_key_end)}, false},
      {{"-----BEGIN RSA PUBLIC KEY-----" + good.substr(26)}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verify_signature(kPointer, sig, c.keys), c.verifies) << c.keys.front();
}

// DER element with the length in the given number of long-form bytes (0: short form).
std::string tlv(unsigned char tag, const std::string& content, int long_bytes = -1) {
  // Writes the tag, then the length, then the content. The default picks the shortest form: short
  // form below 128, otherwise 1, 2 or 3 length bytes. For example, 300 bytes of content give 0x82
  // 0x01 0x2C.
  std::string out(1, static_cast<char>(tag));
  const auto n = content.size();
  if (long_bytes < 0) long_bytes = n < 128 ? 0 : n < 256 ? 1 : n < 65536 ? 2 : 3;
  if (long_bytes == 0) {
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(0x80 | long_bytes));
    for (int i = long_bytes - 1; i >= 0; --i)
      out.push_back(static_cast<char>(i >= 4 ? 0 : (n >> (8 * i)) & 0xff));
  }
  return out + content;
}

// The RSA key taken from a real key is wrapped again in each shape. Up to four long-form length
// bytes and absent parameters are accepted. Extra or trailing bytes, indefinite length, a nonzero
// unused-bits count, the wrong tag, an unexpected or short algorithm identifier, and a truncated
// input are refused.
TEST(Signature, SubjectPublicKeyInfoShapes) {
  const auto der = pem_public_key_der(public_pem("signing-3072"));
  ASSERT_TRUE(der);
  const auto rsa = spki_rsa_public_key(*der);
  ASSERT_TRUE(rsa);
  const std::string oid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 11);
  const std::string null_params("\x05\x00", 2);
  const auto algorithm = tlv(0x30, oid + null_params);
  // A BIT STRING's content starts with its unused-bits count, which has to be 0 here.
  const auto bits = tlv(0x03, std::string(1, '\0') + *rsa);
  struct Case {
    const char* what;
    std::string der;
    bool accepted;
  } cases[] = {
      {"as made", tlv(0x30, algorithm + bits), true},
      {"four length bytes",
       tlv(0x30, tlv(0x30, oid + null_params, 4) + tlv(0x03, std::string(1, '\0') + *rsa, 4), 4), true},
      {"no parameters", tlv(0x30, tlv(0x30, oid) + bits), true},
      {"five length bytes", tlv(0x30, algorithm + bits, 5), false},
      {"indefinite length", std::string("\x30\x80", 2) + algorithm + bits + std::string(2, '\0'), false},
      {"byte after", tlv(0x30, algorithm + bits) + std::string(1, '\0'), false},
      {"element after bit string", tlv(0x30, algorithm + bits + null_params), false},
      {"unused bits", tlv(0x30, algorithm + tlv(0x03, std::string(1, '\1') + *rsa)), false},
      {"empty bit string", tlv(0x30, algorithm + tlv(0x03, "")), false},
      {"octet string", tlv(0x30, algorithm + tlv(0x04, std::string(1, '\0') + *rsa)), false},
      {"other algorithm",
       tlv(0x30, tlv(0x30, std::string("\x06\x07\x2a\x86\x48\xce\x3d\x02\x01", 9) + null_params) + bits),
       false},
      {"short algorithm", tlv(0x30, tlv(0x30, oid.substr(0, 10)) + bits), false},
      {"length past end", tlv(0x30, algorithm + bits).substr(0, 100), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(spki_rsa_public_key(c.der).has_value(), c.accepted) << c.what;
  // The key that comes out is the same whatever length encoding wrapped it.
  EXPECT_EQ(spki_rsa_public_key(
                tlv(0x30, tlv(0x30, oid + null_params, 4) + tlv(0x03, std::string(1, '\0') + *rsa, 4), 4)),
            rsa);
}

// The production key ships in the repository; a damaged copy would refuse every release in the field.
TEST(Signature, CommittedReleaseKeyIsReadable) {
  const auto pem = test::read_file(std::string(QLM_SOURCE_DIR) + "/keys/release-signing.pub.pem");
  // The exact size and the missing final newline pin the committed file, so any edit to it shows
  // up here before it is shipped.
  EXPECT_EQ(pem.size(), 624u);
  EXPECT_FALSE(pem.ends_with("\n"));
  const auto der = pem_public_key_der(pem);
  ASSERT_TRUE(der);
  EXPECT_TRUE(spki_rsa_public_key(*der));
}

}  // namespace
}  // namespace qlm::core
