/*
 * Turns bytes or text into a CSP hash source with OpenSSL; the text overload hands its bytes to
 * the span one.
 */
#pragma once

#include <openssl/evp.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumorel::testing {

// "sha256-" + standard Base64 of the SHA-256 digest, as a CSP hash source.
inline std::string csp_hash(std::span<const unsigned char> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // A 32-byte digest needs 4 * ((32 + 2) / 3) = 44 characters; the NUL that EVP_EncodeBlock adds
  // falls on the string's own terminator.
  std::string base64(4 * ((length + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "sha256-" + base64;
}

inline std::string csp_hash(std::string_view text) {
  return csp_hash(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

}  // namespace lumorel::testing
