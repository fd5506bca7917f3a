#include "src/shell/bridge.h"

#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "src/shell/origin.h"
#include "src/shell/scheme_call.h"

namespace lumorel::shell {
namespace {

// The page side. It captures the message channel at document start, so later page code
// that shadows window.webkit does not change where calls go, and the global is frozen.
constexpr std::string_view kScriptHead = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__SHELL_IPC__')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[)JS";

constexpr std::string_view kScriptChannel = R"JS(];
  if (!channel) return;
  // The window's token, held only here: a message without it (from a child frame, which
  // gets the channel but never this script) is refused.
  const TOKEN = )JS";

constexpr std::string_view kScriptLimit = R"JS(;
  const MAX_MESSAGE_BYTES = )JS";

constexpr std::string_view kScriptLimitText = R"JS(;
  const TOO_LARGE = )JS";

constexpr std::string_view kScriptTransfer = R"JS(;
  const TRANSFER_PATH = )JS";

constexpr std::string_view kScriptBodyLimit = R"JS(;
  const MAX_BODY_BYTES = )JS";

constexpr std::string_view kScriptBodyLimitText = R"JS(;
  const BODY_TOO_LARGE = )JS";


constexpr std::string_view kScriptBody = R"JS(;
  const postMessage = channel.postMessage.bind(channel);
  const post = (message) => postMessage(TOKEN + message);
  // Byte arrays cross as standard Base64. The engine's own encoder when it has one;
  // otherwise btoa over pieces whose length is a multiple of three (so their Base64 texts
  // join without padding inside), each piece one fromCharCode call.
  // Both are taken at document start, like the channel.
  const PIECE = 3 * 8192;
  const nativeBase64 = typeof Uint8Array.prototype.toBase64 === 'function' ? Uint8Array.prototype.toBase64 : null;
  const btoaOf = window.btoa.bind(window);
  const fromCharCode = String.fromCharCode;
  const toBase64 = (bytes) => {
    if (nativeBase64) return nativeBase64.call(bytes);
    const texts = [];
    for (let i = 0; i < bytes.length; i += PIECE) {
      texts.push(btoaOf(fromCharCode.apply(null, bytes.subarray(i, i + PIECE))));
    }
    return texts.join('');
  };
  const encode = (key, value) => {
    if (value instanceof ArrayBuffer) return toBase64(new Uint8Array(value));
    if (ArrayBuffer.isView(value)) return toBase64(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    return value;
  };
  const asText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  // Transfers: calls whose bytes go as the body of a request to our own scheme, and whose
  // answer may be bytes (an ArrayBuffer). Taken at document start, like the channel.
  const fetchOf = window.fetch.bind(window);
  const encodeCall = window.encodeURIComponent;
  const bytesOf = (body) => {
    if (body === undefined || body === null) return new Uint8Array(0);
    if (body instanceof ArrayBuffer) return new Uint8Array(body);
    if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
    return null;
  };
  const transfer = async (cmd, args, body) => {
    const bytes = bytesOf(body);
    if (!bytes) throw 'a transfer carries bytes: an ArrayBuffer or a typed array';
    if (bytes.byteLength > MAX_BODY_BYTES) throw BODY_TOO_LARGE;
    let call;
    try {
      call = encodeCall(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }));
    } catch (e) {
      throw asText(e);
    }
    let res;
    try {
      res = await fetchOf(TRANSFER_PATH, {
        method: 'POST',
        body: bytes,
        cache: 'no-store',
        redirect: 'error',
        headers: { 'X-Shell-Token': TOKEN, 'X-Shell-Call': call, 'X-Shell-Length': String(bytes.byteLength) },
      });
    } catch (e) {
      throw 'the transfer failed: ' + asText(e);
    }
    const type = res.headers.get('content-type') || '';
    if (type.startsWith('application/octet-stream')) {
      const size = Number(res.headers.get('x-shell-size'));
      let got;
      try {
        got = await res.arrayBuffer();
      } catch (e) {
        throw 'the answer of the transfer was cut off: ' + asText(e);
      }
      if (got.byteLength !== size) throw 'the answer of the transfer was cut off';
      // A piece of a file comes with the whole file's size and stamp.
      const stamp = res.headers.get('x-shell-stamp');
      if (stamp !== null) return { bytes: got, fileSize: Number(res.headers.get('x-shell-file-size')), stamp };
      return got;
    }
    let reply;
    try {
      reply = await res.json();
    } catch (e) {
      reply = undefined;
    }
    if (reply && reply.ok === true) return reply.value;
    throw reply && typeof reply.error === 'string' ? reply.error : 'invalid answer from the host';
  };
  let nextCall = 1;
  let nextCallback = 1;
  const callbacks = new Map();
  // Calls waiting for their answer, by id. The host takes each message at once and
  // answers later through settle(), so no answer depends on the message's own channel.
  const pending = new Map();
  const invoke = (cmd, args) => {
    const id = nextCall++;
    let message;
    try {
      message = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }, encode);
    } catch (e) {
      return Promise.reject(asText(e));
    }
    // Every text unit is at least one byte: longer is surely over the host's limit.
    if (message.length > MAX_MESSAGE_BYTES) return Promise.reject(TOO_LARGE);
    return new Promise((resolve, reject) => {
      pending.set(id, (reply) => {
        if (reply && reply.ok === true) resolve(reply.value);
        else reject(reply && typeof reply.error === 'string' ? reply.error : 'invalid answer from the host');
      });
      post(message).then(
        (taken) => {
          if (taken && taken.pending === true) return;
          const settle = pending.get(id);
          if (settle && pending.delete(id)) settle(taken);
        },
        (e) => {
          if (pending.delete(id)) reject(asText(e));
        },
      );
    });
  };
  const settle = (id, reply) => {
    const done = pending.get(id);
    if (!done) return;
    pending.delete(id);
    done(reply);
  };
  // A large answer arrives as its JSON text, an argument of the call that settles it.
  const settleText = (id, text) => {
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      reply = undefined;
    }
    settle(id, reply);
  };
  const transformCallback = (fn, once) => {
    if (typeof fn !== 'function') throw new TypeError('the callback must be a function');
    const id = nextCallback++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  };
  const unregisterCallback = (id) => {
    callbacks.delete(id);
  };
  const dispatch = (id, message) => {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(message);
    } catch (e) {
      console.error('[shell] event callback failed:', e);
    }
  };
  const api = Object.freeze({
    invoke,
    transfer,
    settle,
    settleText,
    transformCallback,
    unregisterCallback,
    dispatch,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label: )JS";

constexpr std::string_view kScriptTail = R"JS( }) }),
  });
  Object.defineProperty(window, '__SHELL_IPC__', { value: api, enumerable: false, configurable: false, writable: false });
})();
)JS";

