#pragma once
// Release-pointer signatures: RSASSA-PKCS1-v1_5 with SHA-256 under keys compiled into the program.
// The PEM and SubjectPublicKeyInfo framing is read here, narrowly, so only an RSA key in the one
// expected shape ever reaches OpenSSL. `verify_signature` itself is declared in core/release.hpp.
#include <optional>
#include <string>
#include <string_view>

namespace qlm::core {

inline constexpr std::string_view pem_public_key_begin = "-----BEGIN PUBLIC KEY-----";
inline constexpr std::string_view pem_public_key_end = "-----END PUBLIC KEY-----";

// The DER between the public-key PEM markers, or none when the text is not in that form.
std::optional<std::string> pem_public_key_der(std::string_view pem);

// The RSAPublicKey inside a DER SubjectPublicKeyInfo for rsaEncryption, or none.
std::optional<std::string> spki_rsa_public_key(std::string_view der);

// Verifies `signature` (raw bytes) over `data` with an RSAPublicKey (DER) of 2048 to 8192 bits.
bool rsa_sha256_verify(std::string_view rsa_public_key_der, std::string_view data,
                       std::string_view signature);

// White space at both ends removed (the ASCII white space that PEM and Base64 files carry).
std::string_view trim_ascii_space(std::string_view text);

}  // namespace qlm::core
