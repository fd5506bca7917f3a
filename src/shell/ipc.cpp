#include "src/shell/ipc.h"

#include <mutex>
#include <string>
#include <utility>

#include "src/shell/main_loop.h"
#include "src/shell/origin.h"

namespace lumorel::shell {

nlohmann::json CommandResult::to_reply() const {
  if (ok && bytes) return nlohmann::json{{"ok", false}, {"error", std::string(kBytesNeedTransfer)}};
  if (ok) return nlohmann::json{{"ok", true}, {"value", value}};
  return nlohmann::json{{"ok", false}, {"error", error}};
}

std::string unknown_command(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string message_too_large() {
  return "command message too large: at most " + std::to_string(kMaxMessageBytes) + " bytes";
}

struct Responder::State {
  std::mutex mutex;
  ResultDelivery delivery;  // emptied by the first answer

  explicit State(ResultDelivery d) : delivery(std::move(d)) {}
  ~State() {
    // Every copy is gone without an answer (a task dropped at shutdown, say).
    if (delivery) send(std::move(delivery), CommandResult::failure(std::string(kDroppedCallError)));
  }

  // The delivery is destroyed on the main loop too, after it ran: what it holds (the
  // webview's reply object) belongs to that thread.
  static void send(ResultDelivery d, CommandResult result) {
    post_to_main_loop([d = std::move(d), result = std::move(result)]() mutable {
      d(std::move(result));
      d = nullptr;
    });
  }
};

Responder::Responder(Delivery delivery)
    : state_(std::make_shared<State>([d = std::move(delivery)](CommandResult result) { d(result.to_reply()); })) {}

Responder::Responder(ResultDelivery delivery) : state_(std::make_shared<State>(std::move(delivery))) {}

void Responder::answer(CommandResult result) const {
  if (!state_) return;
  ResultDelivery d;
  {
    std::lock_guard lock(state_->mutex);
    d = std::move(state_->delivery);
    state_->delivery = nullptr;
  }
  if (d) State::send(std::move(d), std::move(result));
}

std::optional<ParsedCall> parse_call(std::string_view message) {
  // Parsing is iterative, but copying, comparing and printing a value recurse: a message
  // nested deeper than kMaxMessageDepth is refused, and nothing below that depth is kept.
  bool too_deep = false;
  const auto limit_depth = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth <= kMaxMessageDepth) return true;
    too_deep = true;
    return false;
  };
  nlohmann::json j = nlohmann::json::parse(message, limit_depth, /*allow_exceptions=*/false);
  if (too_deep || !j.is_object()) return std::nullopt;
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return std::nullopt;
  ParsedCall call;
  call.command = cmd->get<std::string>();
  if (auto id = j.find("id"); id != j.end()) call.id = *id;
  if (auto args = j.find("args"); args != j.end() && !args->is_null()) {
    if (!args->is_object()) return std::nullopt;
    call.args = std::move(*args);
  }
  return call;
}

std::optional<std::pair<std::string, std::string>> split_plugin_command(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (command.substr(0, prefix.size()) != prefix) return std::nullopt;
  command.remove_prefix(prefix.size());
  const auto bar = command.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) return std::nullopt;
  return std::pair{std::string(command.substr(0, bar)), std::string(command.substr(bar + 1))};
}

CommandDecision decide_call(const CommandAuthority& authority, std::string_view sender_uri, std::string_view label,
                            std::string_view command) {
  Caller caller;
  caller.window = std::string(label);
  caller.webview = std::string(label);
  caller.local = is_own_origin(sender_uri);
  return authority.decide(command, caller);
}

}  // namespace lumorel::shell
