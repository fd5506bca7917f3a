// The host's command handler: answers the page's commands with plain names. A name it
// does not answer is reported as not handled, and the bridge fails the call with its
// unknown-command error.
//
//   set_hidden             {}                      -> null  (the key file made private)
//   save-export            {filename, bytes}       -> the written file's path
//                          {filename, text|bytes, part: {upload, index, last}}
//                                                  -> null, and the path after the last part
//   get-data-dir           {}                      -> the data directory's path
//   confirm_close          {}                      -> null  (the window is then destroyed)
//                          {notSaved: {what, why, closeAnyway?}}
//                                                  -> whether the window closes: the page's
//                                                     close-time write failed; the window stays
//                                                     open for the page to say so, unless the
//                                                     system asked for the close or the page
//                                                     asks to close anyway (the failure then
//                                                     goes to standard error)
//   reveal_in_explorer     {absolutePath}          -> null  (the data directory or its exports opened
//                                                          in the file manager)
//   protect_machine_key    {dataB64}               -> "DP1:..." (or "RAW:..." without a secret store)
//   unprotect_machine_key  {stored}                -> Base64 of the key bytes
//   claim_single_instance  {}                      -> true when another instance holds the data
//
// save-export's bytes are the body of a transfer (scheme_call.h), which is how the page
// sends them; a message may carry them instead as `bytes` (Base64 text, or an array of
// byte values) or `text` (written as its UTF-8). A large export comes as parts of one
// upload (export_parts.h): part 0 begins it, the last one moves it into place, a failing
// part leaves no file, and no upload writes more than the import reads. save-export's file
// work runs on a runtime worker, the parts of one upload in the order they came.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/main/data_dir.h"
#include "src/main/machine_key.h"
#include "src/shell/ipc.h"

namespace lumorel::app {

// What the commands act on beside their arguments; the system's services unless a test
// stands in.
struct CommandEnv {
    HostPaths paths = HostPaths::system();
    ProtectOps protect;
    std::function<bool()> claim_instance;
    std::function<void()> release_instance;
    std::function<void()> allow_close;
    // Whether the close under way was asked for by the system (nobody can answer).
    std::function<bool()> close_unattended;
    // Ends the time limits of the close requests held so far: the window stays open.
    std::function<void()> keep_window_open;
    // The page's close-time write moved on (close_progress): the close limit waits on.
    std::function<void()> note_close_progress;
    // Destroys the window that made the call (after the answer has gone out).
    std::function<void()> destroy_calling_window;
    std::function<os::Result<bool>(const std::filesystem::path&)> open_folder = os::open_in_file_manager;
    std::function<bool(const std::filesystem::path&)> is_network_path = os::is_network_path;
};

// The text a call fails with when a page argument is missing or of the wrong type.
std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view why);

// Runs command `name` with `args` on the calling thread; nothing when `name` is none of
// the eight, or the close guard's heartbeat close_progress (compared exactly,
// case-sensitively). `body` is a transfer's body (null for a message): save-export then
// writes it in place of `bytes` or `text`.
std::optional<shell::CommandResult> run_app_command(const CommandEnv& env, std::string_view name,
                                                    const nlohmann::json& args, const std::string* body = nullptr);

// The last name component of an export's file name, or nothing when it has none or it is
// not a plain name a file may have.
std::optional<std::string> export_file_name(std::string_view filename);

std::optional<shell::CommandResult> invoke_app_command(shell::HostCall& call);

}  // namespace lumorel::app