std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Each window's messages begin with a token of its own: 32 hexadecimal digits of fresh
// random bytes, known to the host and to the script injected into the window's top frame.
constexpr std::size_t kTokenLength = 32;

std::string new_token() {
  unsigned char bytes[kTokenLength / 2] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) throw std::runtime_error("no random bytes for the bridge token");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// Compared in time that does not depend on where the texts differ.
bool carries_token(std::string_view message, std::string_view token) {
  if (message.size() < token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(message[i] ^ token[i]);
  return diff == 0;
}

// The calls of one window that wait for their answer. Past the bound, a call is refused
// at once: a page cannot queue work without end.
struct CallsInFlight {
  std::atomic<std::size_t> count{0};
};

// What a webview's message handler needs: the bridge and the window's label (the window
// object itself may be gone by the time a message arrives).
struct BridgeBinding {
  CommandBridge* bridge;
  std::string label;
  std::string token;
  std::shared_ptr<CallsInFlight> in_flight = std::make_shared<CallsInFlight>();

  static void destroy(gpointer data, GClosure*) { delete static_cast<BridgeBinding*>(data); }
};

// A call is taken at once: its message's own reply carries only {pending: true}, made in
// the message's script context while the webview still holds it. The answer follows
// later, on the main loop, as a call of the page's settle(id, answer). Nothing of the
// webview's script engine is held across that wait: holding a message's context or a
// context of our own past the moment the webview drops its own ends in a crash in the
// engine's collector. Gives false when the message could not be taken: the page was told
// the call failed, so the call must not run.
bool take_message(WebKitScriptMessageReply* reply, JSCValue* message) {
  JSCValue* taken = jsc_value_new_from_json(jsc_value_get_context(message), R"({"pending":true})");
  if (!taken) {
    webkit_script_message_reply_return_error_message(reply, "invalid answer from the host");
    return false;
  }
  webkit_script_message_reply_return_value(reply, taken);
  g_object_unref(taken);
  return true;
}

// The call id the page's invoke puts first in every message ({"id":N,...}); 0 without one.
std::uint64_t leading_call_id(std::string_view message) {
  constexpr std::string_view kHead = "{\"id\":";
  if (message.substr(0, kHead.size()) != kHead) return 0;
  std::uint64_t id = 0;
  for (std::size_t i = kHead.size(); i < message.size() && i < kHead.size() + 16; ++i) {
    const char c = message[i];
    if (c < '0' || c > '9') return id;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return 0;
}

// Each document a view shows gets the next number when it commits. Call ids start again
// with every page, so an answer is only for the document that was there when its call came.
constexpr const char* kDocumentKey = "lumorel-bridge-document";

std::size_t document_of(WebKitWebView* view) {
  return view ? GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(view), kDocumentKey)) : 0;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) g_object_set_data(G_OBJECT(view), kDocumentKey, GSIZE_TO_POINTER(document_of(view) + 1));
}

