// The file plug-in's commands as the page sends them, decided by the application's
// authority and judged against its scopes, on a temporary application-data folder.
#include "src/shell/fs_plugin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <gio/gio.h>

#include "src/shell/file_answer.h"
#include "src/shell/scheme_call.h"
#include "tests/unit/support/syscall_trace.h"

namespace lumorel::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kAppData = 1;  // the page's BaseDirectory.AppData

class FsPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumorel-fs-plugin-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    app_data_ = root_ / "data" / "com.lumorel";
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "secret.txt") << "secret";
    plugin_.emplace(app_data_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs "plugin:fs|<command>" the way the bridge does: authority first, then the plug-in.
  CommandResult call(const std::string& command, const json& args) {
    const auto decision = authority_.decide("plugin:fs|" + command);
    EXPECT_EQ(decision.kind, CommandDecision::Kind::allowed) << command;
    auto result = run_fs_command(plugin_->judge(), decision.scopes, command, args);
    EXPECT_TRUE(result.has_value()) << command;
    return result.value_or(CommandResult::failure("not run"));
  }
  static json in_app_data(const std::string& path, json extra = json::object()) {
    json options{{"baseDir", kAppData}};
    options.update(extra);
    return json{{"path", path}, {"options", options}};
  }
  // A transfer's call: the body is the bytes; the long writes' order is checked.
  CommandResult transfer(const std::string& command, const json& args, const std::string& body = {}) {
    const auto decision = authority_.decide("plugin:fs|" + command);
    EXPECT_EQ(decision.kind, CommandDecision::Kind::allowed) << command;
    auto result = run_fs_command(plugin_->judge(), decision.scopes, command, args, &body, &sequences_);
    EXPECT_TRUE(result.has_value()) << command;
    return result.value_or(CommandResult::failure("not run"));
  }
  // What a bytes answer's stream gives, read as the webview reads it (to its end).
  static std::string streamed(const CommandResult& r, std::string* error = nullptr) {
    if (!r.ok || !r.bytes) return "(no bytes: " + r.error + ")";
    GInputStream* stream = r.bytes->open_stream();
    std::string out;
    char buffer[8192];
    for (;;) {
      GError* failure = nullptr;
      const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &failure);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && error) *error = failure->message;
      g_clear_error(&failure);
      break;
    }
    g_object_unref(stream);
    return out;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path ours(const std::string& name) const { return app_data_ / "lumorel" / name; }

  CommandAuthority authority_ = CommandAuthority::for_app();
  fs::path root_, app_data_;
  std::optional<FsPlugin> plugin_;
  WriteSequences sequences_;
};

TEST_F(FsPluginTest, TheStoreFilesAndTheKeyFileCanBeWorkedOn) {
  // The data folders do not exist yet: the page creates them first.
  ASSERT_TRUE(call("mkdir", in_app_data("lumorel", {{"recursive", true}})).ok);
  EXPECT_TRUE(fs::is_directory(app_data_ / "lumorel"));
  EXPECT_TRUE(call("mkdir", in_app_data("lumorel", {{"recursive", true}})).ok) << "an existing folder is fine";

  for (const std::string name : {"store.json.tmp", "store.json.user.0", "store.json.user.1", ".key"}) {
    SCOPED_TRACE(name);
    json args = in_app_data("lumorel/" + name);
    args["data"] = "text of " + name + " 词";
    const auto w = call("write_text_file", args);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(read(ours(name)), "text of " + name + " 词");
    const auto r = call("read_text_file", in_app_data("lumorel/" + name));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "text of " + name + " 词");
    EXPECT_EQ(call("exists", in_app_data("lumorel/" + name)).value, true);
  }

  const json rename{{"oldPath", "lumorel/store.json.tmp"},
                    {"newPath", "lumorel/store.json"},
                    {"options", {{"oldPathBaseDir", kAppData}, {"newPathBaseDir", kAppData}}}};
  ASSERT_TRUE(call("rename", rename).ok);
  EXPECT_EQ(read(ours("store.json")), "text of store.json.tmp 词");
  EXPECT_EQ(call("exists", in_app_data("lumorel/store.json.tmp")).value, false);

  ASSERT_TRUE(call("remove", in_app_data("lumorel/store.json.user.1")).ok);
  EXPECT_FALSE(fs::exists(ours("store.json.user.1")));
}

TEST_F(FsPluginTest, AFolderListsItsEntriesByNameWithoutFollowingLinks) {
  fs::create_directories(ours("sub"));
  for (const std::string name : {"store.json", "store.json.user.k2x.0", "store.json.user.0"}) std::ofstream(ours(name)) << "x";
  fs::create_symlink(root_ / "outside", ours("link"));
  const auto r = call("read_dir", in_app_data("lumorel"));
  ASSERT_TRUE(r.ok) << r.error;
  const json expected = json::array({
      {{"name", "link"}, {"isDirectory", false}, {"isFile", false}, {"isSymlink", true}},
      {{"name", "store.json"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}},
      {{"name", "store.json.user.0"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}},
      {{"name", "store.json.user.k2x.0"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}},
      {{"name", "sub"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}},
  });
  EXPECT_EQ(r.value, expected);

  const auto missing = call("read_dir", in_app_data("lumorel/none"));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("failed to read folder"), std::string::npos) << missing.error;
  // The listing is judged like every other path: nothing outside the data folder.
  EXPECT_FALSE(call("read_dir", in_app_data("lumorel/link")).ok);
  EXPECT_FALSE(call("read_dir", in_app_data("..")).ok);
}

