// GoogleTest comes before the X11 headers, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/os/linux/instance_guard.h"
#include "src/os/os.h"

namespace lumorel::os {
namespace {

namespace fs = std::filesystem;

// ---- Instance guard -----------------------------------------------------------------

std::string guard_name(const char* what) {
    return "Global\\com.lumorel.instance.os-test." + std::to_string(::getpid()) + "." + what;
}

TEST(InstanceGuardTest, TheNameIsHeldUntilItsHolderClosesIt) {
    const std::string name = guard_name("held");
    const auto first = create_instance_guard(name);
    ASSERT_EQ(first.status, GuardStatus::created);
    EXPECT_NE(first.handle, kNoGuard);
    const auto second = create_instance_guard(name);
    EXPECT_EQ(second.status, GuardStatus::already_held);
    EXPECT_EQ(second.handle, kNoGuard);
    close_instance_guard(first.handle);
    const auto again = create_instance_guard(name);
    EXPECT_EQ(again.status, GuardStatus::created);
    close_instance_guard(again.handle);
}

TEST(InstanceGuardTest, NamesThatCannotBeUsedFail) {
    EXPECT_EQ(create_instance_guard("").status, GuardStatus::failed);
    EXPECT_EQ(create_instance_guard(std::string(200, 'n')).status, GuardStatus::failed);
    close_instance_guard(kNoGuard);  // closing the empty slot is harmless
}

// A socket bound to an abstract name in a child process that runs as `uid` (root only: it
// changes its user), kept until the object goes.
class ForeignHolder {
public:
    ForeignHolder(const std::string& bound, uid_t uid) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) std::_Exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path + 1, bound.data(), bound.size());
            const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + bound.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) std::_Exit(3);
            const char ok = 'k';
            if (::write(ready[1], &ok, 1) != 1) std::_Exit(4);
            ::pause();
            std::_Exit(0);
        }
        ::close(ready[1]);
        char got = 0;
        held_ = pid_ > 0 && ::read(ready[0], &got, 1) == 1 && got == 'k';
        ::close(ready[0]);
    }
    ~ForeignHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// Each user has a name of their own: the user's id follows the host's name.
TEST(InstanceGuardTest, TheBoundNameCarriesTheUsersId) {
    EXPECT_EQ(linux_guard::guard_name_for_user("Global\\com.lumorel.instance", 1000), "Global\\com.lumorel.instance.1000");
    const std::string name = guard_name("own");
    const auto g = create_instance_guard(name);
    ASSERT_EQ(g.status, GuardStatus::created);
    EXPECT_EQ(linux_guard::abstract_socket_owner(linux_guard::guard_name_for_user(name, ::getuid())), ::getuid());
    EXPECT_EQ(linux_guard::abstract_socket_owner(name), std::nullopt) << "the bare name is not bound";
    close_instance_guard(g.handle);
    EXPECT_EQ(linux_guard::abstract_socket_owner(linux_guard::guard_name_for_user(name, ::getuid())), std::nullopt);
}

// A name that a process of another user took is told apart from one of this user's own;
// another user's own name never stops this user's claim.
TEST(InstanceGuardTest, ANameHeldByAnotherUserIsToldApart) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root, to run a holder as another user";
    const uid_t nobody = 65534;
    const std::string name = guard_name("foreign");
    {
        ForeignHolder holder(linux_guard::guard_name_for_user(name, ::getuid()), nobody);
        ASSERT_TRUE(holder.held());
        const auto r = create_instance_guard(name);
        EXPECT_EQ(r.status, GuardStatus::other_user);
        EXPECT_EQ(r.holder_uid, nobody);
        EXPECT_EQ(r.handle, kNoGuard);
    }
    {
        ForeignHolder theirs(linux_guard::guard_name_for_user(name, nobody), nobody);
        ForeignHolder bare(name, nobody);
        ASSERT_TRUE(theirs.held() && bare.held());
        const auto r = create_instance_guard(name);
        EXPECT_EQ(r.status, GuardStatus::created) << "two users' instances do not meet";
        close_instance_guard(r.handle);
    }
}

TEST(InstanceGuardTest, TheGuardIsNotInheritedByStartedPrograms) {
    const std::string name = guard_name("exec");
    const auto g = create_instance_guard(name);
    ASSERT_EQ(g.status, GuardStatus::created);
    const int fd = static_cast<int>(g.handle - 1);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close_instance_guard(g.handle);
}

// ---- Paths ---------------------------------------------------------------------------

TEST(ExecutablePathTest, IsThisProgram) {
    const auto exe = executable_path();
    ASSERT_TRUE(exe) << exe.error;
    EXPECT_TRUE(exe.value->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*exe.value));
    EXPECT_TRUE(fs::equivalent(*exe.value, "/proc/self/exe"));
}

// Sets environment variables for one test and puts the old values back afterwards.
class EnvFixture : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

using DataDirTest = EnvFixture;

TEST_F(DataDirTest, FollowsTheBaseDirectoryRules) {
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* expected;
    };
    const Case cases[] = {
        {"/srv/xdg-data", "/srv/xdg-data/com.lumorel"},
        {nullptr, "/home/tester/.local/share/com.lumorel"},
        {"", "/home/tester/.local/share/com.lumorel"},
        {"relative/data", "/home/tester/.local/share/com.lumorel"},
    };
    set("HOME", "/home/tester");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        set("XDG_DATA_HOME", c.xdg);
        const auto dir = app_data_dir("com.lumorel");
        ASSERT_TRUE(dir) << dir.error;
        EXPECT_EQ(*dir.value, fs::path(c.expected));
    }
}