// Answers of at least this many bytes of JSON reach the page as an argument of the call
// that settles them, which crosses as data, and the page parses them as JSON only: inside
// a script it parses them as source, which held its thread about five times as long
// while a large file was read in pieces.
constexpr std::size_t kArgumentAnswerBytes = 64 * 1024;

// Delivers one answer into the page that made the call, if that page is still shown.
// It counts as in flight until it has been delivered (or dropped).
struct LateAnswer {
  GWeakRef view;
  std::uint64_t id;
  std::size_t document;
  std::shared_ptr<CallsInFlight> in_flight;
  std::size_t place;  // how many calls of the window were in flight with this one

  LateAnswer(WebKitWebView* v, std::uint64_t call_id, std::shared_ptr<CallsInFlight> calls)
      : id(call_id), document(document_of(v)), in_flight(std::move(calls)), place(in_flight->count.fetch_add(1) + 1) {
    g_weak_ref_init(&view, v);
  }
  LateAnswer(const LateAnswer&) = delete;
  LateAnswer& operator=(const LateAnswer&) = delete;
  ~LateAnswer() {
    in_flight->count.fetch_sub(1);
    g_weak_ref_clear(&view);
  }

  void deliver(const nlohmann::json& answer) {
    if (id == 0) return;
    auto* alive = static_cast<WebKitWebView*>(g_weak_ref_get(&view));
    if (!alive) return;
    const char* uri = webkit_web_view_get_uri(alive);
    if (uri && is_own_origin(uri) && document_of(alive) == document) {
      // Invalid UTF-8 is replaced, so the text is always valid UTF-8, as a GVariant string must be.
      const std::string json = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (json.size() < kArgumentAnswerBytes) {
        std::string script = "window.__SHELL_IPC__&&window.__SHELL_IPC__.settle(";
        script += std::to_string(id);
        script += ',';
        script += json;
        script += ')';
        webkit_web_view_evaluate_javascript(alive, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      } else {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
        g_variant_builder_add(&args, "{sv}", "answer", g_variant_new_string(json.c_str()));
        webkit_web_view_call_async_javascript_function(
            alive, "window.__SHELL_IPC__&&window.__SHELL_IPC__.settleText(id,answer)", -1, g_variant_builder_end(&args),
            nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    }
    g_object_unref(alive);
  }
};

// The message's length in text units, read without copying it; UTF-8 takes at least
// one byte for each.
bool surely_too_large(JSCValue* value) {
  JSCValue* length = jsc_value_object_get_property(value, "length");
  if (!length) return false;
  const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  g_object_unref(length);
  return units > static_cast<double>(kMaxMessageBytes + kTokenLength);
}

std::string message_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  gchar* s = jsc_value_to_string(value);
  std::string text = s ? s : "";
  g_free(s);
  return text;
}

// The first characters of a message, enough for its token and call id, without copying the rest.
std::string message_head(JSCValue* value) {
  JSCValue* head = jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                                  static_cast<int>(kTokenLength) + 32, G_TYPE_NONE);
  if (!head) return {};
  std::string text = message_text(head);
  g_object_unref(head);
  return text;
}

// The "script-message-with-reply-received" handler (in 4.1 it gets a JSCValue).
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // A C callback of the webview: nothing may unwind out of it.
  try {
    auto* binding = static_cast<BridgeBinding*>(data);
    App* app = binding->bridge->app();
    Window* window = app ? app->window(binding->label) : nullptr;
    WebKitWebView* view = window ? window->webview() : nullptr;
    // Refused before the text is copied out of the script engine.
    const bool too_large = jsc_value_is_string(value) && surely_too_large(value);
    const std::string text = too_large ? message_head(value) : message_text(value);
    // Every frame of the page can reach the channel; only the top frame's script has the
    // token. Anything else is refused on its own reply, and never answered into the page.
    if (!carries_token(text, binding->token)) {
      webkit_script_message_reply_return_error_message(reply, kNotFromThePage);
      return TRUE;
    }
    if (!take_message(reply, value)) return TRUE;
    const std::string_view call = std::string_view(text).substr(kTokenLength);
    auto late = std::make_shared<LateAnswer>(view, leading_call_id(call), binding->in_flight);
    Responder responder([late](const nlohmann::json& answer) { late->deliver(answer); });
    if (!view) {
      responder.reject("the calling window is gone");
      return TRUE;
    }
    if (too_large) {
      responder.reject(message_too_large());
      return TRUE;
    }
    if (late->place > kMaxCallsInFlight) {
      responder.reject(too_many_calls());
      return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(view);
    binding->bridge->handle(*app, *window, uri ? uri : "", call, responder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] a page call could not be handled: %s\n", e.what());
  }
  return TRUE;
}

}  // namespace

