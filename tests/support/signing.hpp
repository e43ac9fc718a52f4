#pragma once
#include <string>
#include <string_view>

namespace qlm::test {

// Signs straight through OpenSSL (RSASSA-PKCS1-v1_5, SHA-256) with a key of the test material
// ("signing-3072", "other-3072" ...), independently of the code under test; answers Base64.
std::string sign_base64(std::string_view key_name, std::string_view data);
// The PEM public key of that test key.
std::string public_key_pem(std::string_view key_name);

}  // namespace qlm::test