TEST_F(FsPluginTest, AWriteReplacesTheWholeFile) {
  fs::create_directories(app_data_ / "lumorel");
  std::ofstream(ours("store.json")) << std::string(4096, 'x');
  json args = in_app_data("lumorel/store.json");
  args["data"] = "short";
  ASSERT_TRUE(call("write_text_file", args).ok);
  EXPECT_EQ(read(ours("store.json")), "short");
}

TEST_F(FsPluginTest, AnAppendAddsToAFileThatExistsAndNeverBeginsOne) {
  fs::create_directories(app_data_ / "lumorel");
  json first = in_app_data("lumorel/store.json.tmp");
  first["data"] = "LM2:";
  ASSERT_TRUE(call("write_text_file", first).ok);
  json more = in_app_data("lumorel/store.json.tmp", {{"append", true}, {"more", true}});
  for (const char* part : {"abc", "词"}) {
    more["data"] = part;
    ASSERT_TRUE(call("write_text_file", more).ok);
    more["options"].erase("more");  // the last part
  }
  EXPECT_EQ(read(ours("store.json.tmp")), "LM2:abc词");
  // The next whole write starts the file again.
  ASSERT_TRUE(call("write_text_file", first).ok);
  EXPECT_EQ(read(ours("store.json.tmp")), "LM2:");

  json missing = in_app_data("lumorel/store.json.user.x.1", {{"append", true}});
  missing["data"] = "tail";
  const auto r = call("write_text_file", missing);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("failed to write"), std::string::npos) << r.error;
  EXPECT_FALSE(fs::exists(ours("store.json.user.x.1")));
  json bad = in_app_data("lumorel/store.json.tmp", {{"append", "yes"}});
  bad["data"] = "x";
  EXPECT_EQ(call("write_text_file", bad).error, "invalid option `append`");
}

TEST_F(FsPluginTest, PathsOutsideTheScopesAreRefusedAndUntouched) {
  fs::create_directories(app_data_ / "lumorel");
  fs::create_symlink(root_ / "outside", ours("escape"));
  fs::create_symlink(root_ / "outside" / "secret.txt", ours("secret-link"));
  const std::string ours_dir = (app_data_ / "lumorel").string();
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"read_text_file", json{{"path", "/etc/passwd"}}, "forbidden path: /etc/passwd"},
      {"read_text_file", in_app_data("/etc/passwd"), "forbidden path: /etc/passwd"},
      {"write_text_file", json{{"path", "lumorel/../../x.txt"}, {"data", "x"}, {"options", {{"baseDir", kAppData}}}},
       "forbidden path: " + ours_dir + "/../../x.txt"},
      {"read_text_file", in_app_data("lumorel/escape/secret.txt"), "forbidden path: " + ours_dir + "/escape/secret.txt"},
      {"write_text_file", json{{"path", "lumorel/secret-link"}, {"data", "overwritten"}, {"options", {{"baseDir", kAppData}}}},
       "forbidden path: " + ours_dir + "/secret-link"},
      {"remove", in_app_data("lumorel/secret-link"), "forbidden path: " + ours_dir + "/secret-link"},
      {"exists", in_app_data("lumorel/escape"), "forbidden path: " + ours_dir + "/escape"},
      {"mkdir", in_app_data("../elsewhere", {{"recursive", true}}), "forbidden path: " + app_data_.string() + "/../elsewhere"},
      {"rename",
       json{{"oldPath", "lumorel/secret-link"}, {"newPath", "lumorel/moved"},
            {"options", {{"oldPathBaseDir", kAppData}, {"newPathBaseDir", kAppData}}}},
       "forbidden path: " + ours_dir + "/secret-link"},
      {"rename",
       json{{"oldPath", "lumorel/a"}, {"newPath", (root_ / "outside" / "b").string()},
            {"options", {{"oldPathBaseDir", kAppData}}}},
       "forbidden path: " + (root_ / "outside" / "b").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const auto r = call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_EQ(read(root_ / "outside" / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(root_ / "data" / "x.txt"));
  EXPECT_FALSE(fs::exists(app_data_ / ".." / "elsewhere"));
}

TEST_F(FsPluginTest, FailuresAreReportedNotPassedOffAsSuccess) {
  fs::create_directories(app_data_ / "lumorel");
  const auto missing = call("read_text_file", in_app_data("lumorel/missing.json"));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
  EXPECT_FALSE(call("remove", in_app_data("lumorel/missing.json")).ok);
  EXPECT_FALSE(call("mkdir", in_app_data("lumorel/a/b")).ok) << "no parents without recursive";
  EXPECT_FALSE(call("mkdir", in_app_data("lumorel")).ok) << "exists already";
  json into_missing_folder = in_app_data("lumorel/none/store.json");
  into_missing_folder["data"] = "x";
  EXPECT_FALSE(call("write_text_file", into_missing_folder).ok);
}

TEST_F(FsPluginTest, MalformedArgumentsAreRefused) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"read_text_file", json::object(), "missing text argument `path`"},
      {"read_text_file", json{{"path", 7}}, "missing text argument `path`"},
      {"write_text_file", in_app_data("lumorel/x"), "missing text argument `data`"},
      {"read_text_file", json{{"path", "lumorel/x"}, {"options", {{"baseDir", 99}}}}, "unknown base directory 99"},
      {"read_text_file", json{{"path", "lumorel/x"}, {"options", {{"baseDir", "1"}}}}, "invalid option `baseDir`"},
      {"mkdir", in_app_data("lumorel", {{"recursive", "yes"}}), "invalid option `recursive`"},
      {"exists", json{{"path", "lumorel/x"}, {"options", "AppData"}}, "invalid options"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const auto r = call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_FALSE(run_fs_command(plugin_->judge(), {}, "copy_file", json::object()).has_value());
}

