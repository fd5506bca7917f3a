// An export that the host encrypts as its parts arrive, so that neither the page nor
// the host ever holds the whole file: the Base64 of a fresh 12-byte IV, the AES-256-GCM
// cipher text of every plain byte given, and the 16-byte tag (no additional data). That is
// the text the page's own cipher gives for the same plain bytes in one call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "src/main/base64.h"

namespace lumorel::app {

class SealedStream {
public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kIvBytes = 12;
    static constexpr std::size_t kTagBytes = 16;

    // A stream under `key` (kKeyBytes) with a random IV, whose Base64 it appends to
    // `out`; null when the key has another size or the cipher cannot be set up.
    static std::unique_ptr<SealedStream> begin(std::span<const std::uint8_t> key, std::string& out);
    ~SealedStream();
    SealedStream(const SealedStream&) = delete;
    SealedStream& operator=(const SealedStream&) = delete;

    // Appends the Base64 of the cipher text of `plain`; false when the cipher failed.
    bool add(std::span<const std::uint8_t> plain, std::string& out);
    // Appends the rest with the tag and the padding; false when the cipher failed.
    bool finish(std::string& out);

private:
    explicit SealedStream(void* ctx) : ctx_(ctx) {}
    void* ctx_;  // EVP_CIPHER_CTX, freed (and wiped) with the stream
    Base64Stream base64_;
    std::string sealed_;  // reused for each part's cipher bytes
};

}  // namespace lumorel::app
