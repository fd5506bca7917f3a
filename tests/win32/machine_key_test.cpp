// The machine-key commands over the real data-protection service, with the build's
// entropy, and their Windows error texts.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/main/base64.h"
#include "src/main/machine_key.h"
#include "src/os/os.h"

namespace lumorel::app {
namespace {

std::vector<std::uint8_t> key_bytes() {
    std::vector<std::uint8_t> key(32);
    // The values fall from 255 to 255 - 31 * 7 = 38, so nothing wraps below zero.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(255 - i * 7);
    return key;
}

TEST(MachineKey, ProtectedTextOpensAgainWithBlanksAroundEitherInput) {
    const ProtectOps system;
    const std::string b64 = base64_encode(key_bytes());
    // The blanks and the line end around the input must not become part of the key. The comparison
    // with b64 below shows this, as it would fail if they were sealed too.
    const auto sealed = protect_machine_key(system, "  " + b64 + "\r\n");
    ASSERT_TRUE(sealed.ok) << sealed.text;
    ASSERT_TRUE(sealed.text.starts_with("DP1:"));

    const auto opened = unprotect_machine_key(system, "\n " + sealed.text + "  ");
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.text, b64);
    EXPECT_EQ(machine_key_entropy().size(), 56u);
}

TEST(MachineKey, ABlobOfAnotherEntropyIsRefusedWithTheSystemsText) {
    std::vector<std::uint8_t> other(56, 0);
    // An "x" at each even index and a zero after it make 28 characters of UTF-16LE text. The
    // length equals that of the build's entropy, so the refusal comes from the content and not
    // from the size.
    for (std::size_t i = 0; i < other.size(); i += 2) other[i] = 'x';
    const auto blob = os::protect_data(key_bytes(), other);
    ASSERT_EQ(blob.status, os::ProtectStatus::ok) << blob.error;
    // protect_data gives raw bytes, so the prefix and the base64 are added here. The text is then
    // well formed, and the failure comes from the system call rather than from parsing.
    const auto opened = unprotect_machine_key(ProtectOps{}, "DP1:" + base64_encode(blob.bytes));
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.text, "CryptUnprotectData 失败（密文来自其他用户/机器？）");
}

// Wine's service seals any input, so its refusal is stood in for.
TEST(MachineKey, AProtectionFailureHasItsText) {
    ProtectOps refusing;
    // Just the protect operation is replaced. Its own detail, "refused", does not appear in the
    // expected text, which is fixed.
    refusing.protect = [](std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
        return os::ProtectResult{os::ProtectStatus::failed, {}, "refused"};
    };
    const auto sealed = protect_machine_key(refusing, base64_encode(key_bytes()));
    EXPECT_FALSE(sealed.ok);
    EXPECT_EQ(sealed.text, "CryptProtectData 失败");
}

}  // namespace
}  // namespace lumorel::app
