// The command bridge's vocabulary: what a page call carries, how it is answered, and
// the hooks through which the host's own commands and the framework plug-ins answer.
//
// A page call arrives as the JSON text {id, cmd, args}. Its answer is one JSON object,
// {ok: true, value} or {ok: false, error: "text"}; the page's promise resolves with the
// value or rejects with exactly the error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/shell/authority.h"

typedef struct _GInputStream GInputStream;

namespace lumorel::shell {

class App;
class Window;

// Bytes a command answers with instead of a JSON value. Only a transfer (a call that
// came through the page's scheme, scheme_call.h) carries them: the main loop hands the
// stream to the webview, which reads it as the page takes the bytes in.
class ByteAnswer {
 public:
  virtual ~ByteAnswer() = default;
  // How many bytes the stream gives.
  virtual std::uint64_t size() const = 0;
  // The stream, made once, on the main loop; the caller owns the reference. The answer
  // gives its bytes over to it (size() is read first).
  virtual GInputStream* open_stream() = 0;
  // Headers the answer carries beside the bytes (name, value; ASCII text).
  virtual std::vector<std::pair<std::string, std::string>> headers() const { return {}; }
};

// The outcome of a command: a JSON value (or bytes), or the error text the call fails with.
struct CommandResult {
  bool ok = true;
  nlohmann::json value;
  std::string error;
  std::shared_ptr<ByteAnswer> bytes;  // set only by commands that answer transfers

  static CommandResult success(nlohmann::json v = nullptr) { return {true, std::move(v), {}, nullptr}; }
  static CommandResult failure(std::string e) { return {false, nullptr, std::move(e), nullptr}; }
  static CommandResult of_bytes(std::shared_ptr<ByteAnswer> b) { return {true, nullptr, {}, std::move(b)}; }
  // The reply object the page receives. Bytes have no JSON form: a reply of them says so.
  nlohmann::json to_reply() const;
};

// The error of a command that answers bytes, called as a script message.
inline constexpr std::string_view kBytesNeedTransfer = "the command answers bytes: call it as a transfer";

// The text a call fails with when no handler answers its command.
std::string unknown_command(std::string_view command);

// Answers one page call, once. Copies share the call; the first answer counts and later
// ones are ignored. It may be answered from any thread: the reply always goes out on the
// main loop. A call whose every copy is dropped unanswered fails with a fixed text, so a
// page promise never hangs.
class Responder {
 public:
  // Delivers the reply object; runs on the main loop, at most once.
  using Delivery = std::function<void(const nlohmann::json& reply)>;
  // Delivers the result itself (a transfer's answer may be bytes); main loop, at most once.
  using ResultDelivery = std::function<void(CommandResult result)>;

  Responder() = default;  // answers nowhere
  explicit Responder(Delivery delivery);
  explicit Responder(ResultDelivery delivery);

  void answer(CommandResult result) const;
  void resolve(nlohmann::json value = nullptr) const { answer(CommandResult::success(std::move(value))); }
  void reject(std::string error) const { answer(CommandResult::failure(std::move(error))); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The text an unanswered call fails with.
inline constexpr std::string_view kDroppedCallError = "the command ended without an answer";

// A framework command ("plugin:<name>|<command>") that the authority allowed, handed to
// the plug-in called <name>. Main thread; the plug-in answers through `responder`, now
// or later (a worker's result goes through the responder, which returns to the main loop).
struct PluginCall {
  App& app;
  Window& window;
  std::string command;  // the part after "|"
  nlohmann::json args;
  CommandScopes scopes;  // the file scopes of the grants that allowed it
  Responder responder;
  // The request body of a transfer (possibly empty); null for a script message, which
  // carries no bytes and cannot be answered with bytes.
  std::shared_ptr<const std::string> body = nullptr;
};

// A plain-named command, handed to the host's handler. Main thread, answered at once by
// what the handler returns, unless the handler sets `answered_later`: it then answers
// through `responder` (from any thread), and what it returns is ignored.
struct HostCall {
  App& app;
  Window& window;
  const std::string& command;
  const nlohmann::json& args;
  Responder responder;
  bool answered_later = false;
  // As for PluginCall: a transfer's body, null for a script message.
  std::shared_ptr<const std::string> body = nullptr;
};

// Answers the host's own commands; nothing means "not handled" (the call then fails with
// unknown_command).
using HostCommandHandler = std::function<std::optional<CommandResult>(HostCall&)>;

// A page call as it arrived.
struct ParsedCall {
  nlohmann::json id;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// How many arrays and objects a value of a call may sit inside (the message object
// counts as the first).
inline constexpr int kMaxMessageDepth = 64;

// The largest message text a call may be, in bytes of UTF-8. Messages carry commands and
// small texts (a key, a journal entry of a few KiB) and are read on the main thread, so a
// message is never bulk: files and exports cross as transfers (scheme_call.h). 2 MiB
// holds a small text in its JSON with much room. A larger message is refused before it
// is read.
inline constexpr std::size_t kMaxMessageBytes = 2 * 1024 * 1024;

// The error text of a message over kMaxMessageBytes.
std::string message_too_large();

// Reads the message text; nothing when it is not {cmd: text, args?: object} or nests
// deeper than kMaxMessageDepth.
std::optional<ParsedCall> parse_call(std::string_view message);

// "plugin:fs|read_text_file" -> {"fs", "read_text_file"}; nothing for other names.
std::optional<std::pair<std::string, std::string>> split_plugin_command(std::string_view command);

// How the bridge decides a call: by the authority, for the page shown in window `label`
// at address `sender_uri`. A page of any other origin than ours is a remote caller, which
// nothing is granted to, so all its calls are refused.
CommandDecision decide_call(const CommandAuthority& authority, std::string_view sender_uri, std::string_view label,
                            std::string_view command);

}  // namespace lumorel::shell
