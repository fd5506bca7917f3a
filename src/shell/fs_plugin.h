// The file plug-in: the page's file operations within the granted file scopes.
//
//   plugin:fs|read_text_file   {path, options?: {baseDir?}}              -> text
//   plugin:fs|read_text_file   {path, options: {baseDir?, offset, length}}
//                              -> {text, start, end, size, stamp}: the characters that begin
//                                 in [offset, offset + length) (see README.md, Transfers)
//   plugin:fs|write_text_file  {path, data: text, options?: {baseDir?, append?, more?}}  -> null
//   plugin:fs|read_file        {path, options?: {baseDir?}}              -> the file's bytes
//   plugin:fs|write_file       {path, options?: {baseDir?, append?, more?, part?: {write, index}}}
//                              + the bytes                               -> null
// read_file and write_file are transfers only (scheme_call.h): their bytes never cross
// as a message. Messages carry small texts only: a whole read_text_file answers files of
// at most kMaxMessageAnswerBytes, a ranged one pieces of at most that.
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
// The folders the host keeps (its data folder and "exports" in it) are reserved: no
// rename moves them or anything into their place, no remove takes them, no write makes a
// file where they are; the refusal says so.
//
// A whole read (read_file) is refused past kMaxFileBytes, and no write or append makes a
// file larger than that: what the page writes it can read back. The parts of one long
// write carry {write, index}: part 0 begins it (a replace, or an append), each next part
// appends and must be the next of the same write, or it fails (and so do the parts after
// it), so parts never land out of order.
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
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/shell/app.h"
#include "src/shell/fs_scope.h"
#include "src/shell/ipc.h"
#include "src/shell/ordered_queues.h"

namespace lumorel::shell {

// The largest file the page's store writes is a shard of 64 MiB (or a main file holding
// one, with its header and system part); with room for that, this caps every whole read
// and every file a write makes.
inline constexpr std::uint64_t kMaxFileBytes = 72ull * 1024 * 1024;
// The most bytes a message's answer carries of a file (read_text_file): its JSON, with
// every byte escaped at worst six times over, stays a few milliseconds' work.
inline constexpr std::uint64_t kMaxMessageAnswerBytes = 256 * 1024;
// The most bytes one piece of a file's bytes carries (read_file with `offset`). The page
// reads a large file in pieces, a few at a time: the webview hands each answer to the
// page 8 KiB a message, and messages of any other call queue behind those already sent,
// so what is on its way at a time bounds how long a small call waits.
inline constexpr std::uint64_t kMaxReadPieceBytes = 4 * 1024 * 1024;

// The name a file command's writes are queued under: its base directory and path as the
// page sent them.
std::string write_queue_key(const nlohmann::json& args);

// The long writes under way, by queue key: which write and which part comes next. Any thread.
class WriteSequences {
 public:
  // Whether part `index` of `write` may be written now (nothing), or why not. Part 0
  // begins the write (replacing the file, or appending to it); every later part appends and
  // must be the next one of the same write, or the write ends.
  std::optional<std::string> admit(const std::string& key, const std::string& write, std::int64_t index, bool append);
  // After the part was written (`ok`), or failed; `last` ends the write.
  void done(const std::string& key, const std::string& write, bool ok, bool last);
  std::size_t open_count() const;

 private:
  struct Open {
    std::string write;
    std::int64_t next = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Open> open_;
};

// Runs one file command now, on the calling thread. Nothing for a command the plug-in
// does not have. `body` is a transfer's body (null for a message); `sequences` checks the
// order of a long write's parts (none: unchecked).
std::optional<CommandResult> run_fs_command(const PathJudge& judge, const CommandScopes& scopes,
                                            std::string_view command, const nlohmann::json& args,
                                            const std::string* body = nullptr, WriteSequences* sequences = nullptr);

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
  // one, every path is refused. `reserved`: folders the host keeps (absolute), which no
  // call renames, removes or writes over, nor any folder holding them.
  explicit FsPlugin(std::optional<std::filesystem::path> app_data_dir, std::vector<std::filesystem::path> reserved = {});

  std::string_view name() const override { return "fs"; }
  bool on_command(PluginCall& call) override;

  const PathJudge& judge() const { return judge_; }

 private:
  PathJudge judge_;
  OrderedQueues writes_;
  WriteSequences sequences_;
};

}  // namespace lumorel::shell
