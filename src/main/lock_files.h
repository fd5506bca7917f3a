// The lock files in the application-data folder "lumorel": ".instance.lock", written while
// this process holds the instance (informative: the process id and the time), and ".lock",
// which is only ever removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "src/main/data_dir.h"

namespace lumorel::app {

inline constexpr const char* kInstanceLockFile = ".instance.lock";
inline constexpr const char* kLockFile = ".lock";

// "{pid}|{milliseconds since the Unix epoch}", without a line end.
std::string instance_lock_text(std::uint32_t pid, std::int64_t unix_ms);

// Milliseconds since the Unix epoch, 0 before it.
std::int64_t unix_time_ms();

// Creates the folder and writes ".instance.lock"; failures are ignored.
void write_instance_lock(const HostPaths& paths);

// Removes ".instance.lock" and then ".lock"; every failure is ignored.
void remove_stale_lock_files(const HostPaths& paths);

}  // namespace lumorel::app
