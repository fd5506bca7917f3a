// The built-in application context: who the application is, its one window "main",
// the page's content security policy, the build and packaging settings, the package
// information, the default window icon and the page files. Every value is a constant
// of the build; nothing is read from disk or the command line.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "src/shell/asset_table.h"
#include "src/shell/config.h"

namespace lumorel::manifest {

// The application identifier: it names the per-application data directory.
inline constexpr std::string_view kAppIdentifier = "com.lumorel";

// A fixed text of the context (the development address, the version) failed to parse.
class ContextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The content security policy of the page, without the script hashes that the
// framework adds when it serves a page.
std::string content_security_policy();

// Fills `destination` in place; the asset table is moved into it. Throws ContextError.
void build_app_context(shell::Context& destination, shell::AssetTable assets);

// The finished context, by value (forwards to build_app_context).
shell::Context app_context(shell::AssetTable assets);

}  // namespace lumorel::manifest
