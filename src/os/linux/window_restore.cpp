// Hand-over to the running instance on X11: find its top-level window by title, map it if
// it is hidden or minimised, and ask the window manager to activate it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cctype>
#include <optional>
#include <string>

#include "src/os/os.h"

namespace lumorel::os {
namespace {

// Depth of the tree walk: root children are unmanaged top-levels or window-manager frames,
// client windows sit one or two levels inside a frame.
constexpr int kSearchDepth = 3;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::optional<std::string> utf8_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) !=
            Success ||
        !data)
        return std::nullopt;
    std::optional<std::string> out;
    if (actual == type && format == 8) out = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
}

// The window's title as UTF-8: the extended-hints name, else the classic name property.
std::optional<std::string> window_title(Display* d, Window w, Atom net_wm_name, Atom utf8) {
    if (auto name = utf8_property(d, w, net_wm_name, utf8)) return name;
    XTextProperty prop{};
    if (!XGetWMName(d, w, &prop) || !prop.value) return std::nullopt;
    std::optional<std::string> out;
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list && n > 0) {
        out = std::string(list[0]);
    }
    if (list) XFreeStringList(list);
    XFree(prop.value);
    return out;
}

Window find_titled(Display* d, Window parent, std::string_view title, int depth, Atom net_wm_name, Atom utf8) {
    Window root_ret = 0, parent_ret = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, parent, &root_ret, &parent_ret, &children, &n)) return 0;
    Window found = 0;
    // Top of the stacking order first, as the most recently raised window is the likelier match.
    for (unsigned int i = n; i-- > 0 && !found;) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.override_redirect ||
            attrs.c_class != InputOutput)
            continue;
        auto name = window_title(d, children[i], net_wm_name, utf8);
        if (name && equal_ignoring_ascii_case(*name, title)) found = children[i];
    }
    for (unsigned int i = n; i-- > 0 && !found && depth > 1;)
        found = find_titled(d, children[i], title, depth - 1, net_wm_name, utf8);
    if (children) XFree(children);
    return found;
}

void request_activation(Display* d, Window root, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source: a pager-like tool, which window managers obey
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = 0;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace

bool restore_window_by_title(std::string_view title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    // The window belongs to another process and may vanish while we look at it.
    auto previous = XSetErrorHandler(ignore_x_error);
    const Window root = DefaultRootWindow(d);
    const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Window w = find_titled(d, root, title, kSearchDepth, net_wm_name, utf8);
    if (w) {
        // Mapping shows a withdrawn (hidden) window and de-iconifies a minimised one.
        XMapRaised(d, w);
        request_activation(d, root, w);
        XRaiseWindow(d, w);
    }
    XSync(d, False);  // let any error of the above reach our handler before it goes
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return w != 0;
}

}  // namespace lumorel::os
