#include "manifest/app_context.h"

#include <array>
#include <string_view>

#include "manifest/window_icon.h"

namespace lumorel::manifest {
namespace {

constexpr std::string_view kProductName = "Lumorel";
constexpr std::string_view kVersion = "0.3.4";
constexpr std::string_view kIdentifier = "com.lumorel";
constexpr std::string_view kTitle = "青禾记词";
constexpr std::string_view kDescription = "Lumorel 青禾记词 — 单机本地桌面版";
constexpr std::string_view kAuthors = "Lumorel";
constexpr std::string_view kPackageName = "lumorel";
constexpr std::string_view kDevUrl = "http://localhost:5173/";
constexpr std::string_view kFrontendDist = "../dist";

// Origins the page talks to (scheme and host only). They must match the addresses
// the page uses: the account server's default base address and the online
// dictionary services' base addresses.
constexpr std::string_view kAccountServer = "https://api.lumorel.app";
constexpr std::string_view kUapiService = "https://uapi.lumorel.app";
constexpr std::string_view kRuseoService = "https://ruseo.lumorel.app";
constexpr std::string_view kDictdevService = "https://dictdev.lumorel.app";
constexpr std::string_view kFreedictService = "https://freedict.lumorel.app";
constexpr std::string_view kAudioService = "https://audio.lumorel.app";

std::string join(std::string_view head, std::initializer_list<std::string_view> origins) {
  std::string out(head);
  for (const auto origin : origins) out.append(" ").append(origin);
  return out;
}

shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = std::string(kTitle);
  w.width = 1100;
  w.height = 800;
  w.min_width = 360;
  w.min_height = 600;
  w.visible = false;  // shown by the start-up task
  w.background_color = shell::Rgba{0xF4, 0xFA, 0xF8, 0xFF};
  return w;
}

}  // namespace

std::string content_security_policy() {
  const std::array<std::string, 10> directives{
      "default-src 'self'",
      "img-src 'self' data:",
      "style-src 'self' 'unsafe-inline'",
      "font-src 'self'",
      "script-src 'self'",
      join("connect-src 'self'", {kAccountServer, kUapiService, kRuseoService, kDictdevService, kFreedictService}),
      join("media-src 'self'", {kUapiService, kAudioService}),
      "object-src 'none'",
      "base-uri 'none'",
      "frame-ancestors 'none'",
  };
  std::string policy;
  for (const auto& d : directives) {
    if (!policy.empty()) policy.append("; ");
    policy.append(d);
  }
  return policy;
}

void build_app_context(shell::Context& destination, shell::AssetTable assets) {
  shell::Config config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows = {main_window()};
  config.security.content_security_policy = content_security_policy();
  config.security.freeze_prototype = false;
  config.security.inject_global_api = false;
  config.security.local_file_scheme = false;

  auto dev_url = shell::Url::parse(kDevUrl);
  if (!dev_url) throw ContextError("invalid development address: " + std::string(kDevUrl));
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = std::string(kFrontendDist);
  config.bundle.icons = {"icons/icon.png", "icons/icon.ico"};
  config.plugins.clear();

  shell::PackageInfo package;
  package.name = std::string(kProductName);
  auto version = shell::SemVer::parse(kVersion);
  if (!version) throw ContextError("invalid version: " + std::string(kVersion));
  package.version = std::move(*version);
  package.authors = std::string(kAuthors);
  package.description = std::string(kDescription);
  package.package_name = std::string(kPackageName);

  destination.config = std::move(config);
  destination.package = std::move(package);
  destination.app_icon.reset();
  destination.tray_icon.reset();
  destination.default_window_icon = default_window_icon();
  destination.assets = std::move(assets);
  destination.plugin_global_scripts.clear();
}

shell::Context app_context(shell::AssetTable assets) {
  shell::Context context;
  build_app_context(context, std::move(assets));
  return context;
}

}  // namespace lumorel::manifest
