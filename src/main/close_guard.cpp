#include "src/main/close_guard.h"

#include <glib.h>

#include "src/main/data_dir.h"
#include "src/main/instance.h"
#include "src/main/lock_files.h"
#include "src/shell/event_plugin.h"

namespace lumorel::app {

void CloseRequests::when_closed(std::function<void()> done) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(done));
}

void CloseRequests::closed() {
    std::vector<std::function<void()>> done;
    {
        std::lock_guard lock(mutex_);
        done.swap(waiting_);
    }
    for (auto& d : done) d();
}

void CloseRequests::note_progress(std::chrono::steady_clock::time_point at) {
    const auto rep = at.time_since_epoch().count();
    auto seen = progress_.load();
    while (seen < rep && !progress_.compare_exchange_weak(seen, rep)) {
    }
}

bool CloseRequests::progressed(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration quiet) const {
    const std::chrono::steady_clock::time_point last{std::chrono::steady_clock::duration(progress_.load())};
    return last != std::chrono::steady_clock::time_point::min() && now - last <= quiet;
}

std::optional<CloseOutcome> check_close(const CloseWait& wait, CloseWait::Clock::time_point start) {
    if (wait.close_allowed()) {
        // The page confirmed; its confirm_close destroyed the window already, so this
        // usually finds it gone, which is fine.
        wait.destroy_window();
        return CloseOutcome::confirmed;
    }
    const auto now = wait.now();
    const auto waited = now - start;
    if (std::chrono::duration_cast<std::chrono::seconds>(waited).count() <= kCloseWaitSeconds) return std::nullopt;
    // Past the limit, a page that is still writing its data gets more time, up to the cap.
    if (waited < kCloseWaitCap && wait.writing && wait.writing(now)) return std::nullopt;
    wait.force_close();
    wait.destroy_window();
    return CloseOutcome::forced;
}

CloseOutcome wait_then_close(const CloseWait& wait, CloseWait::Clock::time_point start) {
    for (;;) {
        if (auto outcome = check_close(wait, start)) return *outcome;
        if (!wait.sleep(kCloseCheckInterval)) return CloseOutcome::abandoned;
    }
}

namespace {

CloseWait close_wait_for(const shell::AppHandle& app, const std::string& label) {
    host::CloseAllowed* allowed = app.state().try_get<host::CloseAllowed>();
    CloseRequests* requests = app.state().try_get<CloseRequests>();
    const shell::FileWriteActivity* writes = app.state().try_get<shell::FileWriteActivity>();
    CloseWait wait;
    wait.close_allowed = [allowed] { return !allowed || allowed->is_allowed(); };
    wait.now = [] { return shell::Runtime::now(); };
    // The application has one window, the main one: every write through the plug-in is its,
    // and so is every heartbeat.
    wait.writing = [writes, requests](CloseWait::Clock::time_point now) {
        return (writes && writes->busy(now, kCloseWriteQuiet)) || (requests && requests->progressed(now, kCloseWriteQuiet));
    };
    wait.sleep = [](CloseWait::Clock::duration) { return false; };  // the main-loop timer waits instead
    wait.destroy_window = [app, label] {
        if (auto window = app.get_window(label)) window->destroy();
    };
    wait.force_close = [allowed, requests] {
        remove_stale_lock_files(HostPaths::system());
        host::release_instance_mutex();
        if (allowed) allowed->allow();
        if (requests) requests->closed();
    };
    return wait;
}

// One held-back request's time limit, checked by a main-loop timer.
struct CloseTimer {
    CloseWait wait;
    CloseWait::Clock::time_point start;
    std::function<bool()> held;
};

gboolean on_close_timer(gpointer data) {
    const auto* timer = static_cast<const CloseTimer*>(data);
    if (timer->held && !timer->held()) return G_SOURCE_REMOVE;
    return check_close(timer->wait, timer->start) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void delete_close_timer(gpointer data) { delete static_cast<CloseTimer*>(data); }

}  // namespace

void start_close_timer(CloseWait wait, CloseWait::Clock::time_point start, std::function<bool()> held) {
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(kCloseCheckInterval).count();
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(interval), on_close_timer,
                       new CloseTimer{std::move(wait), start, std::move(held)}, delete_close_timer);
}

void close_after_flush(const shell::AppHandle& app, const std::string& label) {
    // A send that fails is not reported here: the time limit then applies.
    shell::EventPlugin::emit_from(app, kFlushBeforeCloseEvent, nullptr);
    const auto start = shell::Runtime::now();
    const CloseRequests* requests = app.state().try_get<CloseRequests>();
    const std::uint64_t generation = requests ? requests->generation() : 0;
    // Once the page has answered that it keeps the window open, this limit is over.
    start_close_timer(close_wait_for(app, label), start,
                      [requests, generation] { return !requests || requests->generation() == generation; });
}

void on_close_requested(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::CloseRequested) return;
    const auto* allowed = app.state().try_get<host::CloseAllowed>();
    if (!allowed || allowed->is_allowed()) return;
    event.prevent_close();
    // Every held-back request gets an event and a time limit of its own.
    close_after_flush(app.handle(), window.label());
}

void close_unattended(const shell::AppHandle& app, const std::string& label, std::function<void()> done) {
    auto* requests = app.state().try_get<CloseRequests>();
    const auto* allowed = app.state().try_get<host::CloseAllowed>();
    auto window = app.get_window(label);
    if (!requests || !window || (allowed && allowed->is_allowed())) {
        if (done) done();
        if (window) window->close();
        return;
    }
    requests->mark_unattended();
    if (done) requests->when_closed(std::move(done));
    window->close();
}

}  // namespace lumorel::app