std::string too_many_calls() {
  return "too many calls in flight: at most " + std::to_string(kMaxCallsInFlight) + " at a time";
}

std::string bridge_script(std::string_view window_label, std::string_view token) {
  std::string s;
  s.append(kScriptHead).append(js_string(kMessageHandlerName)).append(kScriptChannel);
  s.append(js_string(token)).append(kScriptLimit);
  s.append(std::to_string(kMaxMessageBytes)).append(kScriptLimitText).append(js_string(message_too_large()));
  s.append(kScriptTransfer).append(js_string(kTransferPath));
  s.append(kScriptBodyLimit).append(std::to_string(kMaxTransferBodyBytes));
  s.append(kScriptBodyLimitText).append(js_string(transfer_body_too_large()));
  s.append(kScriptBody);
  s.append(js_string(window_label)).append(kScriptTail);
  return s;
}

CommandBridge::CommandBridge(HostCommandHandler handler) : handler_(std::move(handler)) {}

void CommandBridge::on_app_created(App& app) {
  app_ = &app;
  authority_ = app.context().authority;
  // Without an authority of the application's, nothing of the framework is granted.
  if (!authority_) authority_ = std::make_shared<const CommandAuthority>(manifest::PermissionCatalogue{},
                                                                          manifest::GrantedSet{});
  app.set_transfer_handler([this](WebKitURISchemeRequest* request) {
    // A C callback of the webview: nothing may unwind out of it.
    try {
      on_transfer(request);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] a transfer could not be handled: %s\n", e.what());
    }
  });
}

void CommandBridge::on_webview_created(App&, Window& window) {
  WebKitUserContentManager* manager = window.user_content_manager();
  if (!manager) return;
  if (WebKitWebView* view = window.webview()) g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  auto* binding = new BridgeBinding{this, window.label(), new_token()};
  tokens_[window.label()] = binding->token;
  transfers_[window.label()] = std::make_shared<TransfersInFlight>();
  const std::string source = bridge_script(window.label(), binding->token);
  const std::string own_pages = page_origin() + "/*";
  const gchar* const allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  const std::string name(kMessageHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + name;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), binding, BridgeBinding::destroy,
                        GConnectFlags(0));
}

