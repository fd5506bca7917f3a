// The bridge's pieces that need no window: reading a call, deciding it by the caller's
// origin, answering it exactly once on the main loop, and the event script.
#include "src/shell/ipc.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "src/shell/bridge.h"
#include "src/shell/event_plugin.h"
#include "src/shell/state.h"

namespace lumorel::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs what is already queued on the default main context, then returns. It doesn't wait for work
// that another thread has yet to post, so a test must join its threads first. The two-second limit
// ends the loop if sources keep firing.
void run_posted_work() {
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    // FALSE means don't block; the call returns false once nothing was dispatched, which ends the
    // loop.
    if (!g_main_context_iteration(nullptr, FALSE)) break;
  }
}

TEST(ParseCallTest, ReadsTheMessageAndRefusesOtherShapes) {
  auto call = parse_call(R"({"id":3,"cmd":"plugin:fs|exists","args":{"path":"lumorel"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 3);
  EXPECT_EQ(call->command, "plugin:fs|exists");
  EXPECT_EQ(call->args, (json{{"path", "lumorel"}}));

  // Arguments may be left out and then read as an empty object, so handlers needn't tell the two
  // apart.
  auto bare = parse_call(R"({"cmd":"get-data-dir"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());

  // The command must be present and a string, and arguments, when given, must be an object; arrays
  // and plain text are refused.
  for (const char* bad : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x","args":[1]})",
                          R"({"cmd":"x","args":"text"})"}) {
    EXPECT_FALSE(parse_call(bad)) << bad;
  }
}

// Copying or printing a value recurses, so a call nested deep enough would end the
// program on the first copy of its arguments; such a call is refused as it is read.
TEST(ParseCallTest, RefusesValuesNestedTooDeeply) {
  // Builds a well-formed call whose payload is the given number of arrays inside one another, so
  // that depth alone decides whether it is accepted.
  const auto emit_nested = [](std::size_t levels) {
    return R"({"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
  };
  // The payload's arrays sit inside the message and its args: the innermost one is at
  // depth levels + 1.
  const std::size_t deepest_accepted = kMaxMessageDepth - 1;
  auto call = parse_call(emit_nested(deepest_accepted));
  ASSERT_TRUE(call);
  const json copy = call->args;  // what the event plug-in does with a payload
  // Each level adds two brackets to the 24 characters around them, so three levels would print as
  // 30. A matching size shows that no level was lost in reading or copying.
  EXPECT_EQ(copy.dump().size(), 2 * deepest_accepted + std::string(R"({"event":"e","payload":})").size());

  // One level more puts the innermost array at kMaxMessageDepth + 1, just over the limit.
  EXPECT_FALSE(parse_call(emit_nested(deepest_accepted + 1)));
  EXPECT_FALSE(parse_call(emit_nested(200000)));
  EXPECT_FALSE(parse_call(R"({"cmd":"x","args":{"a":)" + std::string(200000, '{') + "}}"));  // and malformed
}

TEST(SplitPluginCommandTest, NamesThePluginAndItsCommand) {
  EXPECT_EQ(split_plugin_command("plugin:fs|read_text_file"), (std::pair<std::string, std::string>{"fs", "read_text_file"}));
  // In turn: no prefix, no bar, an empty plug-in name, an empty command name, and a plain command
  // that belongs to no plug-in.
  for (const char* bad : {"fs|read", "plugin:fs", "plugin:|x", "plugin:fs|", "get-data-dir"}) {
    EXPECT_FALSE(split_plugin_command(bad)) << bad;
  }
}

// Only our own pages are local callers; every other origin is refused everything,
// the host's own commands included.
TEST(DecideCallTest, OnlyPagesOfOurOwnOriginAreServed) {
  const auto authority = CommandAuthority::for_app();
  struct Case {
    const char* uri;
    const char* command;
    CommandDecision::Kind kind;
  };
  using K = CommandDecision::Kind;
  // Scheme and host are compared without regard to case, but the host must match in full and an
  // added port makes another origin. The third case has the right origin and is still refused,
  // since showing a window isn't among the granted commands.
  const Case cases[] = {
      {"lumorel://localhost/index.html", "plugin:fs|read_text_file", K::allowed},
      {"lumorel://localhost/index.html", "claim_single_instance", K::host},
      {"lumorel://localhost/index.html", "plugin:window|show", K::refused},
      {"LUMOREL://LOCALHOST/", "plugin:event|listen", K::allowed},
      {"http://127.0.0.1:8080/", "plugin:fs|read_text_file", K::refused},
      {"http://127.0.0.1:8080/", "claim_single_instance", K::refused},
      {"https://lumorel.localhost/", "get-data-dir", K::refused},
      {"lumorel://localhost.evil.test/", "get-data-dir", K::refused},
      {"lumorel://localhost:99/", "plugin:event|listen", K::refused},
      {"file:///etc/hostname", "protect_machine_key", K::refused},
      {"about:blank", "plugin:event|listen", K::refused},
      {"", "get-data-dir", K::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " " + c.command);
    const auto d = decide_call(authority, c.uri, "main", c.command);
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind == K::refused) {
      // The refusal names the full command as the page sent it, prefix included.
      EXPECT_EQ(d.error, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
  EXPECT_EQ(decide_call(authority, "lumorel://localhost/", "other", "plugin:event|listen").kind, K::refused)
      << "the grants name window main only";
}

// Copies of a responder share one answer, whichever thread gives it. The worker resolves through
// its copy, so the later rejection through the original is ignored.
TEST(ResponderTest, TheFirstAnswerCountsAndArrivesOnTheMainLoop) {
  std::vector<json> replies;
  {
    Responder r([&](const json& reply) { replies.push_back(reply); });
    Responder copy = r;
    std::thread worker([copy] { copy.resolve(json{{"n", 1}}); });
    // Joining first ensures the answer has been given, so an empty list below means it is waiting
    // in the queue and not merely late.
    worker.join();
    EXPECT_TRUE(replies.empty()) << "not inside the call: on the main loop";
    r.reject("too late");
    run_posted_work();
  }
  // Both responders are gone by now. A second run would deliver any extra failure queued by their
  // destruction, and the count of one rules that out.
  run_posted_work();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (json{{"ok", true}, {"value", {{"n", 1}}}}));
}

TEST(ResponderTest, AnErrorCarriesItsTextAndADroppedCallStillFails) {
  std::vector<json> replies;
  // The temporary is destroyed at the end of this statement, already answered, so it adds no
  // dropped-call error. That leaves two replies in all, in the order they were queued.
  Responder([&](const json& reply) { replies.push_back(reply); }).reject("forbidden path: /etc/passwd");
  { Responder dropped([&](const json& reply) { replies.push_back(reply); }); }
  run_posted_work();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], (json{{"ok", false}, {"error", "forbidden path: /etc/passwd"}}));
  EXPECT_EQ(replies[1], (json{{"ok", false}, {"error", std::string(kDroppedCallError)}}));
}

