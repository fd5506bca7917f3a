// Operating-system services of the host, behind one small interface. Each platform folder
// (linux/, win32/) implements it with the system's own calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorel::os {

// A value or the system's description of why there is none.
template <typename T>
struct Result {
    std::optional<T> value;
    std::string error;

    static Result ok(T v) { return Result{std::move(v), {}}; }
    static Result fail(std::string e) { return Result{std::nullopt, std::move(e)}; }
    explicit operator bool() const { return value.has_value(); }
};

// ---- Single-instance guard ----------------------------------------------------------
//
// A machine-wide named guard that exists while a process holds it and vanishes when the
// holder gives it up or ends. It is used only for its existence, never waited on.

// Pointer-sized handle of a held guard; kNoGuard is the empty slot.
using GuardHandle = std::uintptr_t;
inline constexpr GuardHandle kNoGuard = 0;

enum class GuardStatus {
    created,       // this call made the guard; `handle` holds it
    already_held,  // the name exists: another holder (possibly this process) has it
    other_user,    // the name exists and a process of another user holds it (`holder_uid`);
                   // Linux only, where any user can take any name
    failed,        // the guard could not be made
};

struct GuardResult {
    GuardStatus status = GuardStatus::failed;
    GuardHandle handle = kNoGuard;
    std::uint32_t holder_uid = 0;  // with other_user: the holder's user id
};

// `name` is the full name the host uses on every platform, namespace prefix included
// (kInstanceMutexName): Windows makes a named mutex of it in the global namespace. Linux
// binds an abstract-namespace Unix socket under the name followed by "." and the user's
// id (guard_name_for_user), so each user of the machine has an instance of their own; a
// name that is taken is answered other_user when its socket belongs to another user (the
// system's socket listing says whose it is), already_held otherwise.
GuardResult create_instance_guard(std::string_view name);
// Gives up a held guard; the name is free again once no handle of it stays open.
void close_instance_guard(GuardHandle handle);

// ---- Hand-over to the running instance ---------------------------------------------

// Looks for a top-level window whose whole title equals `title` (ignoring ASCII case),
// hidden ones included; when found, restores it (shows a hidden window, un-minimises a
// minimised one) and raises it. True when such a window was found; whether the system
// let it come to the front is not reported.
bool restore_window_by_title(std::string_view title);

// ---- Paths ---------------------------------------------------------------------------

// The running executable's full path.
Result<std::filesystem::path> executable_path();

// The per-user application-data folder of the system (before any application's folder).
Result<std::filesystem::path> user_data_dir();

// The per-application data directory: the per-user folder joined with `identifier`.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// A path as the system spells it once links and "." / ".." are resolved: on Windows the
// extended-length form (\\?\C:\... or \\?\UNC\server\share\...), on Linux the plain
// absolute path. Fails (system description) when the path does not exist or cannot be opened.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// True when `canonical` (a canonical_path answer) lies on a network location: a UNC path
// on Windows; on Linux a folder on a network file system (NFS, SMB/CIFS, and the like).
bool is_network_path(const std::filesystem::path& canonical);

// The running process's id.
std::uint32_t current_process_id();

// ---- Data protection of the machine key --------------------------------------------
//
// Seals bytes so that only the same user (on the same machine, or with the same secret
// store) can open them again. `entropy` is extra data that both calls must give alike
// (Windows: the optional entropy of the data-protection service; Linux: the additional
// authenticated data of the AES-256-GCM seal under the user's wrapping key in the Secret
// Service).

enum class ProtectStatus {
    ok,           // `bytes` holds the result
    unavailable,  // no per-user secret store can be reached (Linux without a Secret Service);
                  // never answered on Windows
    failed,       // the service refused or the data does not open (other user, other
                  // entropy, damaged blob); `error` says why, for diagnostics only
};

struct ProtectResult {
    ProtectStatus status = ProtectStatus::failed;
    std::vector<std::uint8_t> bytes;
    std::string error;
};

// Seals `plain`; `bytes` is the opaque blob to store.
ProtectResult protect_data(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> entropy);
// Opens a blob of protect_data made with the same `entropy`; `bytes` is the plain data.
ProtectResult unprotect_data(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy);

// ---- Key file privacy -----------------------------------------------------------------

// Keeps the key file out of sight of others. Windows: sets the file's attributes to
// exactly FILE_ATTRIBUTE_HIDDEN (every other attribute cleared). Linux: the dot name hides
// it already; sets its mode to owner read/write only (0600), on the file opened without
// following a link (a link is refused, never changed through). False when the file is
// missing or the change fails.
bool make_key_file_private(const std::filesystem::path& file);

// ---- Private folders ------------------------------------------------------------------
//
// The folders that hold the user's data. Linux: owner-only (0700). Windows: the user's
// profile folders are private already; the folders are made as the system makes them.

// Creates `folder` and every missing parent; those it makes are private from the start.
// False when it could not be made.
bool create_private_folders(const std::filesystem::path& folder);

// Makes an existing folder private again (Linux: mode 0700, on the folder opened without
// following a link). True when it is private now or does not exist.
bool make_folder_private(const std::filesystem::path& folder);

// Makes an existing data file private again (Linux: mode 0600, on the file opened without
// following a link; a link is refused). True when it is private now or does not exist.
bool make_file_private(const std::filesystem::path& file);

// ---- File manager ---------------------------------------------------------------------

// Opens `folder` (a canonical directory path, already checked by the caller) in the
// desktop's file manager and returns at once, without waiting for it and through no shell.
// Only a folder is ever opened, whatever the path names by the time the handler reads it.
// Windows: the shell's "explore" verb on the folder's item list (extended-length prefix
// shortened), which fails for anything but a folder. Linux: the default handler of the
// type "inode/directory", started with the folder. On failure, `error` is the system's
// description.
Result<bool> open_in_file_manager(const std::filesystem::path& folder);

// ---- End of session -------------------------------------------------------------------

// Routes the system's requests to end the program (Linux: SIGTERM, SIGHUP, SIGINT and the
// session manager's end of session; Windows: the end-of-session and console-close
// notices) to `request_close`, which runs on the main loop and asks the window to close
// the ordinary way. It is handed `closed`, to be called once that close has written the
// data or its time limit has passed (Linux answers the session manager then). Call once,
// on the main loop, after the window exists.
using CloseRequest = std::function<void(std::function<void()> closed)>;
void route_end_of_session(CloseRequest request_close);

}  // namespace lumorel::os
