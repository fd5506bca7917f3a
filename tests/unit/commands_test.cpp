/*
 * Runs the application's commands by name, as the page would call them, against a temporary data
 * home, and checks answers, error texts and what ends up on disk. CommandEnv carries the outside
 * world: paths, the key store, the instance claim and the window actions are replaced by lambdas,
 * several of which log to calls_ so that their order can be compared. Around this stand direct
 * tests of the Base64 code, the machine-key texts and the export names. Two tests go further down,
 * one by tracing system calls, one by swapping a file while a command runs.
 */
#include "src/main/commands.h"
#include "src/main/export_parts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "src/main/base64.h"
#include "src/main/lock_files.h"
#include "tests/unit/support/syscall_trace.h"

namespace lumorel::app {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

// A file that cannot be opened reads as an empty string, so an expectation of "" would not prove
// that the file exists. Binary mode keeps the bytes as they are.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders and replaces earlier content. The stream is a temporary, so it is
// flushed and closed before the function returns and a command can read the file at once.
void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// ---- Base64 --------------------------------------------------------------------------

TEST(Base64Test, EncodesWithPaddingAndDecodesOnlyTheCanonicalForm) {
    // The bytes are picked for their encoding: 0xFF brings out "/", a symbol outside letters and
    // digits, and the final zero byte would be lost by code that stops at a terminator. Prefixes
    // of 1, 2 and 5 bytes cover both kinds of padding.
    const std::vector<std::uint8_t> bytes = {'M', 'a', 'n', 0xFF, 0x00};
    EXPECT_EQ(base64_encode({}), "");
    EXPECT_EQ(base64_encode(std::span(bytes).first(1)), "TQ==");
    EXPECT_EQ(base64_encode(std::span(bytes).first(2)), "TWE=");
    EXPECT_EQ(base64_encode(bytes), "TWFu/wA=");

    struct Case {
        const char* text;
        const char* error;  // nullptr: decodes back to `bytes`' prefix of `size`
        std::size_t size;
    };
    // Numbers in the messages are character codes and zero-based offsets: 32 is a space, 61 is
    // "=". The "last symbol" rows hold bits that no byte uses. In "TR==", R stands for 17
    // (010001), but one byte takes only its top two bits, so the other four must be zero, as in Q
    // (010000). Five characters fail by length, since one symbol over a group of four cannot hold
    // a byte.
    const Case cases[] = {
        {"TWFu/wA=", nullptr, 5},
        {"TQ==", nullptr, 1},
        {"TWE=", nullptr, 2},
        {"TWFu", nullptr, 3},
        {"", nullptr, 0},
        {"TWFu/wA", "Invalid padding", 0},
        {"TQ", "Invalid padding", 0},
        {"TQ=", "Invalid padding", 0},
        {"TWFuT", "Invalid input length: 5", 0},
        {"TW Fu", "Invalid symbol 32, offset 2.", 0},
        {"TWFu\n", "Invalid symbol 10, offset 4.", 0},
        {"T=Fu", "Invalid symbol 61, offset 1.", 0},
        {"TR==", "Invalid last symbol 82, offset 1.", 0},
        {"TWF=", "Invalid last symbol 70, offset 2.", 0},
        {"TWE-", "Invalid symbol 45, offset 3.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = base64_decode(c.text);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r));
            EXPECT_EQ(std::get<std::string>(r), c.error);
        } else {
            // The streamed message is evaluated only when the assertion fails, and then the
            // variant does hold the string, so this get cannot throw.
            ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(r)) << std::get<std::string>(r);
            EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + c.size));
        }
    }
}

// Bytes that arrive in pieces of any sizes encode to the Base64 of the whole.
TEST(Base64Test, AStreamOfPiecesEncodesAsTheWhole) {
    // Multiplying by the odd number 37 gives 40 different byte values, so a piece that is dropped,
    // repeated or moved changes the output. 40 is one more than a multiple of three, which leaves
    // a padded tail.
    std::vector<std::uint8_t> bytes(40);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // The sizes leave one or two bytes over at the cuts in various ways, and include empty pieces.
    // In {1, 1, 1, 37} the third piece completes the first group of three.
    const std::vector<std::vector<std::size_t>> splits = {
        {}, {40}, {1, 39}, {2, 38}, {1, 1, 1, 37}, {0, 4, 0, 5, 31}, {7, 7, 7, 7, 7, 5}, {39, 1}, {38, 1, 1},
    };
    for (const auto& sizes : splits) {
        for (std::size_t total : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{40}}) {
            Base64Stream stream;
            std::string out;
            std::size_t at = 0;
            for (std::size_t n : sizes) {
                // Clamping lets the same splits serve the shorter totals: with 2 bytes and {1, 39}
                // the pieces become 1 and 1, and further ones shrink to empty pieces.
                n = std::min(n, total - at);
                stream.add(std::span(bytes).subspan(at, n), out);
                at += n;
            }
            // Feeds whatever the split left over, which is the whole input for the empty split.
            // Only finish() may write the padding, because until then the stream cannot know that
            // no more bytes follow.
            stream.add(std::span(bytes).subspan(at, total - at), out);
            stream.finish(out);
            EXPECT_EQ(out, base64_encode(std::span(bytes).first(total))) << sizes.size() << " pieces of " << total;
        }
    }
}

// ---- Machine-key texts (data protection stood in for) --------------------------------

// A stand-in seal: the entropy's length byte, then the data XOR 0x5A; opens only with the
// same entropy. `available` false plays a desktop without a secret store.
ProtectOps fake_protection(bool available = true, bool refuse = false) {
    ProtectOps ops;
    // Captures by value, since the returned functions outlive this call and its parameters.
    ops.protect = [=](std::span<const std::uint8_t> plain, std::span<const std::uint8_t> entropy) {
        if (!available) return os::ProtectResult{os::ProtectStatus::unavailable, {}, "no store"};
        if (refuse) return os::ProtectResult{os::ProtectStatus::failed, {}, "refused"};
        // One byte holds the entropy's length, 56 for the real one. The fake therefore tells
        // entropies apart by length alone, which is enough to play a blob sealed elsewhere.
        std::vector<std::uint8_t> blob{static_cast<std::uint8_t>(entropy.size())};
        for (auto b : plain) blob.push_back(b ^ 0x5A);
        return os::ProtectResult{os::ProtectStatus::ok, blob, {}};
    };
    ops.unprotect = [=](std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy) {
        if (!available) return os::ProtectResult{os::ProtectStatus::unavailable, {}, "no store"};
        if (blob.empty() || blob[0] != entropy.size()) return os::ProtectResult{os::ProtectStatus::failed, {}, "x"};
        std::vector<std::uint8_t> plain;
        for (auto b : blob.subspan(1)) plain.push_back(b ^ 0x5A);
        return os::ProtectResult{os::ProtectStatus::ok, plain, {}};
    };
    return ops;
}

// The Base64 text of 32 bytes, 44 characters long. The functions under test take and return a key
// as text, so results are compared with this string.
const std::string kKey32 = base64_encode(std::vector<std::uint8_t>(32, 0xA7));

