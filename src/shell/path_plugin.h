// The path plug-in: where the base directories are.
//
//   plugin:path|resolve_directory {directory, path?} -> text: the folder of the base-directory
//                                                       code `directory`, joined with `path`
//
// The codes and their folders are the file plug-in's (fs_scope.h), so a path the page
// builds here names the same file that a file call with that `baseDir` would.
#pragma once

#include "src/shell/app.h"

namespace lumorel::shell {

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  bool on_command(PluginCall& call) override;
};

}  // namespace lumorel::shell