TEST(UnknownCommandTest, NamesTheCommand) {
  EXPECT_EQ(unknown_command("get-data-dir"), "command get-data-dir not found");
}

TEST(EventScriptTest, EventNamesAndTheDispatchScript) {
  for (const char* ok : {"flush-before-close", "a:b/c_d", "X1"}) EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a\"b", "a'b", "a)b", "é"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;

  // The payload holds the real characters U+2028 and U+8BCD, while the raw string expected below
  // holds their six-character escapes, so the script stays plain ASCII. The first argument, 7,
  // goes to dispatch itself and 3 becomes the event's id.
  const auto script = dispatch_script(7, "flush-before-close", 3, json{{"t", "</script>\u2028词"}});
  EXPECT_EQ(script,
            "window.__SHELL_IPC__ && window.__SHELL_IPC__.dispatch(7, "
            R"({"event":"flush-before-close","id":3,"payload":{"t":"</script>\u2028\u8bcd"}});)");
  // An absent payload is still sent, as an explicit null.
  EXPECT_EQ(dispatch_script(1, "e", 2, nullptr),
            R"(window.__SHELL_IPC__ && window.__SHELL_IPC__.dispatch(1, {"event":"e","id":2,"payload":null});)");
}

TEST(BridgeScriptTest, CarriesTheWindowLabelAndTokenAsLiterals) {
  // The quote inside the label must come out escaped, or it would end the script's string early.
  // Only fragments are searched for, so the rest of the script can change freely.
  const auto script = bridge_script("ma\"in", "0123abcd");
  EXPECT_NE(script.find(R"(label: "ma\"in")"), std::string::npos);
  EXPECT_NE(script.find(R"(handlers["shell_ipc"])"), std::string::npos);
  EXPECT_NE(script.find(R"(const TOKEN = "0123abcd";)"), std::string::npos);
}

TEST(ManagedStateTest, OneValuePerType) {
  struct Flag {
    bool on = false;
  };
  // Values are keyed by type alone. For a type not yet managed, try_get gives null where get
  // throws, and managing a second value of the same type throws instead of replacing the first.
  ManagedState state;
  EXPECT_EQ(state.try_get<Flag>(), nullptr);
  state.manage(std::make_shared<Flag>());
  EXPECT_FALSE(state.get<Flag>().on);
  EXPECT_THROW(state.manage(std::make_shared<Flag>()), std::logic_error);
  EXPECT_THROW(state.get<int>(), std::logic_error);
}

}  // namespace
}  // namespace lumorel::shell