void CommandBridge::handle(App& app, Window& window, std::string_view sender_uri, std::string_view message,
                           const Responder& responder) {
  if (message.size() > kMaxMessageBytes) {
    responder.reject(message_too_large());
    return;
  }
  auto call = parse_call(message);
  if (!call) {
    responder.reject("invalid command message");
    return;
  }
  dispatch(app, window, sender_uri, std::move(*call), nullptr, responder);
}

void CommandBridge::dispatch(App& app, Window& window, std::string_view sender_uri, ParsedCall parsed,
                             std::shared_ptr<const std::string> body, const Responder& responder) {
  const auto decision = decide_call(*authority_, sender_uri, window.label(), parsed.command);
  try {
    switch (decision.kind) {
      case CommandDecision::Kind::refused:
        responder.reject(decision.error);
        return;
      case CommandDecision::Kind::host: {
        std::optional<CommandResult> result;
        if (handler_) {
          HostCall host{app, window, parsed.command, parsed.args, responder, false, body};
          result = handler_(host);
          if (host.answered_later) return;
        }
        if (result) responder.answer(std::move(*result));
        else responder.reject(unknown_command(parsed.command));
        return;
      }
      case CommandDecision::Kind::allowed: {
        const auto parts = split_plugin_command(parsed.command);
        Plugin* plugin = parts ? app.plugin(parts->first) : nullptr;
        if (plugin == this) plugin = nullptr;
        if (plugin) {
          PluginCall pc{app, window, parts->second, std::move(parsed.args), decision.scopes, responder, body};
          if (plugin->on_command(pc)) return;
        }
        responder.reject(unknown_command(parsed.command));
        return;
      }
    }
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("the command failed");
  }
}

}  // namespace lumorel::shell

namespace lumorel::shell {

void CommandBridge::on_transfer(WebKitURISchemeRequest* raw) {
  auto request = std::make_shared<TransferRequest>(raw);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(raw);
  Window* window = app_ ? app_->window_of(view) : nullptr;
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  // Only the top frame's bridge script of a page of ours, shown in one of our windows,
  // holds the window's token; everything else is refused before its body is read.
  const auto token = window ? tokens_.find(window->label()) : tokens_.end();
  if (!window || !uri || !is_own_origin(uri) || token == tokens_.end() ||
      !carries_token(request->header(kTokenHeader), token->second) ||
      request->header(kTokenHeader).size() != token->second.size()) {
    request->finish(CommandResult::failure(kNotFromThePage), 403);
    return;
  }
  if (!request->is_post()) {
    request->finish(CommandResult::failure("a transfer is a POST request"), 405);
    return;
  }
  auto head = read_transfer_head(request->header(kCallHeader), request->header(kLengthHeader));
  if (auto* why = std::get_if<std::string>(&head)) {
    request->finish(CommandResult::failure(*why), 400);
    return;
  }
  auto& counter = transfers_[window->label()];
  if (!counter) counter = std::make_shared<TransfersInFlight>();
  if (counter->count.load() >= kMaxTransfersInFlight) {
    request->finish(CommandResult::failure(too_many_transfers()));
    return;
  }
  auto& h = std::get<TransferHead>(head);
  auto body = request->body(h.length);
  if (!body) {
    request->finish(CommandResult::failure("the transfer's body is not of the length it states"), 400);
    return;
  }
  // Counted until its answer is delivered; a read's stream then holds only its file.
  struct Counted {
    std::shared_ptr<TransfersInFlight> calls;
    explicit Counted(std::shared_ptr<TransfersInFlight> c) : calls(std::move(c)) { calls->count.fetch_add(1); }
    ~Counted() { calls->count.fetch_sub(1); }
  };
  auto counted = std::make_shared<Counted>(counter);
  Responder responder([request, counted](CommandResult result) { request->finish(std::move(result)); });
  dispatch(*app_, *window, uri, std::move(h.call), std::make_shared<const std::string>(std::move(*body)), responder);
}

}  // namespace lumorel::shell
