// The command bridge in a real window and webview (needs an X display; skipped without
// one): what the page's calls get, events into the page, and a page of another origin.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "src/os/os.h"
#include "src/shell/app.h"
#include "src/shell/authority.h"
#include "src/shell/bridge.h"
#include "src/shell/event_plugin.h"
#include "src/shell/fs_plugin.h"
#include "src/shell/scheme_call.h"
#include "tests/unit/support/app_fixture.h"
#include "tests/unit/support/gtk_loop.h"

namespace lumorel::shell {
namespace {

using namespace std::chrono_literals;
using testing::evaluate;
using testing::page_loaded;
using testing::spin_for;
using testing::spin_until;

// Window "main" on the fixture page, with the application's own command authority.
Context bridge_context(std::string title = "Lumorel bridge test") {
  Context c = testing::fixture_context({testing::hidden_window("main", std::move(title))});
  c.authority = std::make_shared<const CommandAuthority>(CommandAuthority::for_app());
  return c;
}

// The page's call, as its text: "ok:<value as JSON>" or "err:<typeof>:<text>".
constexpr const char* kCallHelper = R"JS(
  const call = async (cmd, args) => {
    try { return 'ok:' + JSON.stringify(await window.__SHELL_IPC__.invoke(cmd, args)); }
    catch (e) { return 'err:' + typeof e + ':' + e; }
  };
)JS";

std::string page_call(WebKitWebView* view, const std::string& cmd, const std::string& args_js = "{}",
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const std::string body = std::string(kCallHelper) + "return await call(" + nlohmann::json(cmd).dump() + ", " +
                           args_js + ");";
  return evaluate(view, body.c_str(), limit);
}

// Posts the message (a script expression) to the message handler itself, past invoke,
// as a page could; gives "<ok>:<error>" of the reply, or "refused:<text>" when the
// handler refused the message on its own reply.
std::string raw_post(WebKitWebView* view, const std::string& message_js,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const std::string body =
      "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell_ipc;\n"
      "if (!h) return 'no channel';\n"
      "let r;\n"
      "try { r = await h.postMessage(" + message_js + "); } catch (e) { return 'refused:' + ((e && e.message) || e); }\n"
      "if (r && r.pending === true) return 'pending';\n"
      "return r.ok + ':' + r.error;";
  return evaluate(view, body.c_str(), limit);
}

class BridgeAppTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    app_data_ = data_home() / "com.lumorel";
  }
  std::filesystem::path app_data_;
};

