// GoogleTest comes before the X11 headers, whose macros (None, Bool) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
