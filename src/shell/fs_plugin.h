// The file plug-in: the page's file operations within the granted file scopes.
//
//   plugin:fs|read_text_file   {path, options?: {baseDir?}}              -> text
//   plugin:fs|read_text_file   {path, options: {baseDir?, offset, length}}
//                              -> {text, start, end, size, stamp}: the characters that begin
//                                 in [offset, offset + length) (see README.md, Ranged reads)
//   plugin:fs|write_text_file  {path, data: text, options?: {baseDir?, append?, more?}}  -> null
//   plugin:fs|exists           {path, options?: {baseDir?}}              -> boolean
//   plugin:fs|mkdir            {path, options?: {baseDir?, recursive?}}  -> null
//   plugin:fs|remove           {path, options?: {baseDir?, recursive?}}  -> null
//   plugin:fs|rename           {oldPath, newPath, options?: {oldPathBaseDir?, newPathBaseDir?}} -> null
//
// `baseDir` is a base-directory code (1: the application-data folder); without one a
// path must be absolute. Every path is joined with its base folder and resolved ("..",
// "." and symbolic links, component by component) before it is judged. The operation
// then walks that resolved path again holding each folder open and following no link
// (held_folder.h), and works relative to the folder it holds: neither ".." nor a link,
// not even one swapped in after the judging, leads outside the scopes. A path the scopes
// do not admit fails with "forbidden path: " and the path.
//
// Files are created owner-only (0600) and folders 0700; a write makes an existing file
// owner-only too. A write is synced before it is answered, and a rename syncs the
// folders it changed, so a replace (write a copy, rename it) survives a power cut.
//
// Every operation runs on a runtime worker; its answer returns on the main loop. Writes
// to one file (as the page names it) run one at a time in the order they arrived, so the
// page may send several parts of a long text at once and they still land in order. When the
// application manages a FileWriteActivity, every write and rename is recorded in it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/shell/app.h"
#include "src/shell/fs_scope.h"
#include "src/shell/ipc.h"
#include "src/shell/ordered_queues.h"

namespace lumorel::shell {

// The name a file command's writes are queued under: its base directory and path as the
// page sent them.
std::string write_queue_key(const nlohmann::json& args);

// Runs one file command now, on the calling thread. Nothing for a command the plug-in
// does not have.
std::optional<CommandResult> run_fs_command(const PathJudge& judge, const CommandScopes& scopes,
                                            std::string_view command, const nlohmann::json& args);

// When the page last wrote through the plug-in, for whoever must tell a page that is
// still writing from one that has gone quiet (the close guard). Writes and renames count:
// a call arriving, and its answer. Any thread.
class FileWriteActivity {
 public:
  using Clock = std::chrono::steady_clock;

  void started(Clock::time_point at);
  void finished(Clock::time_point at);

  // Whether a write is under way now, or one arrived or was answered at most `quiet`
  // before `now`.
  bool busy(Clock::time_point now, Clock::duration quiet) const;

 private:
  void stamp(Clock::time_point at);

  std::atomic<int> in_flight_{0};
  std::atomic<Clock::rep> last_{Clock::time_point::min().time_since_epoch().count()};
};

class FsPlugin final : public Plugin {
 public:
  // `app_data_dir` is the per-application data folder that "$APPDATA" names; without
  // one, every path is refused.
  explicit FsPlugin(std::optional<std::filesystem::path> app_data_dir);

  std::string_view name() const override { return "fs"; }
  bool on_command(PluginCall& call) override;

  const PathJudge& judge() const { return judge_; }

 private:
  PathJudge judge_;
  OrderedQueues writes_;
};

}  // namespace lumorel::shell
