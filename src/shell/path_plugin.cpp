/*
 * Answers one command by working on path text. on_command checks the code, asks the file plug-in
 * for its folder, joins the optional path and normalises the result. Any other command returns
 * false unanswered; true means the call was resolved or rejected.
 */
#include "src/shell/path_plugin.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include "src/shell/fs_plugin.h"
#include "src/shell/fs_scope.h"

namespace lumorel::shell {

bool PathPlugin::on_command(PluginCall& call) {
  if (call.command != "resolve_directory") return false;
  const auto directory = call.args.find("directory");
  if (directory == call.args.end() || !directory->is_number_integer()) {
    call.responder.reject("invalid argument `directory`");
    return true;
  }
  const std::int64_t code = directory->get<std::int64_t>();
  const auto base = base_directory_from_code(code);
  if (!base) {
    call.responder.reject("unknown base directory " + std::to_string(code));
    return true;
  }
  const auto* files = dynamic_cast<const FsPlugin*>(call.app.plugin("fs"));
  // If the file plug-in is absent the cast gives null, which ends in the same rejection as an
  // unknown folder.
  const auto folder = files ? files->judge().folder(*base) : std::nullopt;
  if (!folder) {
    call.responder.reject("the folder of base directory " + std::to_string(code) + " is not known");
    return true;
  }
  std::filesystem::path resolved = *folder;
  if (auto path = call.args.find("path"); path != call.args.end() && !path->is_null()) {
    if (!path->is_string()) {
      call.responder.reject("invalid argument `path`");
      return true;
    }
    // Refused before it is copied or normalised: this runs on the main loop, and no file
    // call would take a longer path anyway.
    const auto& text = path->get_ref<const std::string&>();
    if (text.size() > kMaxPathBytes) {
      call.responder.reject(path_too_long(text.size()));
      return true;
    }
    // An absolute `path` replaces the folder here instead of being appended.
    resolved /= text;
  }
  // Each part may fit while the joined path does not.
  if (resolved.native().size() > kMaxPathBytes) {
    call.responder.reject(path_too_long(resolved.native().size()));
    return true;
  }
  // Dots are settled from the text alone, without following links. "/a/b/../" becomes "/a/", then
  // "/a"; the size check keeps a bare "/".
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  call.responder.resolve(text);
  return true;
}

}  // namespace lumorel::shell