TEST(MachineKeyTest, EntropyIsTheBuildSettingAsUtf16) {
    const auto e = machine_key_entropy();
    // 56 bytes are 28 UTF-16 units, low byte first. The loop takes them in pairs and wants a
    // printable ASCII character followed by a zero high byte.
    ASSERT_EQ(e.size(), 56u);
    for (std::size_t i = 0; i < e.size(); i += 2) {
        EXPECT_GE(e[i], 0x20);
        EXPECT_LT(e[i], 0x7F);
        EXPECT_EQ(e[i + 1], 0);
    }
}

TEST(MachineKeyTest, ProtectThenUnprotectGivesTheKeyBackWhateverSurroundsIt) {
    const auto ops = fake_protection();
    for (const std::string& around : {std::string(), std::string(" "), std::string("\r\n"), std::string("\t ")}) {
        // Whitespace is put around the input of both directions. Equality with the bare key at the
        // end shows that neither call lets it into the result.
        const auto p = protect_machine_key(ops, around + kKey32 + around);
        ASSERT_TRUE(p.ok) << p.text;
        ASSERT_TRUE(p.text.starts_with("DP1:"));
        EXPECT_EQ(p.text.find(kKey32), std::string::npos) << "the key is not in the protected text";
        const auto u = unprotect_machine_key(ops, around + p.text + around);
        ASSERT_TRUE(u.ok) << u.text;
        EXPECT_EQ(u.text, kKey32);
    }
}

TEST(MachineKeyTest, WithoutASecretStoreTheKeyIsKeptInTheRawForm) {
    // An unavailable store is not an error here: the trimmed key comes back behind "RAW:", and
    // reading that form needs no store, so the same fake without a store can restore it.
    const auto p = protect_machine_key(fake_protection(false), " " + kKey32 + "\n");
    ASSERT_TRUE(p.ok) << p.text;
    EXPECT_EQ(p.text, "RAW:" + kKey32);
    const auto u = unprotect_machine_key(fake_protection(false), p.text);
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(u.text, kKey32);
}

TEST(MachineKeyTest, FailuresCarryTheirTexts) {
    const auto ops = fake_protection();
    auto r = protect_machine_key(ops, "QUJD");  // decodes
    EXPECT_TRUE(r.ok);
    r = protect_machine_key(ops, "QUJ");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "base64 解码失败: Invalid padding");
    // A store that is present but refuses has status failed, not unavailable, and must end in an
    // error. The raw form is the answer to a missing store only.
    r = protect_machine_key(fake_protection(true, true), kKey32);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "机器密钥保护失败");

    struct Case {
        std::string stored;
        bool ok;
        std::string text;
    };
    // A blob sealed under another entropy (length byte 10 instead of 56).
    std::vector<std::uint8_t> other{10, 1, 2, 3};
    // How a stored text is read: outer whitespace goes first, then the prefix decides, with case
    // counting. "RAW:" gives the rest, even when empty; "DP1:" has to decode and then open;
    // anything else, "dp1:" included, comes back as it is. Whitespace right after the prefix is
    // not trimmed, so it is reported at offset 0 of the Base64 part.
    const Case cases[] = {
        {"  RAW:some text \n", true, "some text"},
        {"RAW:", true, ""},
        {"dp1:QUJD", true, "dp1:QUJD"},
        {"  QUJD  ", true, "QUJD"},
        {"DP1:" + base64_encode(other), false, "机器密钥解保护失败（密文来自其他用户/机器？）"},
        {"DP1:QUJ", false, "base64 解码失败: Invalid padding"},
        {"DP1: QUJD", false, "base64 解码失败: Invalid symbol 32, offset 0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto u = unprotect_machine_key(ops, c.stored);
        EXPECT_EQ(u.ok, c.ok);
        EXPECT_EQ(u.text, c.text);
    }
    // A store that cannot be reached cannot open a protected key either.
    const auto p = protect_machine_key(ops, kKey32);
    EXPECT_FALSE(unprotect_machine_key(fake_protection(false), p.text).ok);
}

// ---- Export names --------------------------------------------------------------------

TEST(ExportNameTest, TakesThePlainLastNameOrRefuses) {
    // Both kinds of slash separate, and empty or "." parts at the end are passed over, so
    // "dir/words.json/./" still gives words.json. A last part of ".." is refused, not resolved.
    // Control characters, 0x7F among them, are refused as well. The explicit length 9 keeps the
    // zero byte and what follows it in the input.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"words.json", "words.json"},
        {"../../words.json", "words.json"},
        {"a\\b\\词库 2026.json.gz", "词库 2026.json.gz"},
        {"dir/words.json/", "words.json"},
        {"dir/words.json/./", "words.json"},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"./.", std::nullopt},
        {"bad\nname.json", std::nullopt},
        {std::string("nul\0.json", 9), std::nullopt},
        {"tab\t.json", std::nullopt},
        {"del\x7f.json", std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(export_file_name(in), out);
    }
}

// ---- The commands, in a temporary data home ------------------------------------------

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart, and the removal clears
        // what an earlier process with the same id may have left.
        root_ = fs::temp_directory_path() / ("lumorel-commands-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        // The functions capture this and read the members when called, so a test can change
        // claim_answer_ or network_ after SetUp, or replace a whole function to play a failure.
        env_.paths.executable_path = [this] { return os::Result<fs::path>::ok(root_ / "bin" / "lumorel"); };
        env_.paths.app_data_dir = [this] { return os::Result<fs::path>::ok(root_ / "data" / "com.lumorel"); };
        env_.protect = fake_protection();
        env_.claim_instance = [this] { return claim_answer_; };
        env_.release_instance = [this] { calls_.push_back("release"); };
        env_.allow_close = [this] { calls_.push_back("allow"); };
        env_.destroy_calling_window = [this] { calls_.push_back("destroy"); };
        env_.open_folder = [this](const fs::path& p) {
            calls_.push_back("open " + p.string());
            return os::Result<bool>::ok(true);
        };
        // Just one path counts as a network path, and with network_ left empty none of the real
        // folders used here does.
        env_.is_network_path = [this](const fs::path& p) { return p == network_; };
    }
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // turn into a failure of the test.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // An empty optional means that no command has this name. It is recorded as a failure and
    // replaced by a failed result, so the caller can go on without dereferencing nothing.
    shell::CommandResult run(const std::string& name, const json& args = json::object()) {
        auto r = run_app_command(env_, name, args);
        EXPECT_TRUE(r.has_value()) << name << " is handled";
        return r.value_or(shell::CommandResult::failure("not handled"));
    }
    // The data directories as the commands name them (made here when missing).
    fs::path data() const { return canonical_folder(root_ / "data" / "com.lumorel" / "lumorel"); }
    fs::path portable() const { return canonical_folder(root_ / "bin" / "lumorel"); }
    // fs::canonical throws for a path that does not exist, so the folder is made first. This means
    // that data() and portable() have a side effect: a test that needs the folder to be missing
    // has to build the path from root_ itself.
    static fs::path canonical_folder(const fs::path& p) {
        fs::create_directories(p);
        return fs::canonical(p);
    }

    fs::path root_;
    fs::path network_;
    bool claim_answer_ = true;
    std::vector<std::string> calls_;
    CommandEnv env_;
};

