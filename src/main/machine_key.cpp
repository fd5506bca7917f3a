/*
 * Turns the machine key from Base64 into the text kept in the key file, and back. Protecting
 * decodes the key, passes it with the entropy to the data protection and puts a tag in front of
 * the result. Unprotecting reads that tag to choose the way back. Faults come back as a result
 * with ok false and the error text in place of the answer.
 */
#include "src/main/machine_key.h"

#include <variant>

#include "src/main/base64.h"

#ifndef LUMOREL_MACHINE_KEY_ENTROPY
#error "LUMOREL_MACHINE_KEY_ENTROPY (a build setting of 28 ASCII characters) is not set"
#endif

namespace lumorel::app {
namespace {

constexpr std::string_view kEntropyText = LUMOREL_MACHINE_KEY_ENTROPY;
static_assert(kEntropyText.size() == 28, "the machine-key entropy is a text of 28 ASCII characters");

#ifdef _WIN32
constexpr const char* kProtectFailed = "CryptProtectData 失败";
constexpr const char* kUnprotectFailed = "CryptUnprotectData 失败（密文来自其他用户/机器？）";
#else
constexpr const char* kProtectFailed = "机器密钥保护失败";
constexpr const char* kUnprotectFailed = "机器密钥解保护失败（密文来自其他用户/机器？）";
#endif

KeyTextResult fail(std::string text) { return {false, std::move(text)}; }

}  // namespace

// Each character is followed by a zero byte, so "AB" becomes 41 00 42 00 and the 28 characters
// give 56 bytes. Blobs already stored depend on this layout.
std::vector<std::uint8_t> machine_key_entropy() {
    std::vector<std::uint8_t> out;
    out.reserve(kEntropyText.size() * 2);
    for (char c : kEntropyText) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

KeyTextResult protect_machine_key(const ProtectOps& ops, std::string_view data_b64) {
    auto decoded = base64_decode(trim_ascii(data_b64));
    if (auto* why = std::get_if<std::string>(&decoded)) return fail("base64 解码失败: " + *why);
    auto& key = std::get<std::vector<std::uint8_t>>(decoded);
    const auto entropy = machine_key_entropy();
    const os::ProtectResult sealed = ops.protect(key, entropy);
    switch (sealed.status) {
        case os::ProtectStatus::ok:
            return {true, std::string(kProtectedTag) + base64_encode(sealed.bytes)};
        case os::ProtectStatus::unavailable:
            // No secret store on this desktop: the key is kept as it is, in an owner-only
            // file, rather than only in memory (which would lose the store at the next start).
            return {true, std::string(kRawTag) + base64_encode(key)};
        // Only a missing store leads to the raw form; a store that reports a failure gives an
        // error, so the key is not written out bare.
        case os::ProtectStatus::failed:
            break;
    }
    return fail(kProtectFailed);
}

KeyTextResult unprotect_machine_key(const ProtectOps& ops, std::string_view stored) {
    const std::string_view text = trim_ascii(stored);
    if (text.starts_with(kProtectedTag)) {
        auto decoded = base64_decode(text.substr(kProtectedTag.size()));
        if (auto* why = std::get_if<std::string>(&decoded)) return fail("base64 解码失败: " + *why);
        const auto entropy = machine_key_entropy();
        os::ProtectResult opened = ops.unprotect(std::get<std::vector<std::uint8_t>>(decoded), entropy);
        // Here an unavailable store is an error too, as the blob cannot be opened without it.
        if (opened.status != os::ProtectStatus::ok) return fail(kUnprotectFailed);
        return {true, base64_encode(opened.bytes)};
    }
    // No decoding happens for this form or the bare one: "RAW:QUJD" answers "QUJD".
    if (text.starts_with(kRawTag)) return {true, std::string(text.substr(kRawTag.size()))};
    return {true, std::string(text)};
}

}  // namespace lumorel::app