TEST_F(FsPluginTest, TextThatIsNotUtf8IsRefusedNotAltered) {
  fs::create_directories(app_data_ / "lumorel");
  struct Case {
    std::string bytes;
    bool text;
  };
  const Case cases[] = {
      {"", true},
      {"LM2:abc", true},
      {"词库 ✓", true},
      {"\xF0\x9F\x98\x80", true},           // a four-byte character
      {std::string("a\0b", 3), true},         // a zero character is text too
      {"\xF4\x8F\xBF\xBF", true},           // the last code point
      {"\xEF\xBF\xBD", true},                // a replacement character written as such
      {"caf\xE9", false},                     // Latin-1
      {"\xC0\xAF", false},                    // an over-long form
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},               // half of a surrogate pair
      {"\xF4\x90\x80\x80", false},           // past the last code point
      {"\xE8\xAF", false},                    // cut short
      {"abc\x80", false},                     // a lone continuation byte
      {"\xFF\xFE", false},
  };
  for (const auto& c : cases) {
    std::string hex;
    for (unsigned char b : c.bytes) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15], hex += ' ';
    SCOPED_TRACE(hex);
    std::ofstream(ours("file.txt"), std::ios::binary | std::ios::trunc) << c.bytes;
    const auto r = call("read_text_file", in_app_data("lumorel/file.txt"));
    EXPECT_EQ(r.ok, c.text);
    if (c.text) EXPECT_EQ(r.value, c.bytes);
    else EXPECT_EQ(r.error, "failed to read " + ours("file.txt").string() + ": the file is not UTF-8 text");
  }
}

// Ranged reads: the pieces at offsets k * length tile the file whatever the length, so
// the page can ask for several at once and join them to exactly the file.
TEST_F(FsPluginTest, RangedReadsTileTheFileWithoutCuttingACharacter) {
  fs::create_directories(app_data_ / "lumorel");
  // One, two, three and four-byte characters, so every length puts a boundary inside one.
  const std::string text = "a词b\xF0\x9F\x98\x80" "cé✓\xF0\x9F\x98\x80z" "词词";
  std::ofstream(ours("file.txt"), std::ios::binary) << text;
  for (std::uint64_t length = 1; length <= text.size() + 1; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    std::string joined;
    std::string stamp;
    std::uint64_t end = 0;
    for (std::uint64_t offset = 0; offset < text.size(); offset += length) {
      const auto r = call("read_text_file", in_app_data("lumorel/file.txt", {{"offset", offset}, {"length", length}}));
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.value["size"], text.size());
      EXPECT_EQ(r.value["start"], end) << "each piece starts where the last ended";
      if (!stamp.empty()) {
        EXPECT_EQ(r.value["stamp"], stamp);
      }
      stamp = r.value["stamp"];
      const std::string piece = r.value["text"];
      EXPECT_EQ(r.value["end"].get<std::uint64_t>() - r.value["start"].get<std::uint64_t>(), piece.size());
      EXPECT_LE(piece.size(), length + 3);
      joined += piece;
      end = r.value["end"];
    }
    EXPECT_EQ(end, text.size());
    EXPECT_EQ(joined, text);
  }
  // At and past the end: an empty piece at the end.
  for (std::uint64_t offset : {text.size(), text.size() + 100}) {
    const auto r = call("read_text_file", in_app_data("lumorel/file.txt", {{"offset", offset}, {"length", 4}}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["text"], "");
    EXPECT_EQ(r.value["start"], text.size());
    EXPECT_EQ(r.value["end"], text.size());
  }
  // A plain call still answers the whole text, as before.
  EXPECT_EQ(call("read_text_file", in_app_data("lumorel/file.txt")).value, text);
}

// A whole file crosses as a transfer's bytes, exactly as they are on disk (the page
// decides whether they are text), and only a regular file within the cap.
TEST_F(FsPluginTest, AWholeReadAnswersTheFilesBytesAsAStreamUpToTheCap) {
  fs::create_directories(app_data_ / "lumorel");
  const std::string bytes = std::string("caf\xE9 ") + std::string(2, '\0') + std::string(100000, 'a') + "词";
  std::ofstream(ours("file.bin"), std::ios::binary) << bytes;
  const auto r = transfer("read_file", in_app_data("lumorel/file.bin"));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.bytes);
  EXPECT_EQ(r.bytes->size(), bytes.size());
  EXPECT_EQ(streamed(r), bytes);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const fs::path target = ours("target");
  const std::string cap = std::to_string(kMaxFileBytes);
  const Case refused[] = {
      {"one byte over the cap (sparse)",
       [](const fs::path& p) {
         std::ofstream(p).close();
         fs::resize_file(p, kMaxFileBytes + 1);
       },
       "failed to read " + target.string() + ": the file is too large: " + std::to_string(kMaxFileBytes + 1) +
           " bytes, at most " + cap},
      {"a gigabyte (sparse)",
       [](const fs::path& p) {
         std::ofstream(p).close();
         fs::resize_file(p, 1ull << 30);
       },
       "failed to read " + target.string() + ": the file is too large: 1073741824 bytes, at most " + cap},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       "failed to read " + target.string() + ": Is a directory"},
      // A named pipe put in the file's place never holds the worker.
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "failed to read " + target.string() + ": Invalid argument"},
      {"a link", [this](const fs::path& p) { fs::create_symlink(root_ / "outside" / "secret.txt", p); },
       "forbidden path: " + target.string()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(target, ec);
    c.make(target);
    const auto refusal = transfer("read_file", in_app_data("lumorel/target"));
    EXPECT_FALSE(refusal.ok);
    EXPECT_EQ(refusal.error, c.error);
  }
  // Exactly the cap is read.
  fs::remove_all(target);
  std::ofstream(target).close();
  fs::resize_file(target, kMaxFileBytes);
  const auto at_cap = transfer("read_file", in_app_data("lumorel/target"));
  ASSERT_TRUE(at_cap.ok) << at_cap.error;
  EXPECT_EQ(at_cap.bytes->size(), kMaxFileBytes);
}

