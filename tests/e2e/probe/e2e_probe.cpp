/*
 * Runs a script in the webview's page and saves its answer as a report file. The factory at the
 * end reads the environment and builds the plugin; once a webview exists, the plugin hooks its
 * signals, and a finished load starts the script asynchronously. The answer or the failure comes
 * back in on_result, which hands the text to write. The handlers share started_, which decides
 * whether a later load runs the script, and gone_, which remembers why the page ended so that a
 * bare engine error can be explained.
 */
#include "tests/e2e/probe/e2e_probe.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace lumorel::testing {
namespace {

// Runs in the page after load. The document's own headers are read back with a fetch
// of its address; the navigation attempts come last, as a permitted one ends the page.
constexpr const char* kProbeScript = R"JS(
const r = { href: location.href, title: document.title, secure: isSecureContext, charset: document.characterSet };
try { r.evalAllowed = (0, eval)('true') === true; } catch (e) { r.evalAllowed = false; }
window.__probeInline = false;
const s = document.createElement('script');
s.textContent = 'window.__probeInline = true;';
document.head.appendChild(s);
r.inlineScriptRan = window.__probeInline;
try {
  const res = await fetch(location.href, { cache: 'no-store' });
  r.status = res.status;
  r.contentType = res.headers.get('content-type');
  r.csp = res.headers.get('content-security-policy');
  const digest = await crypto.subtle.digest('SHA-256', await res.arrayBuffer());
  r.bodySha256 = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
} catch (e) { r.fetchError = String(e); }
try {
  const m = await fetch('/no-such-script.js');
  r.missingScript = { status: m.status, contentType: m.headers.get('content-type') };
} catch (e) { r.missingScript = { error: String(e) }; }
const outcome = async (promise) => {
  try { return { ok: true, value: await promise }; } catch (e) { return { ok: false, error: e, type: typeof e }; }
};
try {
  const core = await import('/src/shell/core.js');
  const fsm = await import('/src/shell/fs.js');
  const win = await import('/src/shell/window.js');
  const ev = await import('/src/shell/event.js');
  const { BaseDirectory } = await import('/src/shell/path.js');
  const baseDir = BaseDirectory.AppData;
  const b = { inHost: core.isInHost(), label: core.currentWindowLabel() };
  b.show = await outcome(win.getCurrentWindow().show());
  b.hide = await outcome(core.invoke('plugin:window|hide', {}));
  b.hostUnknown = await outcome(core.invoke('get-data-dir'));
  b.etcPasswd = await outcome(fsm.readTextFile('/etc/passwd'));
  b.climb = await outcome(fsm.writeTextFile('lumorel/../../e2e-outside.txt', 'x', { baseDir }));
  b.mkdir = await outcome(fsm.mkdir('lumorel', { baseDir, recursive: true }));
  const text = 'e2e 探针 ✓ ' + location.href;
  b.write = await outcome(fsm.writeTextFile('lumorel/e2e-probe.txt.tmp', text, { baseDir }));
  b.rename = await outcome(fsm.rename('lumorel/e2e-probe.txt.tmp', 'lumorel/e2e-probe.txt',
    { oldPathBaseDir: baseDir, newPathBaseDir: baseDir }));
  b.read = await outcome(fsm.readTextFile('lumorel/e2e-probe.txt', { baseDir }));
  b.readBackEqual = b.read.ok && b.read.value === text;
  b.existsAfterRename = await outcome(fsm.exists('lumorel/e2e-probe.txt.tmp', { baseDir }));
  let received = null;
  const stop = await ev.listen('e2e-probe', (m) => { received = m; });
  b.emit = await outcome(ev.emit('e2e-probe', { n: 1 }));
  for (let i = 0; i < 250 && !received; i++) await new Promise((done) => setTimeout(done, 20));
  b.event = received;
  await stop();
  r.bridge = b;
} catch (e) { r.bridge = { probeError: String(e) }; }
window.__probeMarker = 'kept';
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const stayed = () => window.__probeMarker === 'kept' && location.href === r.href;
const a = document.createElement('a');
a.href = 'http://127.0.0.1:39999/elsewhere';
document.body.appendChild(a);
setTimeout(() => a.click(), 0);
await pause(600);
r.stayedAfterLink = stayed();
setTimeout(() => { location.href = 'file:///etc/hostname'; }, 0);
await pause(600);
r.stayedAfterFileUrl = stayed();
return JSON.stringify(r);
)JS";

