// A real application in a test (needs an X display; the test skips without one): a
// temporary home for the webview's data and cache, and contexts on the fixture page.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "src/shell/config.h"
#include "tests/unit/support/fixture.h"

namespace lumorel::testing {

inline constexpr const char* kFixturePolicy = "default-src 'self'; script-src 'self'; object-src 'none'";

// A window made hidden, as the program's own window "main" is.
inline shell::WindowConfig hidden_window(std::string label, std::string title = {}) {
  shell::WindowConfig w;
  w.label = std::move(label);
  w.title = title.empty() ? "Lumorel test " + w.label : std::move(title);
  w.width = 640;
  w.height = 480;
  w.min_width = 360;
  w.min_height = 300;
  w.visible = false;
  w.background_color = shell::Rgba{0xF4, 0xFA, 0xF8, 0xFF};
  return w;
}

// The fixture page under a small policy; no authority, so no framework command passes.
inline shell::Context fixture_context(std::vector<shell::WindowConfig> windows) {
  shell::Context c;
  c.config.product_name = "Lumorel";
  c.config.identifier = "com.lumorel.test";
  c.config.windows = std::move(windows);
  c.config.security.content_security_policy = kFixturePolicy;
  c.assets = fixture_assets();
  return c;
}

// Each test gets its own data, state and cache folders (XDG_DATA_HOME, XDG_STATE_HOME,
// XDG_CACHE_HOME), removed after it.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    home_ = std::filesystem::temp_directory_path() / ("lumorel-app-test-" + std::to_string(::getpid()));
    g_setenv("XDG_DATA_HOME", (home_ / "data").c_str(), TRUE);
    g_setenv("XDG_STATE_HOME", (home_ / "state").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), TRUE);
    std::filesystem::create_directories(home_ / "cache");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  std::filesystem::path data_home() const { return home_ / "data"; }
  std::filesystem::path state_home() const { return home_ / "state"; }

  std::filesystem::path home_;
};

}  // namespace lumorel::testing
