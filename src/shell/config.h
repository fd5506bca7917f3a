// The application context: the fixed record the host hands to the framework when it
// builds the application. The framework reads it and never changes it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/shell/asset_table.h"
#include "src/shell/semver.h"
#include "src/shell/url.h"

namespace lumorel::shell {

class CommandAuthority;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0xFF;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// One window. Sizes are logical pixels; unset optionals leave the choice to the system.
struct WindowConfig {
  std::string label;
  bool create = true;            // made when the application starts
  std::string url = "index.html";  // a path inside the page's own files
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::optional<Rgba> background_color;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  bool incognito = false;
  bool javascript_enabled = true;
  bool browser_extensions_enabled = false;
  bool general_autofill_enabled = true;
};

struct SecurityConfig {
  std::string content_security_policy;  // sent with every HTML page, script hashes added
  bool freeze_prototype = false;
  bool inject_global_api = false;  // no framework global object in the page
  bool local_file_scheme = false;  // no URL scheme that reads local files
};

struct BuildConfig {
  std::optional<Url> dev_url;  // read by development builds only
  std::string frontend_dist;   // the built page that became the asset table
};

struct BundleConfig {
  std::vector<std::string> icons;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-application data directory
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, std::string> plugins;  // per-plug-in settings; empty runs defaults
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // the short machine name ("lumorel")
};

// A picture as RGBA rows from the top; the pixels live in static storage.
struct Icon {
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct Context {
  Config config;
  PackageInfo package;
  std::optional<Icon> app_icon;
  std::optional<Icon> tray_icon;
  std::optional<Icon> default_window_icon;
  AssetTable assets;  // every page request is served from here
  // Decides every command the page invokes; without one, every framework command is
  // refused and only the host's own commands pass.
  std::shared_ptr<const CommandAuthority> authority;
  std::vector<std::string> plugin_global_scripts;

  const WindowConfig* window_config(std::string_view label) const {
    for (const auto& w : config.windows) {
      if (w.label == label) return &w;
    }
    return nullptr;
  }
};

}  // namespace lumorel::shell