// GLib callbacks are plain functions, so the handlers are static and get the plugin back through
// the user data pointer. That pointer carries no ownership: the object must outlive the webview,
// its window and a script that has not answered yet.
class E2eProbe final : public shell::Plugin {
 public:
  E2eProbe(std::string path, std::string script, bool every_load)
      : path_(std::move(path)), script_(std::move(script)), every_load_(every_load) {}
  std::string_view name() const override { return "e2e-probe"; }

  void on_webview_created(shell::App&, shell::Window& window) override {
    g_signal_connect(window.webview(), "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(window.webview(), "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    // A window's own handlers of "destroy" run before it destroys its webview, so this is
    // noted before the engine drops a script that is still running in the page.
    g_signal_connect(window.native_window(), "destroy", G_CALLBACK(on_window_destroyed), this);
  }

 private:
  // Why the page went away, when it did: the engine then ends a script that has not
  // answered with an error that does not say so ("Unsupported result type").
  static void on_window_destroyed(GtkWidget*, gpointer self) {
    auto* probe = static_cast<E2eProbe*>(self);
    // Kept only if nothing was noted before: when the page's process crashed first, closing the
    // window does not replace that reason.
    if (probe->gone_.empty()) probe->gone_ = "the window was destroyed (the program closed)";
  }

  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* probe = static_cast<E2eProbe*>(self);
    // Unlike the window's destruction, this overwrites an earlier note. Reasons other than a crash
    // or the memory limit share the general wording.
    probe->gone_ = reason == WEBKIT_WEB_PROCESS_CRASHED                ? "the page's process crashed"
                   : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page's process passed its memory limit"
                                                                        : "the page's process was ended";
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* probe = static_cast<E2eProbe*>(self);
    // The signal also fires when a load starts, redirects and commits; only the finished one has a
    // page ready for the script.
    if (event != WEBKIT_LOAD_FINISHED || (probe->started_ && !probe->every_load_)) return;
    // Set before the call because the answer comes later: in single-run mode a second load that
    // finishes meanwhile must not start the script again.
    probe->started_ = true;
    // -1 marks the body as null-terminated. The nulls mean no arguments, the default script world,
    // no source address and no cancellation. The default world matters: the script shares its
    // globals with the page's inline scripts, which the __probeInline check relies on.
    webkit_web_view_call_async_javascript_function(view, probe->script_.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_result, self);
  }

  static void on_result(GObject* view, GAsyncResult* result, gpointer self) {
    auto* probe = static_cast<E2eProbe*>(self);
    GError* error = nullptr;
    // The value is owned here and released below; on failure it is null and error is set instead.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::string text;
    if (value) {
      // Converts as String() would, so an object becomes [object Object]. A script that reports
      // structure has to return JSON text itself, as the built-in one does.
      gchar* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
      g_object_unref(value);
    } else {
      const std::string said = error ? error->message : "unknown";
      // A failure is written as a report too, so a test waiting for the file still gets an answer.
      // The noted reason, if there is one, comes first and the engine's message follows in
      // brackets.
      text = nlohmann::json{{"probeError", probe->gone_.empty() ? said
                                               : probe->gone_ + " before the page script answered (the engine said: " + said + ")"}}
                 .dump();
      g_clear_error(&error);
    }
    probe->write(text);
  }

  // Writes beside the target and then renames, so that a reader waiting for path_ does not meet a
  // file still being written.
  void write(const std::string& text) const {
    const std::string tmp = path_ + ".tmp";
    {
      // The inner block closes and flushes the stream before the rename; otherwise text could
      // still sit in the buffer when the report appears under its final name.
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) return;
    }
    std::rename(tmp.c_str(), path_.c_str());
  }

  std::string path_;
  std::string script_;
  bool every_load_ = false;
  bool started_ = false;
  std::string gone_;
};

}  // namespace

std::unique_ptr<shell::Plugin> e2e_probe_from_environment() {
  const char* path = std::getenv(kE2eReportVariable);
  // Unset and empty count alike: no plugin is made, and the caller has to check for null.
  if (!path || !*path) return nullptr;
  std::string script = kProbeScript;
  if (const char* file = std::getenv(kE2eScriptVariable); file && *file) {
    std::ifstream in(file, std::ios::binary);
    // A named script that cannot be opened ends the program. Falling back to the built-in one
    // would produce a report the test did not ask for.
    if (!in) {
      std::fprintf(stderr, "[e2e] cannot read the page script %s\n", file);
      std::exit(2);
    }
    script.assign(std::istreambuf_iterator<char>(in), {});
  }
  const char* every = std::getenv(kE2eEveryLoadVariable);
  // Any non-empty value turns repeated runs on, even 0.
  return std::make_unique<E2eProbe>(path, std::move(script), every && *every);
}

}  // namespace lumorel::testing
