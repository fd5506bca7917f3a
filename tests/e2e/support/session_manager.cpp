// A stand-in for the desktop's session manager on the session bus it is started on: it
// answers RegisterClient with a client path and, when a line arrives on standard input,
// sends that client EndSession. When the client answers with EndSessionResponse, it first
// copies the file named on the command line (what is on disk at that moment) to the copy
// path, then prints "response <ok>" and ends.
// Usage: lumorel_session_manager <file> <copy>. Prints "ready" once it owns its name.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kName = "org.gnome.SessionManager";
constexpr const char* kPath = "/org/gnome/SessionManager";
constexpr const char* kClientPath = "/org/gnome/SessionManager/Client1";
// Every other client (the keyring daemon registers too) gets this one, which is never ended.
constexpr const char* kOtherPath = "/org/gnome/SessionManager/Other";
constexpr const char* kAppId = "com.lumorel";

constexpr const char* kManagerXml =
    "<node><interface name='org.gnome.SessionManager'>"
    "<method name='RegisterClient'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='o' direction='out'/></method></interface></node>";
constexpr const char* kClientXml =
    "<node><interface name='org.gnome.SessionManager.ClientPrivate'>"
    "<method name='EndSessionResponse'><arg type='b' direction='in'/><arg type='s' direction='in'/></method>"
    "<signal name='EndSession'><arg type='u'/></signal></interface></node>";

struct State {
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    std::string file, copy;
};

void on_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (g_strcmp0(method, "RegisterClient") == 0) {
        const gchar* app_id = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(params, "(&s&s)", &app_id, &startup);
        const bool ours = g_strcmp0(app_id, kAppId) == 0;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", ours ? kClientPath : kOtherPath));
        if (ours) std::printf("registered\n");
        std::fflush(stdout);
        return;
    }
    if (g_strcmp0(path, kClientPath) != 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    gboolean ok = FALSE;
    const gchar* reason = nullptr;
    g_variant_get(params, "(b&s)", &ok, &reason);
    gchar* bytes = nullptr;
    gsize length = 0;
    if (g_file_get_contents(s->file.c_str(), &bytes, &length, nullptr)) {
        g_file_set_contents(s->copy.c_str(), bytes, static_cast<gssize>(length), nullptr);
        g_free(bytes);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::printf("response %d\n", ok ? 1 : 0);
    std::fflush(stdout);
    g_main_loop_quit(s->loop);
}

gboolean on_stdin(gint fd, GIOCondition, gpointer data) {
    auto* s = static_cast<State*>(data);
    char buffer[64];
    if (read(fd, buffer, sizeof buffer) <= 0) return G_SOURCE_REMOVE;
    g_dbus_connection_emit_signal(s->bus, nullptr, kClientPath, "org.gnome.SessionManager.ClientPrivate", "EndSession",
                                  g_variant_new("(u)", 0u), nullptr);
    g_dbus_connection_flush_sync(s->bus, nullptr, nullptr);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file> <copy>\n", argv[0]);
        return 2;
    }
    State s;
    s.file = argv[1];
    s.copy = argv[2];
    s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!s.bus) return 1;
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    GDBusNodeInfo* manager = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
    GDBusNodeInfo* client = g_dbus_node_info_new_for_xml(kClientXml, nullptr);
    g_dbus_connection_register_object(s.bus, kPath, manager->interfaces[0], &vtable, &s, nullptr, nullptr);
    g_dbus_connection_register_object(s.bus, kClientPath, client->interfaces[0], &vtable, &s, nullptr, nullptr);
    g_dbus_connection_register_object(s.bus, kOtherPath, client->interfaces[0], &vtable, &s, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!owned) return 1;
    g_variant_unref(owned);
    std::printf("ready\n");
    std::fflush(stdout);
    s.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(0, G_IO_IN, on_stdin, &s);
    g_main_loop_run(s.loop);
    return 0;
}
