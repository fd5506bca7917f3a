#include "src/main/close_guard.h"

#include "src/main/data_dir.h"
#include "src/main/instance.h"
#include "src/main/lock_files.h"
#include "src/shell/event_plugin.h"

namespace lumorel::app {

CloseOutcome wait_then_close(const CloseWait& wait, CloseWait::Clock::time_point start) {
    for (;;) {
        if (wait.close_allowed()) {
            // The page confirmed; its confirm_close destroyed the window already, so this
            // usually finds it gone, which is fine.
            wait.destroy_window();
            return CloseOutcome::confirmed;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(wait.now() - start).count();
        if (waited > kCloseWaitSeconds) break;
        if (!wait.sleep(kCloseCheckInterval)) return CloseOutcome::abandoned;
    }
    wait.force_close();
    wait.destroy_window();
    return CloseOutcome::forced;
}

void close_after_flush(const shell::AppHandle& app, const std::string& label) {
    // A send that fails is not reported here: the time limit then applies.
    shell::EventPlugin::emit_from(app, kFlushBeforeCloseEvent, nullptr);
    const auto start = shell::Runtime::now();
    host::CloseAllowed* allowed = app.state().try_get<host::CloseAllowed>();
    CloseWait wait;
    wait.close_allowed = [allowed] { return !allowed || allowed->is_allowed(); };
    wait.now = [] { return shell::Runtime::now(); };
    wait.sleep = [&app](CloseWait::Clock::duration d) { return app.runtime().sleep_for(d); };
    wait.destroy_window = [&app, &label] {
        if (auto window = app.get_window(label)) window->destroy();
    };
    wait.force_close = [allowed] {
        remove_stale_lock_files(HostPaths::system());
        host::release_instance_mutex();
        if (allowed) allowed->allow();
    };
    wait_then_close(wait, start);
}

void on_close_requested(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::CloseRequested) return;
    const auto* allowed = app.state().try_get<host::CloseAllowed>();
    if (!allowed || allowed->is_allowed()) return;
    event.prevent_close();
    // Every held-back request gets a task (and an event) of its own.
    app.runtime().spawn([handle = app.handle(), label = window.label()] { close_after_flush(handle, label); });
}

}  // namespace lumorel::app