TEST_F(DataDirTest, WithoutHomeVariableUsesTheAccountsHome) {
    set("XDG_DATA_HOME", nullptr);
    set("HOME", nullptr);
    const auto dir = user_data_dir();
    ASSERT_TRUE(dir) << dir.error;  // every account of the test machine has a home entry
    EXPECT_TRUE(dir.value->is_absolute());
    EXPECT_EQ(dir.value->filename(), "share");
}

// ---- File manager ----------------------------------------------------------------

// A desktop of its own in a fresh folder: a handler for folders and one for pages, each a
// script that notes what it was started with.
void make_desktop(const fs::path& root) {
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    for (const char* kind : {"folders", "pages"}) {
        const fs::path script = root / (std::string("record-") + kind);
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (root / kind).string() << ".tmp\" && mv \""
                              << (root / kind).string() << ".tmp\" \"" << (root / kind).string() << "\"\n";
        fs::permissions(script, fs::perms(0755));
        std::ofstream(root / "data" / "applications" / (std::string(kind) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << kind << "\nExec=" << script.string() << " %f\n"
            << "MimeType=" << (std::string(kind) == "folders" ? "inode/directory" : "text/html") << ";\n";
    }
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\ninode/directory=folders.desktop\ntext/html=pages.desktop\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // The system's folder stays for its file types; the defaults above choose the handlers.
    ::setenv("XDG_DATA_DIRS", ((root / "data").string() + ":/usr/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
}

// Waits (bounded) for a handler's note; empty when none came.
std::string note_of(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a folder's path names when the handler starts may be a page the page wrote in its
// place: the folder handler is started with it all the same, never the page's handler.
// Runs in a fresh process (the desktop's handlers are read once per process).
TEST(FileManagerTest, TheFolderHandlerIsChosenByTypeNotByWhatThePathIsNow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char tmpl[] = "/tmp/lumorel-file-manager-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const auto run = [&root] {
        make_desktop(root);
        const fs::path swapped = root / "exports.html";
        std::ofstream(swapped) << "<!doctype html><title>planted</title>";
        const auto opened = open_in_file_manager(swapped);
        if (!opened) {
            std::fprintf(stderr, "not started: %s\n", opened.error.c_str());
            std::_Exit(2);
        }
        const std::string folders = note_of(root / "folders");
        std::_Exit(folders == swapped.string() && !fs::exists(root / "pages") ? 0 : 3);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(root / "pages")) << "the page handler was started";
    std::error_code ec;
    fs::remove_all(root, ec);
}

// ---- Window hand-over ---------------------------------------------------------------

class WindowRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (!display_) GTEST_SKIP() << "no X display";
    }
    void TearDown() override {
        if (!display_) return;
        for (Window w : windows_) XDestroyWindow(display_, w);
        XCloseDisplay(display_);
    }

    // A top-level window that is never mapped, like the host's window before its show.
    Window hidden_window(const std::string& title, bool extended_name) {
        Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        if (extended_name) {
            XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False),
                            XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        } else {
            XStoreName(display_, w, title.c_str());
        }
        XSync(display_, False);
        windows_.push_back(w);
        return w;
    }

    // Waits (bounded, generously for a loaded machine) for the server to report the map state.
    bool becomes_viewable(Window w) {
        for (int i = 0; i < 1000; ++i) {
            XWindowAttributes attrs{};
            if (XGetWindowAttributes(display_, w, &attrs) && attrs.map_state == IsViewable) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string unique(const std::string& base) { return base + " " + std::to_string(::getpid()); }

    Display* display_ = nullptr;
    std::vector<Window> windows_;
};

TEST_F(WindowRestoreTest, ShowsAHiddenWindowFoundByItsChineseTitle) {
    // Not the program's own title: other tests may run the real program on this display.
    const std::string title = unique("青禾记词 测试");
    const Window w = hidden_window(title, true);
    EXPECT_TRUE(restore_window_by_title(title));
    EXPECT_TRUE(becomes_viewable(w));
}

TEST_F(WindowRestoreTest, MatchesTheClassicNameIgnoringAsciiCase) {
    const std::string title = unique("Lumorel Hand-Over");
    const Window w = hidden_window(title, false);
    EXPECT_TRUE(restore_window_by_title(unique("LUMOREL hand-over")));
    EXPECT_TRUE(becomes_viewable(w));
}

TEST_F(WindowRestoreTest, TheWholeTitleMustMatch) {
    const std::string title = unique("Lumorel Partial");
    const Window w = hidden_window(title, true);
    EXPECT_FALSE(restore_window_by_title("Lumorel Partial"));
    EXPECT_FALSE(restore_window_by_title(title + " more"));
    XWindowAttributes attrs{};
    ASSERT_TRUE(XGetWindowAttributes(display_, w, &attrs));
    EXPECT_EQ(attrs.map_state, IsUnmapped);
}

TEST(WindowRestoreNoDisplayTest, FindsNothingWithoutADisplay) {
    const char* old = std::getenv("DISPLAY");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DISPLAY", ":32767", 1);  // no server listens there
    EXPECT_FALSE(restore_window_by_title("青禾记词"));
    if (saved) {
        ::setenv("DISPLAY", saved->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

}  // namespace
}  // namespace lumorel::os