TEST_F(CommandsTest, OnlyTheEightExactNamesAreHandled) {
    // has_value() says only that the name is known. set_hidden is handled here and still fails, as
    // there is no key file yet.
    for (const char* name : {"get-data-dir", "set_hidden", "confirm_close", "claim_single_instance"})
        EXPECT_TRUE(run_app_command(env_, name, json::object()).has_value()) << name;
    // Near misses in case, in dash against underscore and in a trailing space; the comparison is
    // exact, so "save_export" does not reach save-export.
    for (const char* name : {"Get-Data-Dir", "get_data_dir", "save_export", "SET_HIDDEN", "confirm-close", "",
                             "plugin:fs|read_text_file", "get-data-dir "})
        EXPECT_FALSE(run_app_command(env_, name, json::object()).has_value()) << name;
}

TEST_F(CommandsTest, MissingOrMistypedArgumentsFailBeforeTheBodyRuns) {
    struct Case {
        const char* command;
        json args;
        const char* key;
    };
    // "bytes" may be an array of whole numbers from 0 to 255 or a Base64 text. 256, -1 and 1.5
    // break the first form, "QUJ" lacks the padding of the second, and a bare number is neither.
    // Null counts as missing for the path argument.
    const Case cases[] = {
        {"save-export", {{"bytes", json::array()}}, "filename"},
        {"save-export", {{"filename", 7}, {"bytes", json::array()}}, "filename"},
        {"save-export", {{"filename", "a.json"}}, "bytes"},
        {"save-export", {{"filename", "a.json"}, {"bytes", json::array({1, 256})}}, "bytes"},
        {"save-export", {{"filename", "a.json"}, {"bytes", json::array({-1})}}, "bytes"},
        {"save-export", {{"filename", "a.json"}, {"bytes", json::array({1.5})}}, "bytes"},
        {"save-export", {{"filename", "a.json"}, {"bytes", "QUJ"}}, "bytes"},
        {"save-export", {{"filename", "a.json"}, {"bytes", 12}}, "bytes"},
        {"reveal_in_explorer", json::object(), "absolutePath"},
        {"reveal_in_explorer", {{"absolutePath", nullptr}}, "absolutePath"},
        {"protect_machine_key", {{"dataB64", json::array()}}, "dataB64"},
        {"unprotect_machine_key", json::object(), "stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const auto r = run(c.command, c.args);
        EXPECT_FALSE(r.ok);
        // The message must name both the argument and the command in backquotes; the rest of its
        // wording is left open.
        EXPECT_NE(r.error.find(std::string("`") + c.key + "`"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(std::string("`") + c.command + "`"), std::string::npos) << r.error;
    }
    // The body of save-export makes this folder before it checks the file name, so its absence
    // shows that each call stopped at its arguments.
    EXPECT_FALSE(fs::exists(root_ / "data" / "com.lumorel" / "lumorel" / "exports")) << "no body ran";
}

TEST_F(CommandsTest, DataDirectoryIsMadeAndGivenCanonically) {
    const auto r = run("get-data-dir");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, data().string());
    EXPECT_TRUE(fs::path(r.value.get<std::string>()).is_absolute());

    // Portable mode while running: a marker (file or folder) beside the executable.
    write_text(root_ / "bin" / ".portable", "");
    // The marker is looked for at each call, not once at the start: it appears, changes from a
    // file into a folder and goes away while the same environment is in use.
    EXPECT_EQ(run("get-data-dir").value, portable().string());
    fs::remove(root_ / "bin" / ".portable");
    fs::create_directory(root_ / "bin" / ".portable");
    EXPECT_EQ(run("get-data-dir").value, portable().string());
    fs::remove(root_ / "bin" / ".portable");
    EXPECT_EQ(run("get-data-dir").value, data().string());

    // Failures of the sources.
    env_.paths.app_data_dir = [] { return os::Result<fs::path>::fail("no home"); };
    EXPECT_EQ(run("get-data-dir").error, "获取应用数据目录失败：no home");
    write_text(root_ / "blocker", "a file where a folder must go");
    // The data folder has to be created below this path, which is impossible because the path is a
    // plain file. The lookup itself succeeds, so the error differs from the one above.
    env_.paths.app_data_dir = [this] { return os::Result<fs::path>::ok(root_ / "blocker"); };
    EXPECT_EQ(run("get-data-dir").error, "数据目录不存在");
}

TEST_F(CommandsTest, PortableModeReportsAnExecutablePathThatGoesAway) {
    write_text(root_ / "bin" / ".portable", "");
    int asked = 0;
    // The first call finds the marker, the second is needed to build the folder's path. Succeeding
    // once and then failing hits the gap between them, which must be an error and not a silent
    // change to the other data directory.
    env_.paths.executable_path = [this, &asked] {
        return ++asked == 1 ? os::Result<fs::path>::ok(root_ / "bin" / "lumorel")
                            : os::Result<fs::path>::fail("gone");
    };
    EXPECT_EQ(run("get-data-dir").error, "获取 exe 路径失败：gone");
    // No executable path at all: not portable.
    env_.paths.executable_path = [] { return os::Result<fs::path>::fail("gone"); };
    EXPECT_EQ(run("get-data-dir").value, data().string());
}

TEST_F(CommandsTest, SaveExportWritesPlainNamesIntoExportsAtomically) {
    // 104 and 105 are "hi"; the zero and 255 after them show that the content is treated as bytes,
    // not as text. The folders in the name are dropped, so the file stays inside exports.
    auto r = run("save-export", {{"filename", "../../词库.json"}, {"bytes", json::array({104, 105, 0, 255})}});
    ASSERT_TRUE(r.ok) << r.error;
    const fs::path target = data() / "exports" / "词库.json";
    EXPECT_EQ(r.value, target.string());
    // The length is given because the expected content holds a zero byte, at which a plain literal
    // would end.
    EXPECT_EQ(read_text(target), std::string("hi\0\xff", 4));

    // Base64 text (typed arrays cross the bridge so) overwrites the same name.
    r = run("save-export", {{"filename", "词库.json"}, {"bytes", base64_encode(std::vector<std::uint8_t>{'o', 'k'})}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(read_text(target), "ok");
    // Only the file itself is left: no temporary copies.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data() / "exports")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"词库.json"});

    for (const char* bad : {"..", "", "x/..", "a\x01.json"}) {
        SCOPED_TRACE(bad);
        r = run("save-export", {{"filename", bad}, {"bytes", json::array()}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "非法文件名");
    }
    EXPECT_TRUE(fs::is_directory(data() / "exports")) << "the folder made before the refusal stays";

    // A folder in the way of the file: the system's description alone.
    fs::create_directories(data() / "exports" / "taken.json" / "inside");
    // A non-empty folder cannot be replaced by renaming a file over it, so the last step of the
    // save fails and the folder has to survive.
    r = run("save-export", {{"filename", "taken.json"}, {"bytes", json::array({1})}});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    // Other commands join their own words to the system's text with this full-width colon, so its
    // absence shows that nothing was put in front.
    EXPECT_EQ(r.error.find("：") , std::string::npos) << r.error;
    EXPECT_TRUE(fs::is_directory(data() / "exports" / "taken.json" / "inside"));
}

TEST_F(CommandsTest, SaveExportInPartsWritesTheWholeFileOnlyAfterTheLastPart) {
    const fs::path target = data() / "exports" / "big.lmx";
    // What the page sends with each part: a name for the upload, a position counted from 0, and
    // whether the file ends here.
    const auto part = [](const char* upload, int index, bool last) {
        return json{{"upload", upload}, {"index", index}, {"last", last}};
    };
    // Sorted, because a directory iterator gives no particular order.
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data() / "exports")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // A part that is not the last answers null; the path comes only with the last. The three parts
    // mix "text" and "bytes", and both are appended to the same file.
    auto r = run("save-export", {{"filename", "big.lmx"}, {"text", "LMEX1:"}, {"part", part("u1", 0, false)}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    EXPECT_FALSE(fs::exists(target)) << "nothing under the name before the last part";
    r = run("save-export", {{"filename", "big.lmx"}, {"bytes", base64_encode(std::vector<std::uint8_t>{'a', 'b'})},
                            {"part", part("u1", 1, false)}});
    ASSERT_TRUE(r.ok) << r.error;
    r = run("save-export", {{"filename", "big.lmx"}, {"text", "词"}, {"part", part("u1", 2, true)}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, target.string());
    EXPECT_EQ(read_text(target), "LMEX1:ab词");
    EXPECT_EQ(names(), std::vector<std::string>{"big.lmx"}) << "no temporary file left";

    // A part whose beginning is missing fails and leaves the earlier file as it was.
    r = run("save-export", {{"filename", "big.lmx"}, {"text", "tail"}, {"part", part("u2", 1, true)}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.find("："), std::string::npos) << "the system's description alone: " << r.error;
    EXPECT_EQ(read_text(target), "LMEX1:ab词");
    EXPECT_EQ(names(), std::vector<std::string>{"big.lmx"});

    // A failing last part (a folder in the way) removes what the earlier parts wrote.
    fs::create_directories(data() / "exports" / "taken.lmx" / "inside");
    // The first part succeeds although a folder holds the name, since the target is not touched
    // before the last part. The conflict shows only in the next call, which then has to clean up.
    ASSERT_TRUE(run("save-export", {{"filename", "taken.lmx"}, {"text", "x"}, {"part", part("u3", 0, false)}}).ok);
    r = run("save-export", {{"filename", "taken.lmx"}, {"text", "y"}, {"part", part("u3", 1, true)}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"big.lmx", "taken.lmx"}));

    struct Bad {
        json args;
        const char* key;
    };
    // "text" and "bytes" exclude each other. A part must be an object with all three fields, an
    // index of 0 or more, and an upload name that is not empty and cannot act as a path. A fault
    // in any of its fields is reported under "part".
    const Bad bad[] = {
        {{{"filename", "a"}, {"text", "x"}, {"bytes", "eA=="}}, "text"},
        {{{"filename", "a"}, {"text", 5}}, "text"},
        {{{"filename", "a"}, {"text", "x"}, {"part", "u1"}}, "part"},
        {{{"filename", "a"}, {"text", "x"}, {"part", part("../x", 0, true)}}, "part"},
        {{{"filename", "a"}, {"text", "x"}, {"part", part("", 0, true)}}, "part"},
        {{{"filename", "a"}, {"text", "x"}, {"part", part("u", -1, true)}}, "part"},
        {{{"filename", "a"}, {"text", "x"}, {"part", {{"upload", "u"}, {"index", 0}}}}, "part"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.args.dump());
        r = run("save-export", b.args);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(std::string("`") + b.key + "`"), std::string::npos) << r.error;
    }
}

// The files of a folder, sorted ("(none)" when it does not exist).
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code a missing folder gives an end iterator, so the loop does nothing and ec
    // tells it apart from an empty folder.
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    if (ec) return {"(none)"};
    std::sort(out.begin(), out.end());
    return out;
}

// An upload's temporary file lives in a folder of its own, under a name the host makes:
// an export of any name (also one that looks like a temporary file) is never touched by
// an upload, and nothing of an upload is ever in "exports" but the finished file.
TEST_F(CommandsTest, UploadFilesNeverMeetAnExportsName) {
    const auto part = [](const char* upload, int index, bool last) {
        return json{{"upload", upload}, {"index", index}, {"last", last}};
    };
    // Exports may look like temporary files. They are saved first, so that an upload which cleaned
    // up by pattern, or reused a name, would damage them.
    for (const char* name : {".pu1.tmp", ".xdeadbeef.tmp", "u1.part"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(run("save-export", {{"filename", name}, {"text", "the user's export"}}).ok);
    }
    // Taken before the upload begins; an equal listing afterwards shows that the first part added
    // nothing here.
    const auto exported = entries_of(data() / "exports");
    ASSERT_TRUE(run("save-export", {{"filename", "a.lmx"}, {"text", "x"}, {"part", part("u1", 0, false)}}).ok);
    EXPECT_EQ(entries_of(data() / "exports"), exported) << "an upload begun writes nothing into exports";
    ASSERT_EQ(entries_of(data() / kUploadsFolder).size(), 1u);
    ASSERT_TRUE(run("save-export", {{"filename", "a.lmx"}, {"text", "y"}, {"part", part("u1", 1, true)}}).ok);
    for (const char* name : {".pu1.tmp", ".xdeadbeef.tmp", "u1.part"})
        EXPECT_EQ(read_text(data() / "exports" / name), "the user's export") << name;
    EXPECT_EQ(read_text(data() / "exports" / "a.lmx"), "xy");
    EXPECT_EQ(entries_of(data() / kUploadsFolder), std::vector<std::string>{}) << "nothing left of the upload";
    // The count takes no environment: open uploads belong to the process, not to a fixture, so
    // they outlast a single test.
    EXPECT_EQ(open_upload_count(), 0u);
}

// An upload never writes more than the import reads back: the part that would pass the
// cap fails, and nothing of the upload is left. Uploads left open go when the program
// ends, and what an abnormal end left is removed at the next start.
TEST_F(CommandsTest, AnUploadIsCappedAndAFailedOrAbandonedOneLeavesNothing) {
    const auto part = [](const char* upload, int index, bool last) {
        return json{{"upload", upload}, {"index", index}, {"last", last}};
    };
    const std::string chunk(8 * 1024 * 1024, 'e');
    // The number of 8 MiB parts that fill the limit exactly. Reaching the limit is allowed, so
    // each part in the loop must succeed; one more has to fail.
    const std::int64_t parts = static_cast<std::int64_t>(kMaxExportBytes / chunk.size());
    shell::CommandResult r;
    for (std::int64_t i = 0; i < parts; ++i) {
        // The text goes in through the fourth argument, beside the JSON, so the large chunk is not
        // copied into a JSON value for each part.
        r = run_app_command(env_, "save-export", {{"filename", "endless.lmx"}, {"part", {{"upload", "endless"}, {"index", i}, {"last", false}}}},
                            &chunk).value();
        ASSERT_TRUE(r.ok) << "part " << i << ": " << r.error;
    }
    // Without this, the loop would stop short of the limit and the next part would not test the
    // exact border.
    ASSERT_EQ(kMaxExportBytes % chunk.size(), 0u);
    r = run_app_command(env_, "save-export", {{"filename", "endless.lmx"}, {"part", {{"upload", "endless"}, {"index", parts}, {"last", false}}}},
                        &chunk).value();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, export_too_large());
    EXPECT_EQ(entries_of(data() / kUploadsFolder), std::vector<std::string>{}) << "the temporary file is gone";
    EXPECT_FALSE(fs::exists(data() / "exports" / "endless.lmx"));
    // Even an empty last part is refused, which shows that the failure ended the upload and did
    // not just reject one part.
    EXPECT_FALSE(run("save-export", {{"filename", "endless.lmx"}, {"text", ""}, {"part", part("endless", parts + 1, true)}}).ok)
        << "the upload is over";

    // Abandoned midway: the program's end drops them.
    ASSERT_TRUE(run("save-export", {{"filename", "a.lmx"}, {"text", "x"}, {"part", part("left1", 0, false)}}).ok);
    ASSERT_TRUE(run("save-export", {{"filename", "b.lmx"}, {"text", "x"}, {"part", part("left2", 0, false)}}).ok);
    EXPECT_EQ(entries_of(data() / kUploadsFolder).size(), 2u);
    drop_all_uploads();
    EXPECT_EQ(entries_of(data() / kUploadsFolder), std::vector<std::string>{});
    // An empty list, not "(none)": the exports folder exists, but neither upload was finished.
    EXPECT_EQ(entries_of(data() / "exports"), std::vector<std::string>{});

    // What an abnormal end left (files, a folder, a link) is removed at the next start,
    // never followed.
    std::ofstream(data() / kUploadsFolder / "left3-0123456789abcdef.part") << "half";
    fs::create_directories(data() / kUploadsFolder / "odd" / "deeper");
    fs::create_directories(root_ / "elsewhere");
    std::ofstream(root_ / "elsewhere" / "keep.txt") << "keep";
    // Points out of the uploads folder. Removing the link must leave keep.txt alone; following it
    // would delete that file.
    fs::create_directory_symlink(root_ / "elsewhere", data() / kUploadsFolder / "link");
    remove_upload_leftovers(data());
    // "(none)" means that the uploads folder itself is gone as well, not just what was in it.
    EXPECT_EQ(entries_of(data() / kUploadsFolder), std::vector<std::string>{"(none)"});
    EXPECT_EQ(read_text(root_ / "elsewhere" / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(data() / "exports")) << "the exports stay";
}

// The plain bytes of a sealed export file: head, then Base64(IV, AES-256-GCM cipher text, tag).
std::optional<std::string> open_sealed(const std::string& file, const std::string& head, std::span<const std::uint8_t> key) {
    if (file.compare(0, head.size(), head) != 0) return std::nullopt;
    auto decoded = base64_decode(std::string_view(file).substr(head.size()));
    auto* bytes = std::get_if<std::vector<std::uint8_t>>(&decoded);
    // 28 is the 12-byte IV plus the 16-byte tag, the size of a sealed empty text, so anything
    // shorter cannot be one. What exceeds it is the cipher text, which in GCM is as long as the
    // plain text.
    if (!bytes || bytes->size() < 28) return std::nullopt;
    const std::size_t n = bytes->size() - 28;
    std::string plain(n, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The tag sits at offset 12 + n and has to be set before the final step, which compares it; a
    // wrong key or a changed byte fails there. No additional data is supplied, so the host must
    // not have bound the head into the tag. The key must hold 32 bytes, since the cipher reads
    // that many without being told a length.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), bytes->data()) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, bytes->data() + 12,
                                static_cast<int>(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, bytes->data() + 12 + n) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? std::optional(plain) : std::nullopt;
}

// A sealed upload: the host encrypts the parts as they come, and only a whole, finished
// upload lands under its name. What it writes opens with the key (the page's own
// decryption is the judge in the window tests).
TEST_F(CommandsTest, SaveExportSealedEncryptsThePartsAsTheyArrive) {
    const std::vector<std::uint8_t> key(32, 0x3C);
    const std::string head = "LMEX1:c2FsdHNhbHRzYWx0c2FsdA==.";
    const auto seal = json{{"key", base64_encode(key)}, {"head", head}};
    // The seal travels with the first part only; later parts find the key through the upload's
    // name.
    const auto part = [&](const char* upload, int index, bool last, bool first_sealed = false) {
        json p{{"upload", upload}, {"index", index}, {"last", last}};
        if (first_sealed) p["seal"] = seal;
        return p;
    };
    const auto bytes = [](std::string_view s) {
        return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data() / "exports")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Plain text cut at sizes that do not fall on the Base64 groups, and an empty last part.
    const std::string plain = "{\n  \"bank\": {\"词\": 1}\n} and some more text to cross the groups";
    // The first four cuts add up to 18 and the fifth takes the rest, so the loop sends the whole
    // text. Cuts of 1 and 2 bytes end inside a Base64 group, which forces the host to carry bytes
    // over from part to part.
    const std::vector<std::size_t> cuts = {1, 2, 4, 11, plain.size() - 18};
    std::size_t at = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        auto r = run("save-export", {{"filename", "s.lmx"}, {"bytes", bytes(std::string_view(plain).substr(at, cuts[i]))},
                                     {"part", part("s1", static_cast<int>(i), false, i == 0)}});
        ASSERT_TRUE(r.ok) << r.error;
        at += cuts[i];
    }
    EXPECT_FALSE(fs::exists(data() / "exports" / "s.lmx"));
    // By now at equals the length of the text, for which substr gives an empty view and does not
    // throw. Two empty parts follow each other, this one and the last; neither may disturb the
    // cipher text.
    auto r = run("save-export", {{"filename", "s.lmx"}, {"bytes", bytes(std::string_view(plain).substr(at))},
                                 {"part", part("s1", static_cast<int>(cuts.size()), false)}});
    ASSERT_TRUE(r.ok) << r.error;
    r = run("save-export", {{"filename", "s.lmx"}, {"bytes", ""}, {"part", part("s1", static_cast<int>(cuts.size()) + 1, true)}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (data() / "exports" / "s.lmx").string());
    const std::string first = read_text(data() / "exports" / "s.lmx");
    EXPECT_EQ(open_sealed(first, head, key), plain);
    EXPECT_EQ(names(), std::vector<std::string>{"s.lmx"}) << "no temporary file left";

    // One part, the same plain bytes: a fresh IV, so another file that opens the same.
    ASSERT_TRUE(run("save-export", {{"filename", "t.lmx"}, {"bytes", bytes(plain)}, {"part", part("s2", 0, true, true)}}).ok);
    const std::string second = read_text(data() / "exports" / "t.lmx");
    // The plain text, key and head are the same, so only a new IV can make the files differ. GCM
    // must not use one IV twice with the same key.
    EXPECT_NE(second, first);
    EXPECT_EQ(open_sealed(second, head, key), plain);

    // A part out of order, or for another target, fails and drops the upload; so does every
    // part after it. An aborted upload leaves nothing.
    struct Broken {
        const char* why;
        json second_part;
    };
    // Each row is the second part of an upload to u.lmx whose first part had index 0: one jumps to
    // index 2, the other has the right index but names another file.
    const Broken broken[] = {
        {"a part skipped", {{"filename", "u.lmx"}, {"bytes", bytes("b")}, {"part", part("s3", 2, false)}}},
        {"another target", {{"filename", "v.lmx"}, {"bytes", bytes("b")}, {"part", part("s3", 1, false)}}},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.why);
        // The second round begins s3 anew, which works only because the failure in the first round
        // dropped it.
        ASSERT_TRUE(run("save-export", {{"filename", "u.lmx"}, {"bytes", bytes("a")}, {"part", part("s3", 0, false, true)}}).ok);
        r = run("save-export", b.second_part);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.find("："), std::string::npos) << "the system's description alone: " << r.error;
        // This would have been the correct next part, for the right file. It must still fail, or a
        // file with a gap could be finished.
        r = run("save-export", {{"filename", "u.lmx"}, {"bytes", ""}, {"part", part("s3", 1, true)}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(names(), (std::vector<std::string>{"s.lmx", "t.lmx"}));
    }
    ASSERT_TRUE(run("save-export", {{"filename", "w.lmx"}, {"bytes", bytes("a")}, {"part", part("s4", 0, false, true)}}).ok);
    auto abort = part("s4", 1, true);
    // An abort is sent as a last part with this extra field. It succeeds, but answers null in
    // place of a path, and no file appears under the name.
    abort["abort"] = true;
    r = run("save-export", {{"filename", "w.lmx"}, {"bytes", ""}, {"part", abort}});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(names(), (std::vector<std::string>{"s.lmx", "t.lmx"}));

    // Uploads left midway (a page that went away) are dropped beyond the first few.
    for (int i = 0; i < 6; ++i) {
        const std::string upload = "left" + std::to_string(i);
        ASSERT_TRUE(run("save-export", {{"filename", "x.lmx"}, {"bytes", bytes("a")}, {"part", part(upload.c_str(), 0, false, true)}}).ok);
    }
    EXPECT_EQ(names().size(), 2u) << "the temporary files are never in the exports";
    // Six uploads were begun and four may stay open, so the oldest two, left0 and left1, are gone.
    // Finishing left0 must fail, while left5 can still be completed.
    EXPECT_EQ(std::distance(fs::directory_iterator(data() / kUploadsFolder), fs::directory_iterator()), 4)
        << "the temporary files of the last four uploads";
    EXPECT_FALSE(run("save-export", {{"filename", "x.lmx"}, {"bytes", ""}, {"part", part("left0", 1, true)}}).ok);
    EXPECT_TRUE(run("save-export", {{"filename", "x.lmx"}, {"bytes", ""}, {"part", part("left5", 1, true)}}).ok);
    EXPECT_EQ(open_sealed(read_text(data() / "exports" / "x.lmx"), head, key), "a");

    const std::vector<std::uint8_t> short_key(16, 1);
    // The key must decode to exactly 32 bytes, so a 16-byte one is refused. The head must be
    // present, not empty, and free of spaces and line breaks. The last entry is not an object at
    // all.
    const json bad_seals[] = {
        {{"key", base64_encode(short_key)}, {"head", head}},
        {{"key", "not base64"}, {"head", head}},
        {{"key", base64_encode(key)}, {"head", "LMEX1: with a space"}},
        {{"key", base64_encode(key)}, {"head", "two\nlines"}},
        {{"key", base64_encode(key)}, {"head", ""}},
        {{"key", base64_encode(key)}},
        "LMEX1:",
    };
    for (const auto& bad : bad_seals) {
        SCOPED_TRACE(bad.dump());
        auto p = part("s5", 0, true);
        p["seal"] = bad;
        r = run("save-export", {{"filename", "y.lmx"}, {"bytes", bytes("a")}, {"part", p}});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("`part`"), std::string::npos) << r.error;
    }
    // A seal on index 1 is refused by itself: encryption cannot begin after parts may already have
    // been written.
    auto late_seal = part("s6", 1, true, true);
    r = run("save-export", {{"filename", "y.lmx"}, {"bytes", bytes("a")}, {"part", late_seal}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("`part`"), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(data() / "exports" / "y.lmx"));
}

// The export is the user's: written owner-only, into an owner-only folder held open (a
// link in its place leads nowhere), through a temporary name short enough that every
// legal name fits beside it.
TEST_F(CommandsTest, SaveExportWritesOwnerOnlyNeverThroughALinkAndTakesTheLongestNames) {
    // Under this common mask, files and folders made with default modes would come out as 0644 and
    // 0755. The 0600 and 0700 expected below can therefore only be set by the code itself. The old
    // mask is put back because it belongs to the whole process.
    const mode_t old_mask = ::umask(022);
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        // lstat looks at the entry itself, so a link would show its own mode and not that of its
        // target.
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    // 255 bytes is the usual longest file name on Linux. A temporary name made by adding a suffix
    // to the export's name would still fit at 244 but fail at 255.
    for (const std::size_t length : {std::size_t{244}, std::size_t{250}, std::size_t{255}}) {
        const std::string name = std::string(length - 5, 'n') + ".json";
        SCOPED_TRACE(length);
        const auto r = run("save-export", {{"filename", name}, {"bytes", json::array({'o', 'k'})}});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(read_text(data() / "exports" / name), "ok");
        EXPECT_EQ(mode(data() / "exports" / name), 0600u);
    }
    ::umask(old_mask);
    EXPECT_EQ(mode(data() / "exports"), 0700u);
    EXPECT_EQ(mode(data()), 0700u) << "the data directory is made owner-only";

    // The exports folder swapped for a link to a folder elsewhere.
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(data() / "exports");
    // Everything under exports now leads to another folder. The save has to fail, not follow the
    // link.
    fs::create_symlink(elsewhere, data() / "exports");
    const auto r = run("save-export", {{"filename", "a.json"}, {"bytes", json::array({'x'})}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through the link";
}

// The export's temporary file is opened new (never an existing file, never through a
// link) and owner-only; it is synced before the move, and the folder after it.
TEST(SaveExportTraceTest, TheTemporaryFileIsNewOwnerOnlyAndTheReplaceIsSynced) {
    const testing::TraceFolder root;
    const auto trace = testing::trace_test("SaveExportTraceTest.DISABLED_TracedSave",
                                           "open,openat,creat,fsync,fdatasync,rename,renameat,renameat2", root.path());
    // No trace means that strace could not be run on this machine, which says nothing about the
    // save, so the test is skipped.
    if (!trace) GTEST_SKIP() << "strace cannot run here";
    const auto& lines = *trace;
    const std::string exports = (root.path() / "com.lumorel" / "lumorel" / "exports").string();
    // find_line gives the index of a line that holds all the fragments, or the number of lines
    // when there is none. Not finding something therefore fails each "less than" check below.
    const std::size_t move = testing::find_line(lines, {"rename", "a.json\"", "= 0"});
    ASSERT_LT(move, lines.size()) << "the move was traced";
    // The temporary file: the one the move takes from.
    const std::size_t quote = lines[move].find('"');
    // The first quoted text in the rename call is its source, so the temporary name is read from
    // the trace and the test does not depend on how it is made.
    const std::string temp = lines[move].substr(quote + 1, lines[move].find('"', quote + 1) - quote - 1);
    const std::size_t opened = testing::find_line(lines, {temp, "O_CREAT"});
    ASSERT_LT(opened, move) << temp;
    for (const char* flag : {"O_EXCL", "O_NOFOLLOW", "0600"})
        EXPECT_NE(lines[opened].find(flag), std::string::npos) << flag << " in " << lines[opened];
    // The search begins at the open and wants the descriptor's path in the fsync line, so a sync
    // of some other file does not count. Renaming before the content is on disk could leave an
    // empty or partial file after a crash.
    EXPECT_LT(testing::find_line(lines, {"fsync(", fs::path(temp).filename().string() + ">"}, opened), move)
        << "the file is synced before the move";
    // A rename changes the folder, and only a sync of the folder makes that change lasting; it has
    // to come after the move.
    EXPECT_LT(testing::find_line(lines, {"fsync(", "<" + exports + ">", "= 0"}, move + 1), lines.size())
        << "the folder is synced after the move";
}

// Run only by the test above, under strace.
TEST(SaveExportTraceTest, DISABLED_TracedSave) {
    const fs::path root = testing::traced_folder();
    // The folder is handed over by the tracing test. Started by hand without it, the test stops
    // here before writing anywhere.
    ASSERT_FALSE(root.empty());
    CommandEnv env;
    // Only the two path functions are filled in; saving an export uses none of the other hooks.
    env.paths.executable_path = [root] { return os::Result<fs::path>::ok(root / "bin" / "lumorel"); };
    env.paths.app_data_dir = [root] { return os::Result<fs::path>::ok(root / "com.lumorel"); };
    const auto r = run_app_command(env, "save-export", {{"filename", "a.json"}, {"bytes", json::array({'x'})}});
    ASSERT_TRUE(r && r->ok) << (r ? r->error : "not handled");
}

TEST_F(CommandsTest, SaveExportInPortableModeWritesBesideTheExecutable) {
    write_text(root_ / "bin" / ".portable", "");
    const auto r = run("save-export", {{"filename", "a.json"}, {"bytes", json::array({'x'})}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (portable() / "exports" / "a.json").string());
}

TEST_F(CommandsTest, RevealOpensOnlyTheDataDirectoryAndItsExports) {
    const fs::path dir = data();
    fs::create_directories(dir / "exports");
    fs::create_directories(dir / "lumorel-old" / "deeper");
    write_text(dir / "store.json", "{}");
    // The sibling's name begins with "lumorel" too, so a check that compares paths as text
    // prefixes would let it through. The link below leads to the same folder from inside the data
    // directory.
    fs::create_directories(dir.parent_path() / "lumorel-sibling");
    fs::create_symlink(dir.parent_path() / "lumorel-sibling", dir / "escape");

    struct Case {
        std::string path;
        const char* error;  // nullptr: opened
        fs::path opened = {};
    };
    // Paths are judged after links and ".." are resolved. "exports/.." is therefore the data
    // directory and may be opened, while "escape", which lies inside by name, leads out and is
    // refused. Being inside is not enough either: only the data directory and exports are allowed,
    // and a file is told apart from a folder by its own message.
    const Case cases[] = {
        {"", "路径为空"},
        {(dir / "missing").string(), "路径不存在"},
        // Cut at the zero byte this would be the data directory itself.
        {dir.string() + std::string("\0/store.json", 12), "路径不存在"},
        {(dir.parent_path() / "lumorel-sibling").string(), "越界路径：仅允许打开应用数据目录"},
        {(dir / "escape").string(), "越界路径：仅允许打开应用数据目录"},
        {(dir / ".." / "lumorel-sibling").string(), "越界路径：仅允许打开应用数据目录"},
        {"/tmp", "越界路径：仅允许打开应用数据目录"},
        {(dir / "store.json").string(), "仅允许打开目录"},
        // Other folders inside are the page's to fill; they are not shown.
        {(dir / "lumorel-old").string(), "越界路径：仅允许打开应用数据目录"},
        {(dir / "lumorel-old" / "deeper").string(), "越界路径：仅允许打开应用数据目录"},
        {(dir / "exports" / "..").string(), nullptr, dir},
        {dir.string(), nullptr, dir},
        {(dir / "exports").string(), nullptr, dir / "exports"},
        {(dir / "lumorel-old" / ".." / "exports" / ".").string(), nullptr, dir / "exports"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        calls_.clear();
        const auto r = run("reveal_in_explorer", {{"absolutePath", c.path}});
        if (c.error) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.error);
            EXPECT_TRUE(calls_.empty()) << "nothing was opened";
        } else {
            EXPECT_TRUE(r.ok) << r.error;
            // The folder passed on is the resolved one, not the text the page sent, so what was
            // checked is also what is opened.
            EXPECT_EQ(calls_, std::vector<std::string>{"open " + c.opened.string()});
        }
    }

    network_ = dir / "exports";
    // exports was opened without trouble above, so the refusal comes from the network check alone.
    EXPECT_EQ(run("reveal_in_explorer", {{"absolutePath", network_.string()}}).error, "不允许网络路径");
    env_.open_folder = [](const fs::path&) { return os::Result<bool>::fail("no handler"); };
    EXPECT_EQ(run("reveal_in_explorer", {{"absolutePath", dir.string()}}).error, "启动文件管理器失败：no handler");
}

TEST_F(CommandsTest, RevealInPortableModeIsBoundByThePortableFolder) {
    write_text(root_ / "bin" / ".portable", "");
    fs::create_directories(root_ / "data" / "com.lumorel" / "lumorel");
    // The folder exists and would be allowed in normal mode. With the marker present only the
    // portable folder and its exports count.
    EXPECT_EQ(run("reveal_in_explorer", {{"absolutePath", data().string()}}).error,
              "越界路径：仅允许打开应用数据目录");
    EXPECT_TRUE(run("reveal_in_explorer", {{"absolutePath", portable().string()}}).ok);
}

TEST_F(CommandsTest, SetHiddenMakesThePagesKeyFileOwnerOnlyInEveryMode) {
    // Built from root_ and not with data(), which would create the folder. The first call has to
    // meet a missing folder, the second a folder without the key file.
    const fs::path key = root_ / "data" / "com.lumorel" / "lumorel" / ".key";
    auto r = run("set_hidden");
    EXPECT_FALSE(r.ok);
    fs::create_directories(key.parent_path());
    EXPECT_EQ(run("set_hidden").error, "设置 .key 隐藏属性失败：" + (data() / ".key").string());

    write_text(key, "DP1:QUJD");
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    r = run("set_hidden");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Portable mode: still the key file the page writes, not one in the portable folder.
    write_text(root_ / "bin" / ".portable", "");
    // Opened to everyone again, so the owner-only mode found afterwards must come from this second
    // run.
    fs::permissions(key, fs::perms::all);
    r = run("set_hidden");
    ASSERT_TRUE(r.ok) << r.error;
    // The same file as before, though the portable marker is present. The line below makes sure
    // that no second key file was made in the portable folder.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(root_ / "bin" / "lumorel" / ".key"));
}

// The key file swapped for a link to another file while set_hidden runs: the mode is set
// on the file that was checked, never on what the link leads to.
TEST_F(CommandsTest, SetHiddenNeverChangesAFileALinkLeadsTo) {
    const fs::path key = root_ / "data" / "com.lumorel" / "lumorel" / ".key";
    const fs::path other = root_ / "other-file";
    write_text(key, "DP1:QUJD");
    write_text(other, "not the key");
    fs::permissions(other, fs::perms(0644));
    // The partner in the exchange. After an odd number of swaps .key is a link to the other file,
    // after an even number it is the real key file again.
    fs::create_symlink(other, key.parent_path() / "link");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // RENAME_EXCHANGE swaps the two names in one step, so .key exists at each moment and the
        // command cannot get away with finding nothing.
        const fs::path link = key.parent_path() / "link";
        while (!stop.load()) ::renameat2(AT_FDCWD, key.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    // Runs the command again and again for 800 ms to land swaps between its check and its change.
    // The results are ignored, because refusing a link is as good an outcome as changing the key
    // file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < deadline) run("set_hidden");
    // Has to be set before the join, or the swapping thread would run on and the join would not
    // return.
    stop = true;
    swapper.join();
    // The other file began as 0644. A single change made through the link would have left it
    // owner-only.
    EXPECT_EQ(fs::status(other).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(CommandsTest, ClaimWritesTheLockFileEachTimeAndAnswersWhetherAnotherHoldsIt) {
    const fs::path lock = root_ / "data" / "com.lumorel" / "lumorel" / kInstanceLockFile;
    // The lock file holds "pid|milliseconds" on one line without an end of line. The time must lie
    // between two readings of the clock taken around the command, so no exact value is needed. An
    // ASSERT in here leaves only the lambda, not the test.
    const auto expect_lock = [&](std::int64_t before, std::int64_t after) {
        const std::string text = read_text(lock);
        const auto bar = text.find('|');
        ASSERT_NE(bar, std::string::npos) << text;
        EXPECT_EQ(text.substr(0, bar), std::to_string(::getpid()));
        const std::int64_t ms = std::stoll(text.substr(bar + 1));
        EXPECT_GE(ms, before);
        EXPECT_LE(ms, after);
        EXPECT_EQ(text.find('\n'), std::string::npos);
    };
    std::int64_t before = unix_time_ms();
    const mode_t mask = ::umask(022);
    // The answer is whether another instance holds the claim, the reverse of claim_answer_: a
    // claim that succeeds gives false.
    EXPECT_EQ(run("claim_single_instance").value, false);
    ::umask(mask);
    expect_lock(before, unix_time_ms());
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "owner-only from its first byte, whatever the umask";
    // One left wider by an older build is made owner-only as it is written again.
    ::chmod(lock.c_str(), 0644);
    EXPECT_EQ(run("claim_single_instance").value, false);
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::usleep(5000);
    // Read after a pause of 5 ms, so the time from the earlier write would now lie before this
    // bound. The check passes only if the file was written anew.
    before = unix_time_ms();
    EXPECT_EQ(run("claim_single_instance").value, false);
    expect_lock(before, unix_time_ms());

    // In portable mode too, the lock file is in the application-data folder.
    write_text(root_ / "bin" / ".portable", "");
    fs::remove(lock);
    EXPECT_EQ(run("claim_single_instance").value, false);
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_FALSE(fs::exists(root_ / "bin" / "lumorel" / kInstanceLockFile));

    claim_answer_ = false;
    fs::remove(lock);
    EXPECT_EQ(run("claim_single_instance").value, true);
    // The file belongs to the instance that holds the claim; writing it here would replace that
    // instance's process id.
    EXPECT_FALSE(fs::exists(lock)) << "nothing is written without the claim";
    // A negative time is written as 0, so the text after the bar has no minus sign.
    EXPECT_EQ(instance_lock_text(42, -5), "42|0");
}

TEST_F(CommandsTest, TheCloseHeartbeatIsNotedAndAnsweredWithNothing) {
    int beats = 0;
    env_.note_close_progress = [&beats] { beats++; };
    auto r = run("close_progress");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    run("close_progress");
    EXPECT_EQ(beats, 2);
    EXPECT_TRUE(calls_.empty()) << "it closes nothing";
    // The hook is optional: without one the heartbeat is still answered as a success.
    env_.note_close_progress = nullptr;
    EXPECT_TRUE(run("close_progress").ok);
}

TEST_F(CommandsTest, ConfirmCloseRemovesLocksReleasesAllowsAndDestroysInThatOrder) {
    const fs::path folder = root_ / "data" / "com.lumorel" / "lumorel";
    write_text(folder / kInstanceLockFile, "1|2");
    write_text(folder / kLockFile, "");
    write_text(folder / "store.json", "{}");
    write_text(root_ / "bin" / ".portable", "");  // the portable folder is not where locks are
    write_text(root_ / "bin" / "lumorel" / kLockFile, "");
    auto r = run("confirm_close");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    // The whole list is compared, so a swapped, repeated or additional call fails as well.
    EXPECT_EQ(calls_, (std::vector<std::string>{"release", "allow", "destroy"}));
    EXPECT_FALSE(fs::exists(folder / kInstanceLockFile));
    EXPECT_FALSE(fs::exists(folder / kLockFile));
    EXPECT_TRUE(fs::exists(folder / "store.json"));
    EXPECT_TRUE(fs::exists(root_ / "bin" / "lumorel" / kLockFile));
    // Again, with nothing left to remove, and with no application-data directory at all.
    EXPECT_TRUE(run("confirm_close").ok);
    // Having no data directory means that there are no locks to remove, not that closing fails; a
    // window must not stay open for that reason.
    env_.paths.app_data_dir = [] { return os::Result<fs::path>::fail("none"); };
    EXPECT_TRUE(run("confirm_close").ok);
}

TEST_F(CommandsTest, AConfirmationThatReportsAFailedWriteKeepsTheWindowOpenUnlessNobodyCanAnswer) {
    const json failed = {{"notSaved", {{"what", "词库"}, {"why", "No space left on device"}}}};
    json again = failed;
    // Marks the second attempt, made by a page that has already told the user about the failed
    // write.
    again["notSaved"]["closeAnyway"] = true;
    env_.keep_window_open = [this] { calls_.push_back("keep"); };
    struct Case {
        const char* name;
        bool unattended;
        json args;
        json answer;
        std::vector<std::string> calls;
    };
    for (const Case& c : {
             // The answer says whether the window closes. Only the first row gives false and keeps
             // it open: a user is there and has not yet insisted. The other two close in the usual
             // order, either on closeAnyway or because the close is unattended.
             Case{"a close from the window", false, failed, false, {"keep"}},
             Case{"a second close from the window", false, again, true, {"release", "allow", "destroy"}},
             Case{"a close the system asked for", true, failed, true, {"release", "allow", "destroy"}},
         }) {
        calls_.clear();
        // Refers to the loop's c, so the function must be replaced on each round and once more
        // after the loop, when c no longer exists.
        env_.close_unattended = [&] { return c.unattended; };
        ::testing::internal::CaptureStderr();
        auto r = run("confirm_close", c.args);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.value, c.answer) << c.name;
        EXPECT_EQ(calls_, c.calls) << c.name;
        // The reason must reach the standard error output exactly when the window closes despite
        // the failed write. As long as the window stays open, nothing is printed.
        EXPECT_EQ(err.find("No space left on device") != std::string::npos, c.answer == true) << c.name << ": " << err;
    }
    // A plain confirmation closes as it always did.
    calls_.clear();
    env_.close_unattended = [] { return false; };
    // Without a report the answer is null, not true, so the page can tell a plain confirmation
    // from one that closed over a failure.
    EXPECT_TRUE(run("confirm_close").value.is_null());
    EXPECT_EQ(calls_, (std::vector<std::string>{"release", "allow", "destroy"}));
}

TEST_F(CommandsTest, ProtectAndUnprotectRunThroughTheCommands) {
    auto p = run("protect_machine_key", {{"dataB64", kKey32}});
    ASSERT_TRUE(p.ok) << p.error;
    // The protected text is passed on just as the first command answered it, which is how a stored
    // key comes back.
    auto u = run("unprotect_machine_key", {{"stored", p.value}});
    ASSERT_TRUE(u.ok) << u.error;
    EXPECT_EQ(u.value, kKey32);
    // The message of the inner function becomes the command's error unchanged. "abc" gets past the
    // argument check because it is a string; decoding is what fails.
    EXPECT_EQ(run("protect_machine_key", {{"dataB64", "abc"}}).error, "base64 解码失败: Invalid padding");
}

}  // namespace
}  // namespace lumorel::app
