/*
 * Checks which commands a page may call. From the command name and the caller, the authority
 * decides between allowed, refused with an error text, and host, which leaves the command to the
 * host's own handler; file commands also carry the scopes that limit them. The fixture's tests
 * share one authority, built once for the suite and only read, so their order does not matter. The
 * last test builds its own from a handmade grant set to isolate a single rule.
 */
#include "src/shell/authority.h"

#include <gtest/gtest.h>

#include <string>

namespace lumorel::shell {
namespace {

using Kind = CommandDecision::Kind;

class AuthorityTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test and not before each one. The pointer is static
    // because tests are separate objects and could not share an ordinary member.
    static void SetUpTestSuite() { authority_ = new CommandAuthority(CommandAuthority::for_app()); }
    static void TearDownTestSuite() {
        delete authority_;
        authority_ = nullptr;
    }
    static CommandAuthority* authority_;
};

CommandAuthority* AuthorityTest::authority_ = nullptr;

TEST_F(AuthorityTest, DecidesPageCommandsFromWindowMain) {
    struct Case {
        const char* command;
        Kind kind;
    };
    // A name starting with "plugin:" needs a matching grant, compared with regard to case, so
    // "Inner_size" is refused. Malformed names, with no bar or with nothing before or after it,
    // are refused too and do not pass to the host as plain names would.
    const Case cases[] = {
        {"plugin:window|inner_size", Kind::allowed},
        {"plugin:window|internal_toggle_maximize", Kind::allowed},
        {"plugin:window|title", Kind::allowed},
        {"plugin:event|listen", Kind::allowed},
        {"plugin:event|unlisten", Kind::allowed},
        {"plugin:path|resolve_directory", Kind::allowed},
        {"plugin:app|shell_version", Kind::allowed},
        {"plugin:fs|mkdir", Kind::allowed},
        {"plugin:fs|exists", Kind::allowed},
        {"plugin:fs|read_text_file", Kind::allowed},
        {"plugin:fs|write_text_file", Kind::allowed},
        {"plugin:fs|rename", Kind::allowed},
        {"plugin:fs|remove", Kind::allowed},
        {"plugin:window|show", Kind::refused},
        {"plugin:window|hide", Kind::refused},
        {"plugin:window|close", Kind::refused},
        {"plugin:window|set_title", Kind::refused},
        {"plugin:window|destroy", Kind::refused},
        {"plugin:window|set_size", Kind::refused},
        {"plugin:webview|print", Kind::refused},
        {"plugin:app|app_show", Kind::refused},
        {"plugin:fs|size", Kind::refused},
        {"plugin:fs|start_accessing_security_scoped_resource", Kind::refused},
        {"plugin:shell|open", Kind::refused},
        {"plugin:window|Inner_size", Kind::refused},
        {"plugin:window", Kind::refused},
        {"plugin:|title", Kind::refused},
        {"plugin:window|", Kind::refused},
        {"plugin:", Kind::refused},
        {"set_hidden", Kind::host},
        {"save-export", Kind::host},
        {"get-data-dir", Kind::host},
        {"confirm_close", Kind::host},
        {"reveal_in_explorer", Kind::host},
        {"protect_machine_key", Kind::host},
        {"unprotect_machine_key", Kind::host},
        {"claim_single_instance", Kind::host},
    };
    for (const auto& c : cases) {
        // Adds the command to each failure message in this round; the checks below would otherwise
        // not say which case failed.
        SCOPED_TRACE(c.command);
        const auto d = authority_->decide(c.command);
        EXPECT_EQ(d.kind, c.kind);
        if (c.kind == Kind::refused) {
            EXPECT_EQ(d.error, std::string("Command ") + c.command + " not allowed by ACL");
        } else {
            EXPECT_EQ(d.error, "");
        }
    }
}

TEST_F(AuthorityTest, RefusalNamesTheFullCommand) {
    EXPECT_EQ(authority_->decide("plugin:window|show").error, "Command plugin:window|show not allowed by ACL");
}

TEST_F(AuthorityTest, OtherPlainNamesGoToTheHostHandlerWhichRejectsThem) {
    // The application defines no permissions, so a plain name is never an ACL matter;
    // the host's handler answers only its eight names and reports the rest unhandled.
    EXPECT_EQ(authority_->decide("Set_hidden").kind, Kind::host);
    EXPECT_FALSE(is_host_command("Set_hidden"));
    // Hyphen and underscore are not interchangeable in host names, as the next two lines show.
    EXPECT_TRUE(is_host_command("save-export"));
    EXPECT_FALSE(is_host_command("save_export"));
}

TEST_F(AuthorityTest, OnlyOurOwnPageInWindowMainIsGranted) {
    // With no caller given, decide() grants this same command in the test above, so the window and
    // webview labels set here are what turns it into a refusal.
    Caller other_window;
    other_window.window = "settings";
    other_window.webview = "settings";
    EXPECT_EQ(authority_->decide("plugin:window|title", other_window).kind, Kind::refused);

    Caller remote;
    remote.local = false;
    // The last name is a host command for a local caller. Its refusal here shows that a remote
    // page is turned away before plain names are passed on.
    for (const char* command : {"plugin:window|title", "plugin:fs|read_text_file", "get-data-dir"}) {
        const auto d = authority_->decide(command, remote);
        EXPECT_EQ(d.kind, Kind::refused) << command;
        EXPECT_EQ(d.error, std::string("Command ") + command + " not allowed by ACL");
    }
}

TEST_F(AuthorityTest, FileCommandsReportTheScopesThatApply) {
    const auto& granted = authority_->granted();
    // The addresses are kept because the checks compare pointers: a decision refers to the scope
    // objects inside the granted set, so it must not outlive the authority. at() throws on a
    // missing key, which fails the test at once.
    const auto* scope1 = &granted.command_scopes.at(1);
    const auto* scope2 = &granted.command_scopes.at(2);
    const auto* global = &granted.global_scopes.at("fs");

    auto write = authority_->decide("plugin:fs|write_text_file");
    EXPECT_EQ(write.scopes.command, (std::vector<const manifest::Scope*>{scope2}));
    EXPECT_EQ(write.scopes.global, global);

    // The unscoped default grant adds no command scope of its own.
    auto exists = authority_->decide("plugin:fs|exists");
    EXPECT_EQ(exists.scopes.command, (std::vector<const manifest::Scope*>{scope1}));
    EXPECT_EQ(exists.scopes.global, global);

    auto mkdir = authority_->decide("plugin:fs|mkdir");
    EXPECT_EQ(mkdir.scopes.command, (std::vector<const manifest::Scope*>{scope2}));

    // This name brings no command scope, yet the global scope of the fs plugin still applies, so
    // the two are reported independently.
    auto index = authority_->decide("plugin:fs|scope-app-index");
    EXPECT_TRUE(index.scopes.command.empty());
    EXPECT_EQ(index.scopes.global, global);

    EXPECT_TRUE(authority_->decide("plugin:event|listen").scopes.empty());
}

TEST(AuthorityDenyTest, ADenyingGrantOutweighsAnAllowingOne) {
    manifest::GrantedSet set;
    manifest::Grant g;
    // The wildcard covers the default caller's window. Without a matching window the command would
    // be refused for lack of a grant, and the test would prove nothing about denial.
    g.windows.emplace_back("*");
    // The same grant is entered on both sides, so nothing but the precedence of denial can explain
    // the refusal.
    set.allowed_commands["plugin:window|title"] = {g};
    set.denied_commands["plugin:window|title"] = {g};
    CommandAuthority authority({}, set);
    EXPECT_EQ(authority.decide("plugin:window|title").kind, Kind::refused);
}

}  // namespace
}  // namespace lumorel::shell