// A large file is read as pieces at consecutive offsets: each is exactly those bytes,
// named with the file's size and stamp, and a piece that expects another stamp (the file
// was replaced or changed after the first piece) fails as a read of a changed file.
TEST_F(FsPluginTest, APieceOfAWholeReadIsItsBytesWithTheFilesSizeAndStamp) {
  fs::create_directories(app_data_ / "lumorel");
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += "caf\xC3\xA9 \xE8\xAF\x8D \xF0\x9F\x98\x80 " + std::to_string(i);
  bytes += '\xFF';  // not text: a piece is bytes, whatever they are
  std::ofstream(ours("file.bin"), std::ios::binary) << bytes;
  const auto header = [](const CommandResult& r, const std::string& name) {
    for (const auto& [k, v] : r.bytes->headers())
      if (k == name) return v;
    return std::string("(none)");
  };
  for (const std::uint64_t length : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{4096}, kMaxReadPieceBytes}) {
    SCOPED_TRACE(length);
    std::string joined;
    std::string stamp;
    for (std::uint64_t offset = 0; offset < bytes.size(); offset += length) {
      json options = {{"offset", offset}, {"length", length}};
      if (!stamp.empty()) options["stamp"] = stamp;
      const auto r = transfer("read_file", in_app_data("lumorel/file.bin", options));
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_TRUE(r.bytes);
      EXPECT_EQ(header(r, kFileSizeHeader), std::to_string(bytes.size()));
      if (stamp.empty()) stamp = header(r, kStampHeader);
      EXPECT_EQ(header(r, kStampHeader), stamp);
      const auto piece = streamed(r);
      EXPECT_EQ(piece, bytes.substr(offset, length));
      joined += piece;
    }
    EXPECT_EQ(joined, bytes);
  }
  // Past the end: no bytes. A whole read names no size or stamp.
  const auto past = transfer("read_file", in_app_data("lumorel/file.bin", {{"offset", bytes.size() + 5}, {"length", 10}}));
  ASSERT_TRUE(past.ok) << past.error;
  EXPECT_EQ(streamed(past), "");
  EXPECT_TRUE(transfer("read_file", in_app_data("lumorel/file.bin")).bytes->headers().empty());

  const auto first = transfer("read_file", in_app_data("lumorel/file.bin", {{"offset", 0}, {"length", 16}}));
  const std::string stamp = header(first, kStampHeader);
  const std::string changed = "failed to read " + ours("file.bin").string() + ": " + kFileChanged;
  std::ofstream(ours("new"), std::ios::binary) << bytes;  // the same bytes, another file
  fs::rename(ours("new"), ours("file.bin"));
  const auto later = transfer("read_file", in_app_data("lumorel/file.bin", {{"offset", 16}, {"length", 16}, {"stamp", stamp}}));
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(later.error, changed);

  struct Bad {
    const char* name;
    json options;
    std::string error;
  };
  const Bad bad[] = {
      {"no length", {{"offset", 0}}, "invalid option `length`"},
      {"a length of nothing", {{"offset", 0}, {"length", 0}}, "invalid option `length`"},
      {"a piece over the most", {{"offset", 0}, {"length", kMaxReadPieceBytes + 1}}, "invalid option `length`"},
      {"no offset", {{"length", 4}}, "invalid option `offset`"},
      {"a negative offset", {{"offset", -1}, {"length", 4}}, "invalid option `offset`"},
      {"a stamp that is no text", {{"offset", 0}, {"length", 4}, {"stamp", 5}}, "invalid option `stamp`"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    const auto r = transfer("read_file", in_app_data("lumorel/file.bin", c.options));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  // The cap on a whole read holds for its pieces: a file over it is refused at any piece.
  std::ofstream(ours("big")).close();
  fs::resize_file(ours("big"), kMaxFileBytes + 1);
  const auto big = transfer("read_file", in_app_data("lumorel/big", {{"offset", 0}, {"length", 16}}));
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.error, "failed to read " + ours("big").string() + ": the file is too large: " +
                           std::to_string(kMaxFileBytes + 1) + " bytes, at most " + std::to_string(kMaxFileBytes));
}

