#include "src/main/key_commands.h"

#include <glib.h>

#include <thread>

namespace lumorel::app {
namespace {

shell::CommandResult key_result(KeyTextResult r) {
    return r.ok ? shell::CommandResult::success(std::move(r.text)) : shell::CommandResult::failure(std::move(r.text));
}

struct TimeOut {
    shell::Responder responder;
    std::string error;
};

gboolean on_time_out(gpointer data) {
    const auto* t = static_cast<const TimeOut*>(data);
    t->responder.reject(t->error);  // ignored when the answer went out already
    return G_SOURCE_REMOVE;
}

void delete_time_out(gpointer data) { delete static_cast<TimeOut*>(data); }

}  // namespace

std::string key_command_timeout_error(std::chrono::milliseconds limit) {
    // The page tells this case from others by its first words.
    return "系统密钥库无响应：" + std::to_string(limit.count() / 1000) + " 秒内未应答";
}

void answer_key_command_later(shell::Responder responder, std::function<KeyTextResult()> work,
                              std::chrono::milliseconds limit) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()), on_time_out,
                       new TimeOut{responder, key_command_timeout_error(limit)}, delete_time_out);
    // Detached: a call that hangs in the secret store must not hold up the program's end.
    std::thread([responder, work = std::move(work)] {
        KeyTextResult r;
        try {
            r = work();
        } catch (const std::exception& e) {
            r = {false, e.what()};
        }
        responder.answer(key_result(std::move(r)));
    }).detach();
}

}  // namespace lumorel::app
