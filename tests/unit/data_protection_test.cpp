// The data protection of the machine key against a real secret store: each case starts a
// private session bus with its own unlocked keyring (dbus-run-session and
// gnome-keyring-daemon, in a temporary home) and runs the checks of this file inside it,
// in a child of this test program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/os/os.h"

namespace lumorel::os {
namespace {
namespace fs = std::filesystem;

constexpr const char* kInSessionVariable = "LUMOREL_TEST_IN_KEYRING";

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
const std::vector<std::uint8_t> kEntropy = bytes_of("t\0e\0s\0t\0-\0e\0n\0t\0r\0o\0p\0y\0");
const std::vector<std::uint8_t> kKey(32, 0x3C);

bool in_session() { return std::getenv(kInSessionVariable) != nullptr; }

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs this program's tests matching `filter` with `mode` set: in a fresh keyring session
// when `with_keyring`, else with a session bus address that leads nowhere. True when they
// ran and passed.
bool run_inside(const std::string& filter, const std::string& mode, const fs::path& home, bool with_keyring,
                const std::string& extra_env = "") {
    fs::create_directories(home);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string env = "HOME=" + shell_quote(home.string()) + " XDG_DATA_HOME=" +
                            shell_quote((home / "data").string()) + " XDG_RUNTIME_DIR=" +
                            shell_quote(home.string()) + " " + kInSessionVariable + "=" + shell_quote(mode) + " " +
                            extra_env;
    const std::string run_tests = self + " --gtest_filter=" + shell_quote(filter) + " --gtest_also_run_disabled_tests";
    std::string command;
    if (with_keyring) {
        command = "env " + env + " dbus-run-session -- sh -c " +
                  shell_quote("printf test-password | gnome-keyring-daemon --unlock --components=secrets "
                              ">/dev/null 2>&1; exec " + run_tests) +
                  " 2>&1";
    } else {
        command = "env " + env + " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " + run_tests + " 2>&1";
    }
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return false;
    std::string output;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    const int status = ::pclose(p);
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        output.find("[  PASSED  ] 1 test") != std::string::npos &&
                        output.find("[  SKIPPED ]") == std::string::npos;
    if (!passed) ADD_FAILURE() << command << "\n" << output;
    return passed;
}

class DataProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (in_session()) GTEST_SKIP() << "the outer cases do not run inside a session";
        if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
            GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing (scripts/deps installs them)";
        root_ = fs::temp_directory_path() / ("lumorel-keyring-" + std::to_string(::getpid()));
        fs::remove_all(root_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path root_;
};

TEST_F(DataProtectionTest, RoundTripsUnderTheUsersKeyringAndRefusesWhatIsNotItsOwn) {
    const fs::path blob = root_ / "blob";
    ASSERT_TRUE(run_inside("InKeyring.DISABLED_SealAndOpen", "seal", root_ / "a", true,
                           "LUMOREL_TEST_BLOB=" + shell_quote(blob.string())));
    ASSERT_TRUE(fs::exists(blob));
    // Another user's keyring (another home, another wrapping key) cannot open it.
    EXPECT_TRUE(run_inside("InKeyring.DISABLED_OtherKeyringRefuses", "other", root_ / "b", true,
                           "LUMOREL_TEST_BLOB=" + shell_quote(blob.string())));
    // The same keyring again, in a new session: the wrapping key was kept.
    EXPECT_TRUE(run_inside("InKeyring.DISABLED_OtherKeyringRefuses", "same", root_ / "a", true,
                           "LUMOREL_TEST_BLOB=" + shell_quote(blob.string())));
}

TEST_F(DataProtectionTest, WithoutASecretStoreProtectionIsUnavailable) {
    EXPECT_TRUE(run_inside("InKeyring.DISABLED_NoStore", "none", root_ / "c", false));
}

// ---- Inside the session (run only by the cases above) --------------------------------

std::vector<std::uint8_t> read_blob() {
    std::ifstream in(std::getenv("LUMOREL_TEST_BLOB"), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(InKeyring, DISABLED_SealAndOpen) {
    if (!in_session()) GTEST_SKIP();
    const ProtectResult sealed = protect_data(kKey, kEntropy);
    ASSERT_EQ(sealed.status, ProtectStatus::ok) << sealed.error;
    EXPECT_EQ(sealed.bytes.size(), 1 + 12 + kKey.size() + 16);
    EXPECT_EQ(std::search(sealed.bytes.begin(), sealed.bytes.end(), kKey.begin(), kKey.begin() + 8), sealed.bytes.end())
        << "the key is not in the blob";

    const ProtectResult opened = unprotect_data(sealed.bytes, kEntropy);
    ASSERT_EQ(opened.status, ProtectStatus::ok) << opened.error;
    EXPECT_EQ(opened.bytes, kKey);

    // A second seal uses the same wrapping key with a fresh IV.
    const ProtectResult again = protect_data(kKey, kEntropy);
    ASSERT_EQ(again.status, ProtectStatus::ok);
    EXPECT_NE(again.bytes, sealed.bytes);
    EXPECT_EQ(unprotect_data(again.bytes, kEntropy).bytes, kKey);

    // Another entropy, a damaged blob, a cut one, another version: all refused.
    EXPECT_EQ(unprotect_data(sealed.bytes, bytes_of("other")).status, ProtectStatus::failed);
    EXPECT_EQ(unprotect_data(sealed.bytes, {}).status, ProtectStatus::failed);
    for (std::size_t at : {std::size_t{5}, std::size_t{20}, sealed.bytes.size() - 1}) {
        auto damaged = sealed.bytes;
        damaged[at] ^= 0x01;
        EXPECT_EQ(unprotect_data(damaged, kEntropy).status, ProtectStatus::failed) << at;
    }
    auto cut = sealed.bytes;
    cut.resize(20);
    EXPECT_EQ(unprotect_data(cut, kEntropy).status, ProtectStatus::failed);
    auto version = sealed.bytes;
    version[0] = 2;
    EXPECT_EQ(unprotect_data(version, kEntropy).status, ProtectStatus::failed);

    std::ofstream(std::getenv("LUMOREL_TEST_BLOB"), std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.bytes.data()), static_cast<std::streamsize>(sealed.bytes.size()));
}

TEST(InKeyring, DISABLED_OtherKeyringRefuses) {
    if (!in_session()) GTEST_SKIP();
    const auto blob = read_blob();
    ASSERT_FALSE(blob.empty());
    const ProtectResult opened = unprotect_data(blob, kEntropy);
    if (std::string(std::getenv(kInSessionVariable)) == "same") {
        ASSERT_EQ(opened.status, ProtectStatus::ok) << opened.error;
        EXPECT_EQ(opened.bytes, kKey);
    } else {
        EXPECT_EQ(opened.status, ProtectStatus::failed) << opened.error;
        EXPECT_TRUE(opened.bytes.empty());
    }
}

TEST(InKeyring, DISABLED_NoStore) {
    if (!in_session()) GTEST_SKIP();
    EXPECT_EQ(protect_data(kKey, kEntropy).status, ProtectStatus::unavailable);
    EXPECT_NE(unprotect_data(std::vector<std::uint8_t>(40, 1), kEntropy).status, ProtectStatus::ok);
}

}  // namespace
}  // namespace lumorel::os