// A whole read gives the file as it was read: what happens to the file afterwards (a
// replace, an append, a rewrite) never changes the bytes on their way to the page. The
// bytes are held against the host-wide read budget until the webview lets them go.
TEST_F(FsPluginTest, AWholeReadIsTheFileAsItWasReadAndHeldAgainstTheBudget) {
  fs::create_directories(app_data_ / "lumorel");
  const std::string before(200000, 'b');
  std::ofstream(ours("file.txt"), std::ios::binary) << before;
  const auto held = ReadShare::in_use();
  auto r = transfer("read_file", in_app_data("lumorel/file.txt"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadShare::in_use(), held + before.size());
  std::ofstream(ours("file.txt"), std::ios::binary | std::ios::app) << "more";
  std::ofstream(ours("new"), std::ios::binary) << "replaced";
  fs::rename(ours("new"), ours("file.txt"));
  std::string error;
  EXPECT_EQ(streamed(r, &error), before);
  EXPECT_EQ(error, "");
  r = CommandResult::success();
  EXPECT_EQ(ReadShare::in_use(), held) << "the bytes went with their stream";
}

// Reads past the budget wait for earlier ones to be taken; one read alone always goes.
TEST(ReadShareTest, ReadsPastTheBudgetWaitForEarlierOnes) {
  auto first = std::make_unique<ReadShare>(kReadBudgetBytes - 10);
  std::atomic<bool> got{false};
  std::thread second([&] {
    ReadShare share(20);
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got.load()) << "it waits while the first holds the budget";
  first.reset();
  second.join();
  EXPECT_TRUE(got.load());
  ReadShare alone(kReadBudgetBytes + 1);
  EXPECT_EQ(ReadShare::in_use(), kReadBudgetBytes + 1);
}

// A message's answer stays small: a larger file is read as a transfer.
TEST_F(FsPluginTest, AWholeTextReadThroughAMessageIsLimitedToASmallFile) {
  fs::create_directories(app_data_ / "lumorel");
  std::ofstream(ours("small.txt"), std::ios::binary) << std::string(kMaxMessageAnswerBytes, 's');
  EXPECT_EQ(call("read_text_file", in_app_data("lumorel/small.txt")).value.get<std::string>().size(),
            kMaxMessageAnswerBytes);
  std::ofstream(ours("large.txt"), std::ios::binary) << std::string(kMaxMessageAnswerBytes + 1, 'l');
  EXPECT_EQ(call("read_text_file", in_app_data("lumorel/large.txt")).error,
            "failed to read " + ours("large.txt").string() + ": the file is too large for a message (read_file carries it): " +
                std::to_string(kMaxMessageAnswerBytes + 1) + " bytes, at most " + std::to_string(kMaxMessageAnswerBytes));
  // The transfer commands carry bytes: without a body they are refused.
  for (const char* command : {"read_file", "write_file"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, in_app_data("lumorel/small.txt")).error,
              std::string("plugin:fs|") + command + " carries bytes: call it as a transfer");
  }
}

// The parts of a long write land in the order sent, or the write fails: a part that is
// not the next of its write (another write, a gap, a repeat, or the first part again as an
// append) ends it, and so do the parts after it.
TEST_F(FsPluginTest, ThePartsOfALongWriteMustComeInOrder) {
  fs::create_directories(app_data_ / "lumorel");
  const auto part = [&](const char* write, int index, bool append, bool more, const std::string& bytes) {
    json extra{{"part", {{"write", write}, {"index", index}}}};
    if (append) extra["append"] = true;
    if (more) extra["more"] = true;
    return transfer("write_file", in_app_data("lumorel/long", extra), bytes);
  };
  ASSERT_TRUE(part("w1", 0, false, true, "aa").ok);
  ASSERT_TRUE(part("w1", 1, true, true, "bb").ok);
  ASSERT_TRUE(part("w1", 2, true, false, "cc").ok);
  EXPECT_EQ(read(ours("long")), "aabbcc");
  EXPECT_EQ(sequences_.open_count(), 0u) << "the last part ends the write";

  const std::string out_of_order = "failed to write " + ours("long").string() + ": the parts of a write came out of order";
  struct Case {
    const char* name;
    const char* write;
    int index;
    bool append;
  };
  const Case refused[] = {
      {"a gap", "w2", 2, true},
      {"a part of another write", "w3", 1, true},
      {"the next part without append", "w2", 1, false},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(part("w2", 0, false, true, "xx").ok);
    const auto r = part(c.write, c.index, c.append, true, "yy");
    EXPECT_FALSE(r.ok);
    if (c.index > 0) {
      EXPECT_EQ(r.error, out_of_order);
    }
    EXPECT_EQ(read(ours("long")), "xx") << "nothing of the stray part landed";
    EXPECT_FALSE(part("w2", 1, true, false, "zz").ok) << "the write is over";
  }
  // A write may begin by adding to the file (a journal's appends).
  ASSERT_TRUE(part("w4", 0, true, true, "-a").ok);
  ASSERT_TRUE(part("w4", 1, true, false, "-b").ok);
  EXPECT_EQ(read(ours("long")), "xx-a-b");
  EXPECT_FALSE(transfer("write_file", in_app_data("lumorel/long", {{"part", {{"write", "W!"}, {"index", 0}}}}), "a").ok);
}

// What the page writes it can read back: no write or append grows a file past the cap.
TEST_F(FsPluginTest, NoWriteMakesAFileLargerThanTheReadCap) {
  fs::create_directories(app_data_ / "lumorel");
  std::ofstream(ours("grown")).close();
  fs::resize_file(ours("grown"), kMaxFileBytes - 2);
  EXPECT_TRUE(transfer("write_file", in_app_data("lumorel/grown", {{"append", true}}), "ab").ok);
  EXPECT_EQ(fs::file_size(ours("grown")), kMaxFileBytes);
  const std::string refused = "failed to write " + ours("grown").string() + ": the file would be larger than " +
                              std::to_string(kMaxFileBytes) + " bytes";
  EXPECT_EQ(transfer("write_file", in_app_data("lumorel/grown", {{"append", true}}), "c").error, refused);
  json text = in_app_data("lumorel/grown", {{"append", true}});
  text["data"] = "c";
  EXPECT_EQ(call("write_text_file", text).error, refused);
  EXPECT_EQ(fs::file_size(ours("grown")), kMaxFileBytes) << "the file is as it was";
  EXPECT_TRUE(transfer("write_file", in_app_data("lumorel/grown"), "new").ok) << "a replace starts again";
  EXPECT_EQ(read(ours("grown")), "new");
}

// The folders the host keeps (the data folder, its exports) are never renamed, removed or
// replaced by the page, also through a link or a name of another spelling; what is in
// them is the page's as before.
TEST_F(FsPluginTest, TheFoldersTheHostKeepsCannotBeRenamedRemovedOrReplaced) {
  plugin_.emplace(app_data_, std::vector<fs::path>{app_data_ / "lumorel", app_data_ / "lumorel" / "exports"});
  fs::create_directories(app_data_ / "lumorel" / "exports");
  std::ofstream(ours("exports") / "kept.lmx") << "an export";
  std::ofstream(ours("swap")) << "a file";
  fs::create_directories(ours("empty"));
  fs::create_directory_symlink(ours("exports"), app_data_ / "exports-link");
  const std::string kept = " (a folder the host keeps cannot be renamed, removed or replaced)";
  const auto exports = ours("exports").string();
  const auto rename_args = [](const std::string& from, const std::string& to) {
    return json{{"oldPath", from}, {"newPath", to}, {"options", {{"oldPathBaseDir", kAppData}, {"newPathBaseDir", kAppData}}}};
  };
  json write = in_app_data("lumorel/exports");
  write["data"] = "x";
  struct Case {
    const char* name;
    std::function<CommandResult()> call;
    std::string error;
  };
  const Case refused[] = {
      {"removed", [&] { return call("remove", in_app_data("lumorel/exports", {{"recursive", true}})); },
       "forbidden path: " + exports + kept},
      {"removed through another spelling",
       [&] { return call("remove", in_app_data("lumorel/./x/../exports", {{"recursive", true}})); },
       "forbidden path: " + exports + kept},
      {"removed through a link to it", [&] { return call("remove", in_app_data("exports-link", {{"recursive", true}})); },
       "forbidden path: " + exports + kept},
      {"renamed away", [&] { return call("rename", rename_args("lumorel/exports", "lumorel/elsewhere")); },
       "forbidden path: " + exports + kept},
      {"a file renamed into its place", [&] { return call("rename", rename_args("lumorel/swap", "lumorel/exports")); },
       "forbidden path: " + exports + kept},
      {"a folder renamed into its place", [&] { return call("rename", rename_args("lumorel/empty", "lumorel/exports")); },
       "forbidden path: " + exports + kept},
      {"written over", [&] { return call("write_text_file", write); }, "forbidden path: " + exports + kept},
      {"written over by a transfer", [&] { return transfer("write_file", in_app_data("lumorel/exports"), "x"); },
       "forbidden path: " + exports + kept},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const auto r = c.call();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(fs::is_directory(ours("exports")));
    EXPECT_EQ(read(ours("exports") / "kept.lmx"), "an export");
  }
  // What lies in them is the page's to work on.
  EXPECT_TRUE(call("rename", rename_args("lumorel/exports/kept.lmx", "lumorel/exports/renamed.lmx")).ok);
  EXPECT_TRUE(call("remove", in_app_data("lumorel/exports/renamed.lmx")).ok);
  EXPECT_TRUE(call("rename", rename_args("lumorel/swap", "lumorel/swapped")).ok);
}

TEST_F(FsPluginTest, RangedReadsRefuseWhatAWholeReadRefuses) {
  fs::create_directories(app_data_ / "lumorel");
  const auto piece = [&](const std::string& path, json range) {
    return call("read_text_file", in_app_data(path, std::move(range)));
  };
  const json first{{"offset", 0}, {"length", 4}};
  struct Case {
    json range;
    const char* error;
  };
  const Case malformed[] = {
      {json{{"offset", 0}}, "invalid option `length`"},
      {json{{"length", 4}}, "invalid option `offset`"},
      {json{{"offset", -1}, {"length", 4}}, "invalid option `offset`"},
      {json{{"offset", "0"}, {"length", 4}}, "invalid option `offset`"},
      {json{{"offset", 0}, {"length", 0}}, "invalid option `length`"},
      {json{{"offset", 0}, {"length", 1.5}}, "invalid option `length`"},
      {json{{"offset", 0}, {"length", kMaxMessageAnswerBytes + 1}}, "invalid option `length`"},
  };
  std::ofstream(ours("file.txt"), std::ios::binary) << "abcdefgh";
  for (const auto& c : malformed) {
    SCOPED_TRACE(c.range.dump());
    EXPECT_EQ(piece("lumorel/file.txt", c.range).error, c.error);
  }
  // Bytes that are not UTF-8 fail in whichever piece holds them, as a whole read fails.
  const std::string not_text = "failed to read " + ours("bad.txt").string() + ": the file is not UTF-8 text";
  for (const std::string bytes : {"abcd\xE9xyz", "\x80" "abcdefg", "abcdefg\xE8\xAF", "abcd\x80\x80\x80\x80xyz"}) {
    std::ofstream(ours("bad.txt"), std::ios::binary | std::ios::trunc) << bytes;
    bool refused = false;
    for (std::uint64_t offset = 0; offset < bytes.size(); offset += 4) {
      const auto r = piece("lumorel/bad.txt", {{"offset", offset}, {"length", 4}});
      if (!r.ok) {
        EXPECT_EQ(r.error, not_text);
        refused = true;
      }
    }
    EXPECT_TRUE(refused) << bytes;
  }
  // Outside the scopes, through a link, or missing: refused as a whole read is.
  EXPECT_EQ(piece("../../outside/secret.txt", first).error.rfind("forbidden path: ", 0), 0u);
  fs::create_symlink(root_ / "outside" / "secret.txt", ours("link.txt"));
  const auto linked = piece("lumorel/link.txt", first);
  EXPECT_FALSE(linked.ok);
  EXPECT_EQ(linked.value, nullptr);
  EXPECT_FALSE(piece("lumorel/missing.txt", first).ok);
}

TEST_F(FsPluginTest, APieceOfAChangedFileCarriesAnotherStamp) {
  fs::create_directories(app_data_ / "lumorel");
  std::ofstream(ours("file.txt"), std::ios::binary) << "first version";
  const auto stamp = [&] {
    return call("read_text_file", in_app_data("lumorel/file.txt", {{"offset", 0}, {"length", 4}})).value["stamp"];
  };
  const json before = stamp();
  EXPECT_EQ(stamp(), before) << "an unchanged file keeps its stamp";
  // The same size, rewritten in place with a later time.
  {
    std::ofstream(ours("file.txt"), std::ios::binary | std::ios::trunc) << "other version";
    const struct timespec later[2] = {{0, UTIME_OMIT}, {4102444800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ours("file.txt").c_str(), later, 0), 0);
  }
  EXPECT_NE(stamp(), before);
  // Replaced by another file moved into place, which is how the page writes.
  const json rewritten = stamp();
  std::ofstream(ours("new.txt"), std::ios::binary) << "other version";
  fs::rename(ours("new.txt"), ours("file.txt"));
  EXPECT_NE(stamp(), rewritten);
}

TEST_F(FsPluginTest, TheGrantedFoldersThemselvesCannotBeRemoved) {
  fs::create_directories(app_data_ / "lumorel" / "sub");
  std::ofstream(ours("store.json")) << "LM2:";
  std::ofstream(app_data_ / "other.txt") << "x";
  const std::string refused = " (a granted folder itself cannot be removed)";
  const std::string data = fs::canonical(app_data_).string();
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"", "forbidden path: " + data + refused},
      {".", "forbidden path: " + data + refused},
      {"lumorel/..", "forbidden path: " + data + refused},
      {"lumorel", "forbidden path: " + data + "/lumorel" + refused},
      {"lumorel/sub/..", "forbidden path: " + data + "/lumorel" + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = call("remove", in_app_data(c.path, {{"recursive", true}}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  // Nor moved away.
  for (const char* from : {"lumorel", "lumorel/sub/.."}) {
    SCOPED_TRACE(from);
    const json move{{"oldPath", from},
                    {"newPath", "lumorel-moved"},
                    {"options", {{"oldPathBaseDir", kAppData}, {"newPathBaseDir", kAppData}}}};
    const auto r = call("rename", move);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "forbidden path: " + data + "/lumorel (a granted folder itself cannot be moved)");
  }
  EXPECT_FALSE(fs::exists(app_data_ / "lumorel-moved"));
  EXPECT_EQ(read(ours("store.json")), "LM2:");
  EXPECT_TRUE(fs::exists(app_data_ / "other.txt"));
  // What lies in them can go.
  EXPECT_TRUE(call("remove", in_app_data("lumorel/sub", {{"recursive", true}})).ok);
  EXPECT_TRUE(call("remove", in_app_data("other.txt")).ok);
  EXPECT_FALSE(fs::exists(ours("sub")));
}

// Another call of the page, on another worker, swaps a folder for a link to a folder
// outside while calls run on paths through it: the judge sees the folder, the work must
// then never reach what the link leads to. Both a folder on the way (lumorel/d) and one
// inside a tree being removed (lumorel/d/tree/inner) are swapped, with the atomic
// exchange of a rename, as fast as the machine allows, for a bounded time.
TEST_F(FsPluginTest, AFolderSwappedForALinkAfterTheJudgingLeadsNowhereOutside) {
  const fs::path outside = root_ / "outside";
  const fs::path d = ours("d");
  fs::create_directories(d / "tree" / "inner");
  fs::create_directories(outside / "tree" / "inner");
  fs::create_directories(outside / "inner");
  std::ofstream(d / "f") << "inside";
  std::ofstream(outside / "f") << "secret";
  std::ofstream(outside / "tree" / "keep") << "keep";
  std::ofstream(outside / "inner" / "keep") << "keep";
  fs::create_symlink(outside, ours("d-link"));
  fs::create_symlink(outside / "inner", d / "tree" / "inner-link");
  const auto exchange = [](const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
  };
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      // d <-> d-link: d is the link now, then the folder again.
      exchange(d, ours("d-link"));
      exchange(d, ours("d-link"));
      // The inner folder of the tree, where d is the folder.
      if (fs::is_directory(fs::symlink_status(d))) {
        exchange(d / "tree" / "inner", d / "tree" / "inner-link");
        exchange(d / "tree" / "inner", d / "tree" / "inner-link");
      }
    }
  });
  const auto with_data = [](json args, const std::string& data) {
    args["data"] = data;
    return args;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  bool read_outside = false, listed_outside = false, outside_seen = false;
  while (std::chrono::steady_clock::now() < deadline && !HasFailure()) {
    const auto r = call("read_text_file", in_app_data("lumorel/d/f"));
    read_outside = read_outside || (r.ok && r.value == "secret");
    const auto list = call("read_dir", in_app_data("lumorel/d"));
    if (list.ok)
      for (const auto& entry : list.value) listed_outside = listed_outside || entry["name"] == "keep";
    const auto e = call("exists", in_app_data("lumorel/d/tree/keep"));
    outside_seen = outside_seen || (e.ok && e.value == true);
    call("write_text_file", with_data(in_app_data("lumorel/d/w"), "planted"));
    call("mkdir", in_app_data("lumorel/d/m", {{"recursive", true}}));
    call("remove", in_app_data("lumorel/d/f-gone"));
    call("rename", json{{"oldPath", "lumorel/d/f"}, {"newPath", "lumorel/d/f2"},
                        {"options", {{"oldPathBaseDir", kAppData}, {"newPathBaseDir", kAppData}}}});
    call("rename", json{{"oldPath", "lumorel/d/f2"}, {"newPath", "lumorel/d/f"},
                        {"options", {{"oldPathBaseDir", kAppData}, {"newPathBaseDir", kAppData}}}});
    call("remove", in_app_data("lumorel/d/tree", {{"recursive", true}}));
    // The tree again, for the next round (where d is the folder just now).
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(d, ec)) && !fs::exists(fs::symlink_status(d / "tree", ec))) {
      fs::create_directories(d / "tree" / "inner", ec);
      fs::create_symlink(outside / "inner", d / "tree" / "inner-link", ec);
    }
  }
  stop = true;
  swapper.join();
  EXPECT_FALSE(read_outside) << "a file outside was read";
  EXPECT_FALSE(listed_outside) << "a folder outside was listed";
  EXPECT_FALSE(outside_seen) << "a file outside was found";
  EXPECT_EQ(read(outside / "f"), "secret");
  EXPECT_FALSE(fs::exists(outside / "w")) << "a file was written outside";
  EXPECT_FALSE(fs::exists(outside / "m")) << "a folder was made outside";
  EXPECT_FALSE(fs::exists(outside / "f2")) << "a file outside was moved";
  EXPECT_EQ(read(outside / "tree" / "keep"), "keep") << "a tree outside was removed";
  EXPECT_EQ(read(outside / "inner" / "keep"), "keep") << "a tree outside was removed through a link below";
}

