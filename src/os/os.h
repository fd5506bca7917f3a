// Operating-system services of the host, behind one small interface. Each platform folder
// (linux/, win32/) implements it with the system's own calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
    failed,        // the guard could not be made
};

struct GuardResult {
    GuardStatus status = GuardStatus::failed;
    GuardHandle handle = kNoGuard;
};

// `name` is the full name the host uses on every platform, namespace prefix included
// (kInstanceMutexName): Windows makes a named mutex of it in the global namespace; Linux
// binds an abstract-namespace Unix socket under the same bytes.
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

// Data protection of the machine key, file attributes and opening a folder in the file
// manager are added here by the commands that use them.

}  // namespace lumorel::os
