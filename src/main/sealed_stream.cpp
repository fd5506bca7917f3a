/*
 * Encrypts a stream with AES-256-GCM and gives it out as one Base64 text. The calls go in order:
 * begin writes the IV, add may run many times, and finish closes with the tag. One Base64 encoder
 * runs through all of them, so the pieces must be joined in the order they came.
 */
#include "src/main/sealed_stream.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace lumorel::app {

namespace {
EVP_CIPHER_CTX* as_ctx(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }
}  // namespace

std::unique_ptr<SealedStream> SealedStream::begin(std::span<const std::uint8_t> key, std::string& out) {
    if (key.size() != kKeyBytes) return nullptr;
    std::array<std::uint8_t, kIvBytes> iv{};
    // GCM loses its protection when an IV repeats under one key, so without random bytes no stream
    // starts.
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) return nullptr;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return nullptr;
    // From here the stream owns the context, and the failure return below frees it through the
    // destructor.
    std::unique_ptr<SealedStream> stream(new SealedStream(ctx));
    // The cipher is chosen first, then the IV length, and only then are key and IV loaded, since
    // the length decides how many IV bytes are read.
    if (EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) != 1)
        return nullptr;
    stream->base64_.add(iv, out);
    return stream;
}

SealedStream::~SealedStream() { EVP_CIPHER_CTX_free(as_ctx(ctx_)); }

bool SealedStream::add(std::span<const std::uint8_t> plain, std::string& out) {
    // The cipher takes an int length: large inputs go in slices.
    constexpr std::size_t kSlice = 1 << 24;
    while (!plain.empty()) {
        const std::size_t n = std::min(plain.size(), kSlice);
        sealed_.resize(n);
        int written = 0;
        // GCM gives as many bytes as it takes, so n bytes of room are enough. A 40 MiB input runs
        // as 16, 16 and 8 MiB.
        if (EVP_EncryptUpdate(as_ctx(ctx_), reinterpret_cast<unsigned char*>(sealed_.data()), &written, plain.data(),
                              static_cast<int>(n)) != 1)
            return false;
        base64_.add(std::span(reinterpret_cast<const std::uint8_t*>(sealed_.data()), static_cast<std::size_t>(written)),
                    out);
        plain = plain.subspan(n);
    }
    return true;
}

bool SealedStream::finish(std::string& out) {
    std::array<std::uint8_t, 16> rest{};
    int written = 0;
    // The tag exists only after this call, which must therefore come before the tag is read.
    if (EVP_EncryptFinal_ex(as_ctx(ctx_), rest.data(), &written) != 1) return false;
    base64_.add(std::span(rest).first(static_cast<std::size_t>(written)), out);
    std::array<std::uint8_t, kTagBytes> tag{};
    if (EVP_CIPHER_CTX_ctrl(as_ctx(ctx_), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1)
        return false;
    base64_.add(tag, out);
    base64_.finish(out);
    return true;
}

}  // namespace lumorel::app