TEST_F(BridgeAppTest, PageCallsAreDecidedAndAnswered) {
  int host_calls = 0;
  Builder builder(bridge_context());
  builder.invoke_handler([&](HostCall& call) -> std::optional<CommandResult> {
    ++host_calls;
    if (call.command == "get-data-dir") return CommandResult::success(call.window.label() + ":" + call.args.dump());
    if (call.command == "protect_machine_key") return CommandResult::failure("保护机器密钥失败：测试");
    return std::nullopt;
  });
  builder.plugin(std::make_unique<FsPlugin>(app_data_));
  builder.setup([&](App& app) -> std::optional<std::string> {
    WebKitWebView* view = app.window("main")->webview();
    EXPECT_TRUE(page_loaded(view));
    EXPECT_EQ(evaluate(view, "return typeof window.__SHELL_IPC__ + ':' + window.__SHELL_IPC__.metadata.currentWindow.label;"),
              "object:main");
    EXPECT_EQ(evaluate(view, "window.__SHELL_IPC__ = 1; return typeof window.__SHELL_IPC__;"), "object")
        << "the page cannot replace the global";

    struct Case {
      const char* cmd;
      const char* args;
      std::string answer;
    };
    const Case cases[] = {
        {"plugin:window|show", "{}", "err:string:Command plugin:window|show not allowed by ACL"},
        {"plugin:window|hide", "{}", "err:string:Command plugin:window|hide not allowed by ACL"},
        {"plugin:window|close", "{}", "err:string:Command plugin:window|close not allowed by ACL"},
        {"plugin:window|set_title", "{title: 'x'}", "err:string:Command plugin:window|set_title not allowed by ACL"},
        {"plugin:shell|execute", "{}", "err:string:Command plugin:shell|execute not allowed by ACL"},
        // Granted but not offered by any plug-in here.
        {"plugin:menu|new", "{}", "err:string:command plugin:menu|new not found"},
        // The window's content area in physical pixels; the base directories of the file calls.
        {"plugin:window|inner_size", "{label: 'none'}", "err:string:window not found"},
        {"plugin:path|resolve_directory", "{directory: 1}", "ok:" + nlohmann::json(app_data_.string()).dump()},
        {"plugin:path|resolve_directory", "{directory: 1, path: 'lumorel/./store.json'}",
         "ok:" + nlohmann::json((app_data_ / "lumorel" / "store.json").string()).dump()},
        {"plugin:path|resolve_directory", "{directory: 7}", "err:string:unknown base directory 7"},
        {"plugin:path|resolve_directory", "{}", "err:string:invalid argument `directory`"},
        // The file calls' limit on paths holds here too, before any work on the text.
        {"plugin:path|resolve_directory", "{directory: 1, path: 'a/'.repeat(4096)}",
         "err:string:path too long: 8192 bytes, at most 4095"},
        {"plugin:path|resolve_directory", "{directory: 1, path: 'a'.repeat(4095)}",
         "err:string:path too long: " + std::to_string(app_data_.string().size() + 1 + 4095) + " bytes, at most 4095"},
        // Byte arrays cross as Base64 text.
        {"get-data-dir", "{a: new Uint8Array([0, 255, 1])}", R"(ok:"main:{\"a\":\"AP8B\"}")"},
        {"get-data-dir", "{a: new Uint8Array([1]), b: new Uint8Array([1, 2]).buffer, c: new Uint8Array([9, 1, 2, 3]).subarray(1)}",
         R"(ok:"main:{\"a\":\"AQ==\",\"b\":\"AQI=\",\"c\":\"AQID\"}")"},
        // Past the size the page's encoder works in at once (8,192 groups of three bytes).
        {"get-data-dir", "{a: new Uint8Array(3 * 8192 + 1).fill(255)}",
         R"(ok:"main:{\"a\":\")" + std::string(4 * 8192, '/') + R"(/w==\"}")"},
        {"protect_machine_key", "{}", "err:string:保护机器密钥失败：测试"},
        {"Get-data-dir", "{}", "err:string:command Get-data-dir not found"},
        {"plugin:fs|write_text_file", "{path: '/etc/passwd', data: 'x'}", "err:string:forbidden path: /etc/passwd"},
        {"plugin:fs|mkdir", "{path: 'lumorel', options: {baseDir: 1, recursive: true}}", "ok:null"},
        {"plugin:fs|write_text_file", "{path: 'lumorel/store.json', data: '词库', options: {baseDir: 1}}", "ok:null"},
        {"plugin:fs|read_text_file", "{path: 'lumorel/store.json', options: {baseDir: 1}}", R"(ok:"词库")"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.cmd);
      EXPECT_EQ(page_call(view, c.cmd, c.args), c.answer);
    }
    EXPECT_EQ(evaluate(view, "const s = await window.__SHELL_IPC__.invoke('plugin:window|inner_size', {});"
                             "return s.width + 'x' + s.height;"),
              "640x480");
    // A post past invoke lacks the window's token, which only the injected script holds:
    // refused unread, whatever it holds, and the program goes on answering.
    const std::string refused = std::string("refused:") + kNotFromThePage;
    EXPECT_EQ(raw_post(view, "'not json'"), refused);
    EXPECT_EQ(raw_post(view, "{cmd: 'get-data-dir'}"), refused) << "only the JSON text";
    EXPECT_EQ(raw_post(view, "JSON.stringify({ id: 1, cmd: 'get-data-dir', args: {} })"), refused);
    EXPECT_EQ(raw_post(view, R"('{"cmd":"plugin:event|emit","args":{"event":"e","payload":' +
                                 '['.repeat(1000000) + ']'.repeat(1000000) + '}}')"),
              refused);
    auto* bridge = dynamic_cast<CommandBridge*>(app.plugin("ipc"));
    EXPECT_NE(bridge, nullptr);
    const std::string deep = R"({"cmd":"plugin:event|emit","args":{"event":"e","payload":)" +
                             std::string(1000000, '[') + std::string(1000000, ']') + "}}";
    for (const std::string message : {std::string("not json"), std::string(R"({"args":{}})"), deep}) {
      auto answer = std::make_shared<std::optional<nlohmann::json>>();
      bridge->handle(app, *app.window("main"), "lumorel://localhost/index.html", message,
                     Responder([answer](const nlohmann::json& reply) { *answer = reply; }));
      EXPECT_TRUE(spin_until([&] { return answer->has_value(); }));
      EXPECT_EQ(answer->value_or(nullptr), (nlohmann::json{{"ok", false}, {"error", "invalid command message"}}));
    }
    EXPECT_EQ(page_call(view, "plugin:event|emit", "{event: 'e', payload: [[1]]}"), "ok:null");
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
  EXPECT_EQ(host_calls, 5);
  std::ifstream in(app_data_ / "lumorel" / "store.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "词库");
}

TEST_F(BridgeAppTest, TheMaximizeToggleGoesBothWays) {
  Builder builder(bridge_context());
  builder.invoke_handler(nullptr);
  builder.setup([&](App& app) -> std::optional<std::string> {
    Window* w = app.window("main");
    EXPECT_TRUE(page_loaded(w->webview()));
    EXPECT_FALSE(w->is_maximized());
    EXPECT_EQ(page_call(w->webview(), "plugin:window|internal_toggle_maximize"), "ok:null");
    EXPECT_TRUE(spin_until([&] { return w->is_maximized(); }));
    EXPECT_EQ(page_call(w->webview(), "plugin:window|internal_toggle_maximize", "{label: 'main'}"), "ok:null");
    EXPECT_TRUE(spin_until([&] { return !w->is_maximized(); }));
    w->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
}

// A message over the size limit is refused with a clear error, from invoke in the page or
// posted to the handler past it, while a small text (a journal entry, a key) passes.
// Messages are never bulk: files cross as transfers.
TEST_F(BridgeAppTest, MessagesOverTheSizeLimitAreRefused) {
  Builder builder(bridge_context());
  builder.invoke_handler(nullptr);
  builder.plugin(std::make_unique<FsPlugin>(app_data_));
  std::filesystem::create_directories(app_data_ / "lumorel");
  builder.setup([&](App& app) -> std::optional<std::string> {
    Window& window = *app.window("main");
    WebKitWebView* view = window.webview();
    EXPECT_TRUE(page_loaded(view));
    const std::string limit = std::to_string(kMaxMessageBytes);
    const std::string too_large = "command message too large: at most " + limit + " bytes";
    EXPECT_EQ(page_call(view, "plugin:fs|write_text_file",
                        "{path: 'lumorel/big', data: 'x'.repeat(" + limit + "), options: {baseDir: 1}}", 50s),
              "err:string:" + too_large);
    EXPECT_EQ(raw_post(view, "'x'.repeat(" + limit + " + 1)", 50s), std::string("refused:") + kNotFromThePage);

    // As the bridge reads a message: the limit counts bytes of UTF-8, which a text of
    // fewer units than the limit may still exceed; a text of a message's answer size passes.
    auto* bridge = dynamic_cast<CommandBridge*>(app.plugin("ipc"));
    EXPECT_NE(bridge, nullptr);
    const auto handle = [&](const std::string& message) {
      auto answer = std::make_shared<std::optional<nlohmann::json>>();
      bridge->handle(app, window, "lumorel://localhost/index.html", message,
                     Responder([answer](const nlohmann::json& reply) { *answer = reply; }));
      EXPECT_TRUE(spin_until([&] { return answer->has_value(); }, 50s));
      return answer->value_or(nullptr);
    };
    const auto emit_of = [](const std::string& payload) {
      return nlohmann::json{{"cmd", "plugin:event|emit"}, {"args", {{"event", "e"}, {"payload", payload}}}}.dump();
    };
    std::string wide;
    while (wide.size() <= kMaxMessageBytes) wide += "词";
    EXPECT_EQ(handle(emit_of(wide)), (nlohmann::json{{"ok", false}, {"error", too_large}}));
    const nlohmann::json small{
        {"cmd", "plugin:fs|write_text_file"},
        {"args", {{"path", "lumorel/small"}, {"data", std::string(kMaxMessageAnswerBytes, 'y')}, {"options", {{"baseDir", 1}}}}}};
    EXPECT_EQ(handle(small.dump()), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    window.destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
  EXPECT_FALSE(std::filesystem::exists(app_data_ / "lumorel" / "big"));
  EXPECT_EQ(std::filesystem::file_size(app_data_ / "lumorel" / "small"), kMaxMessageAnswerBytes);
}

// The page's transfer: "ok:" and the answer (bytes as "bytes:<length>:<first 16 as hex>",
// a piece of a file as "piece:<file size>:<type of its stamp>:" and its bytes so), or
// "err:<typeof>:<text>".
constexpr const char* kTransferHelper = R"JS(
  const hex = (b) => Array.from(new Uint8Array(b).subarray(0, 16), (x) => x.toString(16).padStart(2, '0')).join('');
  const transfer = async (cmd, args, body) => {
    try {
      const v = await window.__SHELL_IPC__.transfer(cmd, args, body);
      if (v instanceof ArrayBuffer) return 'ok:bytes:' + v.byteLength + ':' + hex(v);
      if (v && v.bytes instanceof ArrayBuffer)
        return 'ok:piece:' + v.fileSize + ':' + typeof v.stamp + ':bytes:' + v.bytes.byteLength + ':' + hex(v.bytes);
      return 'ok:' + JSON.stringify(v);
    } catch (e) { return 'err:' + typeof e + ':' + e; }
  };
)JS";

std::string page_transfer(WebKitWebView* view, const std::string& cmd, const std::string& args_js,
                          const std::string& body_js = "null", std::chrono::milliseconds limit = std::chrono::seconds(50)) {
  const std::string body = std::string(kTransferHelper) + "return await transfer(" + nlohmann::json(cmd).dump() + ", " +
                           args_js + ", " + body_js + ");";
  return evaluate(view, body.c_str(), limit);
}

// A fetch of the transfer path made by page code past the bridge script: "<status>:<body>".
std::string raw_fetch(WebKitWebView* view, const std::string& init_js) {
  const std::string body = "try { const r = await fetch('/.shell/call', " + init_js +
                           "); return r.status + ':' + await r.text(); } catch (e) { return 'failed:' + e; }";
  return evaluate(view, body.c_str(), std::chrono::seconds(30));
}

// Files cross as transfers: bytes in the request's body and in the answer's stream, exactly
// as on disk. Transfers are decided like messages (the authority, the scopes, the path
// judge), and only the bridge script of the window's page, which holds its token, makes
// them: a fetch of the path by other page code is refused before its body is read.
TEST_F(BridgeAppTest, FilesCrossAsTransfersThatOnlyTheWindowsPageMakes) {
  int host_calls = 0;
  std::string host_body;
  Builder builder(bridge_context());
  builder.invoke_handler([&](HostCall& call) -> std::optional<CommandResult> {
    ++host_calls;
    if (call.command != "save-export") return std::nullopt;
    host_body = call.body ? *call.body : "(none)";
    return CommandResult::success(call.args);
  });
  builder.plugin(std::make_unique<FsPlugin>(app_data_));
  std::filesystem::create_directories(app_data_ / "lumorel");
  {
    std::ofstream latin1(app_data_ / "lumorel" / "latin1.txt", std::ios::binary);
    latin1 << "caf\xE9" << std::string(2, '\0');
  }
  builder.setup([&](App& app) -> std::optional<std::string> {
    WebKitWebView* view = app.window("main")->webview();
    EXPECT_TRUE(page_loaded(view));
    const std::string in = "{path: 'lumorel/t.bin', options: {baseDir: 1}}";
    struct Case {
      const char* what;
      const char* cmd;
      std::string args;
      std::string body;
      std::string answer;
    };
    const std::string limit = std::to_string(kMaxTransferBodyBytes);
    const Case cases[] = {
        {"bytes written", "plugin:fs|write_file", in, "new Uint8Array([0, 1, 2, 255])", "ok:null"},
        {"bytes read back", "plugin:fs|read_file", in, "null", "ok:bytes:4:000102ff"},
        {"a file's bytes as they are", "plugin:fs|read_file", "{path: 'lumorel/latin1.txt', options: {baseDir: 1}}",
         "null", "ok:bytes:6:636166e90000"},
        {"a piece of a file, with the file's size and stamp", "plugin:fs|read_file",
         "{path: 'lumorel/latin1.txt', options: {baseDir: 1, offset: 2, length: 3}}", "null", "ok:piece:6:string:bytes:3:66e900"},
        {"a view's own bytes only", "plugin:fs|write_file", in, "new Uint8Array([9, 8, 7, 6]).subarray(1, 3)", "ok:null"},
        {"read back", "plugin:fs|read_file", in, "new ArrayBuffer(0)", "ok:bytes:2:0807"},
        {"the largest body", "plugin:fs|write_file", in, "new Uint8Array(" + limit + ")", "ok:null"},
        {"the largest body read", "plugin:fs|read_file", in, "null", "ok:bytes:" + limit + ":00000000000000000000000000000000"},
        {"a body over the limit", "plugin:fs|write_file", in, "new Uint8Array(" + limit + " + 1)",
         "err:string:" + transfer_body_too_large()},
        {"not bytes", "plugin:fs|write_file", in, "'text'", "err:string:a transfer carries bytes: an ArrayBuffer or a typed array"},
        {"the scopes", "plugin:fs|read_file", "{path: '/etc/passwd'}", "null", "err:string:forbidden path: /etc/passwd"},
        {"the path judge", "plugin:fs|write_file", "{path: 'lumorel/../../x', options: {baseDir: 1}}", "new Uint8Array(1)",
         "err:string:forbidden path: " + (app_data_ / "lumorel/../../x").string()},
        {"the authority", "plugin:fs|copy_file", in, "null", "err:string:command plugin:fs|copy_file not found"},
        {"the authority refuses", "plugin:shell|execute", "{}", "null",
         "err:string:Command plugin:shell|execute not allowed by ACL"},
        {"a host command with bytes", "save-export", "{filename: 'x'}", "new Uint8Array([104, 105])", R"(ok:{"filename":"x"})"},
        {"unknown", "no-such-command", "{}", "null", "err:string:command no-such-command not found"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(page_transfer(view, c.cmd, c.args, c.body), c.answer);
    }
    EXPECT_EQ(host_body, "hi");

    // Page code past the bridge script has no token: refused, unread, whatever it sends.
    const std::string refused = std::string("403:") + nlohmann::json{{"ok", false}, {"error", kNotFromThePage}}.dump();
    const std::string call = "encodeURIComponent(JSON.stringify({cmd: 'plugin:fs|write_file', args: " + in + "}))";
    EXPECT_EQ(raw_fetch(view, "{method: 'POST', headers: {'X-Shell-Call': " + call +
                                  ", 'X-Shell-Length': '1'}, body: new Uint8Array(1)}"),
              refused);
    EXPECT_EQ(raw_fetch(view, "{method: 'POST', headers: {'X-Shell-Token': 'ab'.repeat(16), 'X-Shell-Call': " + call +
                                  ", 'X-Shell-Length': '1'}, body: new Uint8Array(1)}"),
              refused);
    EXPECT_EQ(raw_fetch(view, "{}"), refused) << "a plain GET";
    EXPECT_EQ(page_transfer(view, "plugin:fs|read_file", in), "ok:bytes:" + limit + ":00000000000000000000000000000000")
        << "the refused fetches wrote nothing";
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
  EXPECT_EQ(host_calls, 2) << "save-export and the unknown plain name; no refused fetch reached the host";
}

// A call the host answers only after the webview has let go of the script context its
// message came in (a read held open on a slow disk): the bridge holds nothing of that
// context, so the webview's release is its last, and the late answer still arrives.
TEST_F(BridgeAppTest, ALateAnswerOutlivesTheMessagesScriptContext) {
  Builder builder(bridge_context());
  builder.invoke_handler(nullptr);
  builder.plugin(std::make_unique<FsPlugin>(app_data_));
  const auto pipe = app_data_ / "lumorel" / "slow";
  std::filesystem::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  // Watches every message's script context from the outside.
  struct Seen {
    std::vector<GWeakRef*> contexts;
    ~Seen() {
      for (auto* r : contexts) {
        g_weak_ref_clear(r);
        delete r;
      }
    }
    bool all_gone() const {
      for (auto* r : contexts) {
        if (GObject* o = static_cast<GObject*>(g_weak_ref_get(r))) {
          g_object_unref(o);
          return false;
        }
      }
      return true;
    }
  } seen;
  // The class must exist before its signals can be looked up.
  gpointer manager_class = g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER);
  const guint signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  g_type_class_unref(manager_class);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint n, const GValue* values, gpointer data) -> gboolean {
        if (n < 2) return TRUE;
        auto* value = static_cast<JSCValue*>(g_value_get_object(&values[1]));
        auto* ref = new GWeakRef;
        g_weak_ref_init(ref, jsc_value_get_context(value));
        static_cast<Seen*>(data)->contexts.push_back(ref);
        return TRUE;
      },
      &seen, nullptr);

  builder.setup([&](App& app) -> std::optional<std::string> {
    WebKitWebView* view = app.window("main")->webview();
    EXPECT_TRUE(page_loaded(view));
    EXPECT_EQ(evaluate(view, R"JS(
      window.__held = 'pending';
      window.__SHELL_IPC__.invoke('plugin:fs|read_text_file', { path: 'lumorel/slow', options: { baseDir: 1 } })
        .then((text) => { window.__held = 'ok:' + text.length; }, (e) => { window.__held = 'err:' + e; });
      return 'started';
    )JS"),
              "started");
    EXPECT_FALSE(seen.contexts.empty());
    // Nothing else crosses the bridge meanwhile; the webview drops an idle context within seconds.
    EXPECT_TRUE(spin_until([&] { return seen.all_gone(); }, 40s)) << "the held call keeps the message's context alive";

    const int fd = ::open(pipe.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    const std::string answer(100 * 1024, 'z');
    EXPECT_EQ(::write(fd, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    ::close(fd);
    EXPECT_TRUE(spin_until([&] { return evaluate(view, "return window.__held;") != "pending"; }));
    EXPECT_EQ(evaluate(view, "return window.__held;"), "ok:102400");
    EXPECT_EQ(page_call(view, "plugin:event|emit", "{event: 'e', payload: 'x'.repeat(100000)}"), "ok:null");
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
  g_signal_remove_emission_hook(signal, hook);
}

TEST_F(BridgeAppTest, EventsReachTheListeningPageUntilItUnlistens) {
  Builder builder(bridge_context());
  builder.invoke_handler(nullptr);
  builder.setup([&](App& app) -> std::optional<std::string> {
    WebKitWebView* view = app.window("main")->webview();
    EXPECT_TRUE(page_loaded(view));
    const std::string id = evaluate(view, R"JS(
      const ipc = window.__SHELL_IPC__;
      window.__got = [];
      const cb = ipc.transformCallback((m) => window.__got.push(m));
      window.__eventId = await ipc.invoke('plugin:event|listen', { event: 'flush-before-close', handler: cb });
      return String(window.__eventId);
    )JS");
    EXPECT_EQ(id, "1");
    EXPECT_EQ(page_call(view, "plugin:event|listen", "{event: 'bad name', handler: 1}"), "err:string:invalid event name");

    EventPlugin::emit_from(app.handle(), "flush-before-close");
    EventPlugin::emit_from(app.handle(), "other-event", nlohmann::json{{"x", 1}});
    spin_until([&] { return evaluate(view, "return String(window.__got.length);") == "1"; });
    EXPECT_EQ(evaluate(view, "return JSON.stringify(window.__got);"),
              R"([{"event":"flush-before-close","id":1,"payload":null}])");

    EXPECT_EQ(evaluate(view, R"JS(
      await window.__SHELL_IPC__.invoke('plugin:event|unlisten', { event: 'flush-before-close', eventId: window.__eventId });
      return 'done';
    )JS"),
              "done");
    EventPlugin::emit_from(app.handle(), "flush-before-close");
    spin_for(300ms);
    EXPECT_EQ(evaluate(view, "return String(window.__got.length);"), "1");
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
}

// Should a page of another origin ever be shown (here: the navigation guard is taken off
// for the test), it gets no bridge global, and a call it makes by hand is refused.
// A child frame reaches the same message channel as the page, but not the top frame's
// script and its token: what it posts is refused and never runs, however it is formed.
TEST_F(BridgeAppTest, AChildFrameIsNotServed) {
  int host_calls = 0;
  Builder builder(bridge_context());
  builder.invoke_handler([&](HostCall&) -> std::optional<CommandResult> {
    ++host_calls;
    return CommandResult::success("ran");
  });
  builder.setup([&](App& app) -> std::optional<std::string> {
    WebKitWebView* view = app.window("main")->webview();
    EXPECT_TRUE(page_loaded(view));
    const std::string from_child = evaluate(view, R"JS(
      const frame = document.createElement('iframe');
      frame.src = 'about:blank';
      await new Promise((done) => { frame.onload = done; document.body.append(frame); });
      const child = frame.contentWindow;
      const h = child.webkit && child.webkit.messageHandlers && child.webkit.messageHandlers.shell_ipc;
      if (!h) return 'no channel';
      const seen = [];
      const message = JSON.stringify({ id: 1, cmd: 'save-export', args: { filename: 'x.html', bytes: [60] } });
      // As it stands, and with a guess at a token in front.
      for (const m of [message, '0'.repeat(32) + message, 'x' + message]) {
        try { seen.push('answered:' + JSON.stringify(await h.postMessage(m))); }
        catch (e) { seen.push('refused:' + ((e && e.message) || e)); }
      }
      return seen.join('|');
    )JS");
    const std::string refused = std::string("refused:") + kNotFromThePage;
    EXPECT_EQ(from_child, refused + "|" + refused + "|" + refused);
    // The page's own calls are untouched.
    EXPECT_EQ(page_call(view, "get-data-dir"), "ok:\"ran\"");
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
  EXPECT_EQ(host_calls, 1) << "only the page's own call ran";
}

// Calls that wait (reads held on a pipe) fill the window's room for calls in flight; past
// it a call fails at once with a clear error, and once the held calls are answered there
// is room again.
TEST_F(BridgeAppTest, CallsInFlightAreBounded) {
  Builder builder(bridge_context());
  builder.invoke_handler(nullptr);
  builder.plugin(std::make_unique<FsPlugin>(app_data_));
  const auto pipe = app_data_ / "lumorel" / "held";
  std::filesystem::create_directories(pipe.parent_path());
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::size_t extra = 20;
  builder.setup([&](App& app) -> std::optional<std::string> {
    WebKitWebView* view = app.window("main")->webview();
    EXPECT_TRUE(page_loaded(view));
    const std::string started = evaluate(view, ("window.__held = { ok: 0, refused: [] };"
                                                "for (let i = 0; i < " + std::to_string(kMaxCallsInFlight + extra) + "; i++)"
                                                "  window.__SHELL_IPC__.invoke('plugin:fs|read_text_file',"
                                                "      { path: 'lumorel/held', options: { baseDir: 1 } })"
                                                "    .then(() => { window.__held.ok++; }, (e) => { window.__held.refused.push(e); });"
                                                "return 'started';").c_str());
    EXPECT_EQ(started, "started");
    const auto refused_count = [&] { return evaluate(view, "return String(window.__held.refused.length);"); };
    EXPECT_TRUE(spin_until([&] { return refused_count() == std::to_string(extra); }, 60s)) << refused_count();
    EXPECT_EQ(evaluate(view, "return [...new Set(window.__held.refused)].join('|');"), too_many_calls());
    EXPECT_EQ(evaluate(view, "return String(window.__held.ok);"), "0") << "the held calls still wait";

    // Let them go: a writer releases the reads waiting to open the pipe, a plain file in
    // its place serves those not started yet, and the writer's close ends them all.
    const int writer = ::open(pipe.c_str(), O_RDWR);
    EXPECT_GE(writer, 0);
    const auto plain = pipe.parent_path() / "plain";
    std::ofstream(plain) << "x";
    std::filesystem::rename(plain, pipe);
    ::close(writer);
    EXPECT_TRUE(spin_until([&] { return evaluate(view, "return String(window.__held.ok);") ==
                                        std::to_string(kMaxCallsInFlight); }, 60s));
    EXPECT_EQ(refused_count(), std::to_string(extra));
    EXPECT_EQ(page_call(view, "plugin:fs|read_text_file", "{path: 'lumorel/held', options: {baseDir: 1}}"), "ok:\"x\"");
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
}

TEST_F(BridgeAppTest, APageOfAnotherOriginIsNotServed) {
  int host_calls = 0;
  Builder builder(bridge_context());
  builder.invoke_handler([&](HostCall&) -> std::optional<CommandResult> {
    ++host_calls;
    return CommandResult::success(true);
  });
  builder.setup([&](App& app) -> std::optional<std::string> {
    WebKitWebView* view = app.window("main")->webview();
    EXPECT_TRUE(page_loaded(view));
    const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    int removed = 0;
    while (gulong h = g_signal_handler_find(view, G_SIGNAL_MATCH_ID, signal, 0, nullptr, nullptr, nullptr)) {
      g_signal_handler_disconnect(view, h);
      ++removed;
    }
    EXPECT_EQ(removed, 1) << "the navigation guard was taken off";
    webkit_web_view_load_html(view, "<!doctype html><title>elsewhere</title><p>x</p>", "http://127.0.0.1:9/");
    EXPECT_TRUE(spin_until([&] { return std::string(webkit_web_view_get_uri(view)) == "http://127.0.0.1:9/"; }));
    EXPECT_TRUE(page_loaded(view));
    EXPECT_EQ(evaluate(view, "return typeof window.__SHELL_IPC__;"), "undefined");
    // Without the bridge's script there is no token: refused, never run.
    EXPECT_EQ(raw_post(view, "JSON.stringify({ id: 1, cmd: 'claim_single_instance', args: {} })"),
              std::string("refused:") + kNotFromThePage);
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
  EXPECT_EQ(host_calls, 0);
}

// A second start maps our hidden window from outside; it must then really stay shown.
TEST_F(BridgeAppTest, AWindowMappedFromOutsideStaysVisible) {
  const std::string title = "Lumorel hand-over " + std::to_string(::getpid());
  Builder builder(bridge_context(title));
  builder.setup([&](App& app) -> std::optional<std::string> {
    Window* w = app.window("main");
    EXPECT_FALSE(w->is_visible());
    EXPECT_TRUE(os::restore_window_by_title(title));
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(w->native_window()) && w->is_visible(); }));
    spin_for(300ms);
    EXPECT_TRUE(w->is_visible());
    EXPECT_TRUE(gtk_widget_get_mapped(w->native_window()));
    w->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
}

}  // namespace
}  // namespace lumorel::shell
