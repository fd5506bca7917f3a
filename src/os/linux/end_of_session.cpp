// The system's requests to end the program, turned into an ordinary close request:
// SIGTERM, SIGHUP and SIGINT (what a logout, a shutdown or a terminal sends), and the
// desktop session manager's end of session over D-Bus. The page then writes its data
// through the close handshake instead of the process dying under it.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "src/os/os.h"

namespace lumorel::os {
namespace {

constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";
constexpr const char* kAppId = "com.lumorel";
// The session manager waits 10 s for its clients to answer the end of the session (older
// ones 30 s) and then goes on without them. A close still writing a large store may take
// longer than that: the answer then goes at this point, and the close keeps writing for
// as long as the session lets the process live.
constexpr guint kSessionAnswerSeconds = 8;

struct Routing {
    CloseRequest request_close;
    GDBusConnection* bus = nullptr;
    std::string client_path;
};

Routing* routing() {
    // Lives for the rest of the process: the signal sources and the bus refer to it.
    static Routing* const r = new Routing();
    return r;
}

gboolean on_signal(gpointer) {
    if (routing()->request_close) routing()->request_close([] {});
    return G_SOURCE_CONTINUE;  // a second signal asks again, as a second click would
}

void answer_session(bool ok) {
    Routing* r = routing();
    if (!r->bus || r->client_path.empty()) return;
    g_dbus_connection_call(r->bus, kManager, r->client_path.c_str(), kClientInterface, "EndSessionResponse",
                           g_variant_new("(bs)", ok, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                           nullptr, nullptr);
    // The process ends with the window: the answer must have left before that.
    g_dbus_connection_flush_sync(r->bus, nullptr, nullptr);
}

// Answers the end of the session once, when the close is done or at kSessionAnswerSeconds,
// whichever comes first. Main loop.
void answer_session_when_closed() {
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered] {
        if (*answered) return;
        *answered = true;
        answer_session(true);
    };
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kSessionAnswerSeconds,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(answer), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    routing()->request_close(answer);
}

void on_client_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                      gpointer) {
    const std::string signal = name ? name : "";
    if (signal == "QueryEndSession") {
        answer_session(true);  // nothing to ask the user: the close writes the data
    } else if (signal == "EndSession") {
        // The session manager may end the process once answered: answer only when the
        // close has written the data, or its time limit has passed, or the session's own
        // limit nears.
        if (routing()->request_close) answer_session_when_closed();
        else answer_session(true);
    } else if (signal == "Stop") {
        if (routing()->request_close) routing()->request_close([] {});
    }
}

void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;  // no session manager: signals alone end the program
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    Routing* r = routing();
    r->client_path = path ? path : "";
    g_dbus_connection_signal_subscribe(r->bus, kManager, kClientInterface, nullptr, r->client_path.c_str(), nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_client_signal, nullptr, nullptr);
    g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    routing()->bus = bus;
    const char* startup = g_getenv("DESKTOP_AUTOSTART_ID");
    g_dbus_connection_call(bus, kManager, kManagerPath, kManager, "RegisterClient",
                           g_variant_new("(ss)", kAppId, startup ? startup : ""), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_registered, nullptr);
}

}  // namespace

void route_end_of_session(CloseRequest request_close) {
    Routing* r = routing();
    const bool first = !r->request_close;
    r->request_close = std::move(request_close);
    if (!first) return;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(sig, on_signal, nullptr);
    // Only a session that has a bus has a session manager on it; never start a bus here.
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}  // namespace lumorel::os