// The page's files hold its words and its key: owner-only from their first byte, and its
// folders too; a file left readable by others is made owner-only at its next write.
TEST_F(FsPluginTest, FilesAndFoldersAreOwnerOnlyFromTheStart) {
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(call("mkdir", in_app_data("lumorel", {{"recursive", true}})).ok);
  ASSERT_TRUE(call("mkdir", in_app_data("lumorel/sub")).ok);
  std::ofstream(ours("wide")) << "x";
  fs::permissions(ours("wide"), fs::perms(0644));
  for (const char* name : {"lumorel/.key.tmp", "lumorel/store.json", "lumorel/wide"}) {
    const auto w = call("write_text_file", [&] {
      json a = in_app_data(name);
      a["data"] = "text";
      return a;
    }());
    ASSERT_TRUE(w.ok) << w.error;
  }
  ::umask(old_mask);
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(app_data_), 0700u) << "the data folder";
  EXPECT_EQ(mode(ours("")), 0700u);
  EXPECT_EQ(mode(ours("sub")), 0700u);
  for (const char* name : {".key.tmp", "store.json", "wide"}) EXPECT_EQ(mode(ours(name)), 0600u) << name;
}

// The page replaces its store by writing a copy and moving it into place. After a power
// cut the store is the old one or the new one, whole, only when the copy is on disk
// before the move and the folder's new entry is on disk before the move is answered.
TEST(FsPluginDurabilityTest, AReplaceIsSyncedBeforeAndAfterItsMove) {
  const testing::TraceFolder root;
  const auto trace = testing::trace_test("FsPluginDurabilityTest.DISABLED_TracedReplace",
                                         "openat,fsync,fdatasync,rename,renameat,renameat2", root.path());
  if (!trace) GTEST_SKIP() << "strace cannot run here";
  const std::string folder = (root.path() / "com.lumorel" / "lumorel").string();
  const auto& lines = *trace;
  const std::size_t move = testing::find_line(lines, {"rename", "store.json.tmp\"", "store.json\"", "= 0"});
  ASSERT_LT(move, lines.size()) << "the move was traced";
  std::size_t copy_synced = lines.size();
  for (std::size_t i = 0; i < move; ++i)
    if (lines[i].find("fsync(") != std::string::npos && lines[i].find("/store.json.tmp>") != std::string::npos) copy_synced = i;
  EXPECT_LT(copy_synced, move) << "the copy is synced before the move";
  EXPECT_LT(testing::find_line(lines, {"fsync(", "<" + folder + ">", "= 0"}, move + 1), lines.size())
      << "the folder is synced after the move";
}

