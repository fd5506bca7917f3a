/*
 * Turns the constants below, the page origins, the window icon and the caller's asset table into
 * one filled shell context. build_app_context prepares the configuration, package information and
 * command authority in locals and assigns them to the destination only at the end, so a
 * ContextError leaves the destination as it was. app_context runs the same path on a fresh context
 * and returns it.
 */
#include "manifest/app_context.h"

#include <array>
#include <memory>
#include <string_view>

#include "manifest/catalogue.h"
#include "manifest/granted.h"
#include "manifest/page_origins.h"
#include "manifest/window_icon.h"
#include "src/shell/authority.h"

namespace lumorel::manifest {
namespace {

constexpr std::string_view kProductName = "Lumorel";
constexpr std::string_view kVersion = "0.3.4";
constexpr std::string_view kIdentifier = kAppIdentifier;
constexpr std::string_view kTitle = "青禾记词";
constexpr std::string_view kDescription = "Lumorel 青禾记词 — 单机本地桌面版";
constexpr std::string_view kAuthors = "Lumorel";
constexpr std::string_view kPackageName = "lumorel";
constexpr std::string_view kDevUrl = "http://localhost:5173/";
constexpr std::string_view kFrontendDist = "../dist";

std::string join(std::string_view head, std::initializer_list<std::string_view> origins) {
  // One space goes before each origin, so a head of media-src 'self' with origins A and B becomes
  // media-src 'self' A B. An empty list returns the head unchanged.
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
  const PageOrigins& o = page_origins();
  // The array length must equal the number of directives. A surplus directive fails to compile,
  // but a missing one leaves an empty string at the end, for which the loop below would still
  // append a separator.
  const std::array<std::string, 10> directives{
      "default-src 'self'",
      "img-src 'self' data:",
      "style-src 'self' 'unsafe-inline'",
      "font-src 'self'",
      "script-src 'self'",
      join("connect-src 'self'", {o.account_server, o.uapi, o.ruseo, o.dictdev, o.freedict}),
      join("media-src 'self'", {o.uapi, o.audio}),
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
  // The configuration keeps this constant as text, while the package information holds the parsed
  // form, so a text that is not a semantic version stops the whole fill.
  auto version = shell::SemVer::parse(kVersion);
  if (!version) throw ContextError("invalid version: " + std::string(kVersion));
  package.version = std::move(*version);
  package.authors = std::string(kAuthors);
  package.description = std::string(kDescription);
  package.package_name = std::string(kPackageName);

  // The command authority, from the permission catalogue and the granted set drawn
  // from it; it decides every command the page invokes.
  auto catalogue = build_permission_catalogue();
  // The granted set must be derived before the next statement moves the catalogue away. It holds
  // copies of command names and scope paths, not pointers into the catalogue, so the move does not
  // disturb it.
  auto granted = build_granted_set(catalogue);
  auto authority = std::make_shared<const shell::CommandAuthority>(std::move(catalogue), std::move(granted));

  destination.config = std::move(config);
  destination.package = std::move(package);
  // The caller may pass a context that was filled before, so fields without a value here are
  // cleared explicitly, as are the plug-in scripts below.
  destination.app_icon.reset();
  destination.tray_icon.reset();
  destination.default_window_icon = default_window_icon();
  destination.authority = std::move(authority);
  destination.assets = std::move(assets);
  destination.plugin_global_scripts.clear();
}

shell::Context app_context(shell::AssetTable assets) {
  shell::Context context;
  build_app_context(context, std::move(assets));
  return context;
}

}  // namespace lumorel::manifest
