// The command bridge between the page and the host.
//
// Page side: a script injected at document start into pages of our own origin only
// (top frame), defining the internal global `window.__SHELL_IPC__`. It holds the window's
// token, a random text the host makes for each window and puts before every message; a
// message without it (a child frame reaches the same channel) is refused unread.
//   invoke(cmd, args)                -> promise of the answer's value (rejects with the error text)
//   transformCallback(fn, once)      -> a callback id for dispatch
//   unregisterCallback(id)
//   dispatch(id, {event, id, payload}) the host's way in: calls the callback `id`
//   metadata.currentWindow.label     the window the page runs in
// Byte arrays (typed arrays, ArrayBuffers) in `args` travel as Base64 text.
//
// Calls that carry bytes (files, exports) go as transfers instead: `transfer(cmd, args,
// body)` posts them to our own scheme (scheme_call.h) and resolves with the answer's value
// or, for a command that answers bytes, an ArrayBuffer.
//
// Host side: each call posted to the script message handler is decided by the command
// authority for the page's window and address. Framework commands go to the plug-in they
// name; plain names go to the host's command handler; a page of another origin is refused
// everything. Command arguments are never logged: they may hold keys.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "src/shell/app.h"
#include "src/shell/ipc.h"

namespace lumorel::shell {

// Name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kMessageHandlerName = "shell_ipc";

// How a message that did not come from the window's top-frame script is refused (on its
// own reply: the page's calls are not disturbed).
inline constexpr const char* kNotFromThePage = "the message did not come from the window's page";

// How many calls of one window may wait for their answer at a time: far more than the
// page ever has (its store writes go one call after another), few enough that queued
// file work never holds up the host for long.
inline constexpr std::size_t kMaxCallsInFlight = 256;

// "too many calls in flight: at most 256 at a time".
std::string too_many_calls();

// The page-side script for a window; every message it posts begins with `token`.
std::string bridge_script(std::string_view window_label, std::string_view token);

// The plug-in that carries the bridge: it puts the script (for our own origin only) and
// the script message handler into every webview, and decides and routes each call.
class CommandBridge final : public Plugin {
 public:
  explicit CommandBridge(HostCommandHandler handler);

  std::string_view name() const override { return "ipc"; }
  void on_app_created(App& app) override;
  void on_webview_created(App& app, Window& window) override;

  // One call from the page shown in `window` at `sender_uri`; answered through `responder`.
  void handle(App& app, Window& window, std::string_view sender_uri, std::string_view message,
              const Responder& responder);

  // A parsed call, decided and handed to its plug-in or the host's handler. `body` is a
  // transfer's body, null for a script message.
  void dispatch(App& app, Window& window, std::string_view sender_uri, ParsedCall call,
                std::shared_ptr<const std::string> body, const Responder& responder);

  // One transfer request of the page's scheme (scheme_call.h). Main thread.
  void on_transfer(WebKitURISchemeRequest* request);

  // The application, once created.
  App* app() const { return app_; }

 private:
  struct TransfersInFlight {
    std::atomic<std::size_t> count{0};
  };

  HostCommandHandler handler_;
  App* app_ = nullptr;
  std::shared_ptr<const CommandAuthority> authority_;
  // By window label: the window's token and its transfers waiting for an answer. Main thread.
  std::map<std::string, std::string, std::less<>> tokens_;
  std::map<std::string, std::shared_ptr<TransfersInFlight>, std::less<>> transfers_;
};

}  // namespace lumorel::shell