// Run only by the test above, under strace.
TEST(FsPluginDurabilityTest, DISABLED_TracedReplace) {
  const fs::path root = testing::traced_folder();
  ASSERT_FALSE(root.empty());
  FsPlugin plugin(root / "com.lumorel");
  const auto authority = CommandAuthority::for_app();
  const auto run = [&](const std::string& command, const json& args) {
    const auto r = run_fs_command(plugin.judge(), authority.decide("plugin:fs|" + command).scopes, command, args);
    ASSERT_TRUE(r && r->ok) << command << ": " << (r ? r->error : "not run");
  };
  const json base{{"baseDir", kAppData}};
  run("mkdir", json{{"path", "lumorel"}, {"options", {{"baseDir", kAppData}, {"recursive", true}}}});
  run("write_text_file", json{{"path", "lumorel/store.json.tmp"}, {"data", "LM2:new"}, {"options", base}});
  run("rename", json{{"oldPath", "lumorel/store.json.tmp"}, {"newPath", "lumorel/store.json"},
                     {"options", {{"oldPathBaseDir", kAppData}, {"newPathBaseDir", kAppData}}}});
}

TEST(FsPluginNoDataDirTest, WithoutTheDataFolderEveryPathIsRefused) {
  FsPlugin plugin(std::nullopt);
  const auto authority = CommandAuthority::for_app();
  const auto d = authority.decide("plugin:fs|exists");
  const auto r = run_fs_command(plugin.judge(), d.scopes, "exists",
                                json{{"path", "lumorel/store.json"}, {"options", {{"baseDir", kAppData}}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, "forbidden path: lumorel/store.json");
}

}  // namespace
}  // namespace lumorel::shell
