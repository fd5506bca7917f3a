/*
 * Pins the values the application context is built with: the policy text, command authority,
 * identity and build settings, the main window, its icon and the asset table. Tests that need a
 * whole context build a fresh one from the fixture assets, so none depends on what another left
 * behind; the policy and icon comparisons call the manifest functions directly. The expected
 * values are written out as literals, so a deliberate change to the manifest has to be repeated
 * here. Where a pointer, optional or buffer is read afterwards, an ASSERT comes first, so that a
 * wrong shape stops the test before the read.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <string>

#include "manifest/app_context.h"
#include "manifest/page_origins.h"
#include "src/shell/authority.h"
#include "manifest/window_icon.h"
#include "src/main/run_app.h"
#include "tests/unit/support/fixture.h"

namespace lumorel::manifest {
namespace {

// The origins are generated from the page's settings modules (the generator's own
// test compares them with those modules); here: they hold in the policy's order.
TEST(AppContext, ContentSecurityPolicyText) {
  const PageOrigins& o = page_origins();
  // The policy is compared as one string, so the order of directives, the single spaces between
  // sources and the missing "; " after the last directive all count. The first literal is wrapped
  // in std::string because two plain literals cannot be joined with +.
  const std::string expected = std::string(
      "default-src 'self'; "
      "img-src 'self' data:; "
      "style-src 'self' 'unsafe-inline'; "
      "font-src 'self'; "
      "script-src 'self'; ") +
      "connect-src 'self' " + std::string(o.account_server) + " " + std::string(o.uapi) + " " +
      std::string(o.ruseo) + " " + std::string(o.dictdev) + " " + std::string(o.freedict) + "; " +
      "media-src 'self' " + std::string(o.uapi) + " " + std::string(o.audio) + "; " +
      "object-src 'none'; "
      "base-uri 'none'; "
      "frame-ancestors 'none'";
  EXPECT_EQ(content_security_policy(), expected);
}

TEST(AppContext, PolicyOriginsAreHttpsSchemeAndHostOnly) {
  const PageOrigins& o = page_origins();
  // regex_match has to cover the whole text, so a path or even a trailing slash fails. The
  // character set also leaves out spaces and semicolons, which would otherwise let one origin add
  // a further source or directive to the joined policy.
  const std::regex origin_form(R"(https://[a-z0-9.-]+(:[0-9]+)?)");
  for (std::string_view origin : {o.account_server, o.uapi, o.ruseo, o.dictdev, o.freedict, o.audio}) {
    EXPECT_TRUE(std::regex_match(std::string(origin), origin_form)) << origin;
  }
}

TEST(AppContext, CarriesTheCommandAuthority) {
  const auto context = app_context(testing::fixture_assets());
  ASSERT_NE(context.authority, nullptr);
  // The allowed commands are keyed by name, so 118 counts distinct commands: a second grant for a
  // name already present leaves it unchanged.
  EXPECT_EQ(context.authority->granted().allowed_commands.size(), 118u);
  EXPECT_EQ(context.authority->catalogue().size(), 11u);
  EXPECT_EQ(context.authority->decide("plugin:window|show").error, "Command plugin:window|show not allowed by ACL");
  EXPECT_EQ(context.authority->decide("plugin:fs|write_text_file").kind, shell::CommandDecision::Kind::allowed);
}

TEST(AppContext, IdentityPackageAndBuildSettings) {
  const auto context = app_context(testing::fixture_assets());
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "Lumorel");
  EXPECT_EQ(config.version, "0.3.4");
  EXPECT_EQ(config.identifier, "com.lumorel");
  EXPECT_EQ(config.security.content_security_policy, content_security_policy());
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_FALSE(config.security.inject_global_api);
  EXPECT_FALSE(config.security.local_file_scheme);
  ASSERT_TRUE(config.build.dev_url.has_value());
  EXPECT_EQ(config.build.dev_url->origin(), "http://localhost:5173");
  EXPECT_EQ(config.build.dev_url->path, "/");
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico"}));
  EXPECT_TRUE(config.plugins.empty());

  EXPECT_EQ(context.package.name, "Lumorel");
  // The configuration holds the version as text and the package holds it as numbers; both have to
  // be changed together.
  EXPECT_EQ(context.package.version, (shell::SemVer{0, 3, 4, "", ""}));
  EXPECT_EQ(context.package.description, "Lumorel 青禾记词 — 单机本地桌面版");
  EXPECT_EQ(context.package.package_name, "lumorel");
  EXPECT_FALSE(context.package.authors.empty());
  EXPECT_FALSE(context.app_icon.has_value());
  EXPECT_FALSE(context.tray_icon.has_value());
  EXPECT_TRUE(context.plugin_global_scripts.empty());
}

TEST(AppContext, TheOneWindowMain) {
  const auto context = app_context(testing::fixture_assets());
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto* w = context.window_config("main");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->create);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "青禾记词");
  EXPECT_EQ(w->width, 1100);
  EXPECT_EQ(w->height, 800);
  EXPECT_EQ(w->min_width, 360);
  EXPECT_EQ(w->min_height, 600);
  EXPECT_FALSE(w->max_width.has_value());
  EXPECT_FALSE(w->max_height.has_value());
  EXPECT_FALSE(w->x.has_value());
  EXPECT_FALSE(w->center);
  // Created but not visible: the window exists from the start and something has to show it later.
  EXPECT_FALSE(w->visible);
  EXPECT_TRUE(w->resizable);
  EXPECT_TRUE(w->decorations);
  EXPECT_TRUE(w->focus);
  EXPECT_FALSE(w->fullscreen || w->maximized || w->always_on_top || w->skip_taskbar || w->transparent);
  EXPECT_EQ(w->background_color, (shell::Rgba{0xF4, 0xFA, 0xF8, 0xFF}));
  EXPECT_TRUE(w->drag_drop_enabled);
  EXPECT_FALSE(w->zoom_hotkeys_enabled);
  EXPECT_FALSE(w->use_https_scheme);
  EXPECT_FALSE(w->incognito);
}

TEST(AppContext, DefaultWindowIconIsOpaque16By16) {
  const auto context = app_context(testing::fixture_assets());
  ASSERT_TRUE(context.default_window_icon.has_value());
  const auto& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 16);
  EXPECT_EQ(icon.height, 16);
  // 16 x 16 pixels of four bytes make 1024. The loops below read up to i + 3, so this has to hold
  // before they run.
  ASSERT_EQ(icon.rgba.size(), 1024u);
  // Alpha is the fourth byte of each pixel, hence the start at 3; byte 7, for example, is reported
  // as pixel 1.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 0xFF) << "pixel " << i / 4;
  // Mostly white ground with a blue owl: both are present.
  int ground = 0, blue = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    const int r = icon.rgba[i], g = icon.rgba[i + 1], b = icon.rgba[i + 2];
    // Each condition adds 0 or 1. A white pixel (250, 250, 250) counts as ground only, since 250
    // is not above 250 + 60; (40, 90, 200) counts as blue, since 200 is above both 100 and 110.
    ground += r >= 0xF0 && g >= 0xF0 && b >= 0xF0;
    blue += b > r + 60 && b > g + 20;
  }
  // Of 256 pixels, more than a quarter must be ground and more than an eighth blue.
  EXPECT_GT(ground, 64);
  EXPECT_GT(blue, 32);
}

// The window icon and the executable's 16-pixel icon image are made from one rendering;
// the PNG is read here by the system's own image loader.
TEST(AppContext, DefaultWindowIconIsTheSixteenPixelIconImage) {
  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(LUMOREL_ICON_16_PNG, &error);
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(png), 16);
  ASSERT_EQ(gdk_pixbuf_get_height(png), 16);
  ASSERT_EQ(gdk_pixbuf_get_bits_per_sample(png), 8);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(png));
  const int channels = gdk_pixbuf_get_n_channels(png);
  // Rows in a pixbuf may be padded, so the step from one row to the next has to come from the
  // stride and not from width times channels.
  const int stride = gdk_pixbuf_get_rowstride(png);
  const guchar* pixels = gdk_pixbuf_read_pixels(png);
  const auto icon = manifest::window_icon_rgba();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // With three channels, pixel x = 2, y = 1 lies at stride + 6 in the PNG and at (16 + 2) * 4
      // = 72 in the icon. The PNG has no alpha, so 0xFF stands in for its fourth value.
      const guchar* p = pixels + y * stride + x * channels;
      const auto* q = icon.data() + (y * 16 + x) * 4;
      ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], 0xFF}), (std::array<int, 4>{q[0], q[1], q[2], q[3]}))
          << "pixel " << x << ", " << y;
    }
  }
  g_object_unref(png);
}

TEST(AppContext, TheAssetTableIsMovedIn) {
  auto assets = testing::fixture_assets();
  // Counted before the move, because the contents of a moved-from table cannot be relied on.
  const auto paths = assets.files().size();
  shell::Context context;
  build_app_context(context, std::move(assets));
  EXPECT_EQ(context.assets.files().size(), paths);
  EXPECT_NE(context.assets.find("/index.html"), nullptr);
  EXPECT_EQ(context.assets.script_hashes().size(), 2u);
}

// A context that cannot be built ends the process with the host's fatal code.
TEST(AppContext, FatalExitCode) { EXPECT_EQ(app::kExitFatal, 101); }

}  // namespace
}  // namespace lumorel::manifest
