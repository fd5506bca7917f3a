// The per-user data-protection service with an entropy given as UTF-16LE text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "src/os/os.h"

namespace lumorel {
namespace {

// Each character becomes its byte followed by a zero, so "lu" gives 6C 00 75 00. This is UTF-16LE
// for ASCII input alone; other text would need a real conversion.
std::vector<std::uint8_t> utf16le(std::string_view ascii) {
    std::vector<std::uint8_t> out;
    for (const char c : ascii) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

const std::vector<std::uint8_t> kEntropy = utf16le("lumorel-machine-key-entropy1");  // 28 characters
std::vector<std::uint8_t> key_bytes() {
    std::vector<std::uint8_t> key(32);
    // The cast keeps the low eight bits: index 6 gives 233, index 7 gives 270 and so 14. As 37 is
    // odd, the 32 bytes all differ, which makes a chance match in the search below unlikely.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return key;
}

TEST(DataProtection, ThirtyTwoBytesComeBackWithTheSameEntropy) {
    ASSERT_EQ(kEntropy.size(), 56u);
    const auto key = key_bytes();
    const auto sealed = os::protect_data(key, kEntropy);
    ASSERT_EQ(sealed.status, os::ProtectStatus::ok) << sealed.error;
    EXPECT_GT(sealed.bytes.size(), key.size());
    EXPECT_EQ(std::search(sealed.bytes.begin(), sealed.bytes.end(), key.begin(), key.end()), sealed.bytes.end())
        << "the key bytes appear in the blob";

    const auto opened = os::unprotect_data(sealed.bytes, kEntropy);
    ASSERT_EQ(opened.status, os::ProtectStatus::ok) << opened.error;
    EXPECT_EQ(opened.bytes, key);
}

TEST(DataProtection, ABlobDoesNotOpenUnderAnotherEntropyOrWhenDamaged) {
    const auto sealed = os::protect_data(key_bytes(), kEntropy);
    ASSERT_EQ(sealed.status, os::ProtectStatus::ok) << sealed.error;

    // The same text as single bytes is another entropy; so is none at all.
    std::vector<std::uint8_t> ascii(kEntropy.size() / 2);
    // Taking every second byte drops the zeros and leaves the 28 characters as 28 bytes.
    for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = kEntropy[i * 2];
    // The second entropy has the right length and differs in its last character alone, so a
    // comparison of lengths or of a prefix would not be enough to refuse it.
    for (const auto& other : {ascii, utf16le("lumorel-machine-key-entropy2"), std::vector<std::uint8_t>{}}) {
        const auto opened = os::unprotect_data(sealed.bytes, other);
        EXPECT_EQ(opened.status, os::ProtectStatus::failed);
        EXPECT_TRUE(opened.bytes.empty());
        EXPECT_FALSE(opened.error.empty());
    }

    auto damaged = sealed.bytes;
    // One flipped bit near the end leaves the length unchanged. The index needs a blob of at least
    // five bytes; the test above expects more than 32.
    damaged[damaged.size() - 5] ^= 0x40;
    EXPECT_EQ(os::unprotect_data(damaged, kEntropy).status, os::ProtectStatus::failed);
    EXPECT_EQ(os::unprotect_data(std::vector<std::uint8_t>{1, 2, 3}, kEntropy).status, os::ProtectStatus::failed);
}

}  // namespace
}  // namespace lumorel
