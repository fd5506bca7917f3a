// What a test did at the system's door: one test of this test program run again under
// strace, with the paths of descriptors shown, so a test can check the order of calls
// that leave no other trace (a sync of a folder, the flags a file was opened with).
//
// The traced test is named DISABLED_... so that only such a run starts it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace lumorel::testing {

// A fresh folder for a traced run (its trace and what the traced test writes), removed
// when it goes.
class TraceFolder {
 public:
  TraceFolder() {
    char tmpl[] = "/tmp/lumorel-trace-XXXXXX";
    if (::mkdtemp(tmpl)) path_ = std::filesystem::canonical(tmpl);
  }
  ~TraceFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TraceFolder(const TraceFolder&) = delete;
  TraceFolder& operator=(const TraceFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folder a traced test works in (given by the test that traced it); empty elsewhere.
inline std::filesystem::path traced_folder() {
  const char* dir = std::getenv("LUMOREL_TRACED_FOLDER");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// Runs test `name` (Suite.DISABLED_Test) of this program under strace for the system
// calls `calls`, with LUMOREL_TRACED_FOLDER set to `folder`. Gives the trace, one line a
// call, or nothing when strace cannot run here.
inline std::optional<std::vector<std::string>> trace_test(const std::string& name, const std::string& calls,
                                                          const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  const std::filesystem::path log = folder / "trace.txt";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=" + name;
  const std::string trace = "trace=" + calls;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("LUMOREL_TRACED_FOLDER", folder.c_str(), 1);
    const char* argv[] = {"strace", "-f", "-qq", "-y", "-e", trace.c_str(), "-o", log.c_str(), self.c_str(),
                          filter.c_str(), "--gtest_also_run_disabled_tests", nullptr};
    ::execvp("strace", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first line at or after `from` that holds every one of `parts`; lines.size() when none.
inline std::size_t find_line(const std::vector<std::string>& lines, std::initializer_list<std::string> parts,
                             std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    bool all = true;
    for (const auto& p : parts) all = all && lines[i].find(p) != std::string::npos;
    if (all) return i;
  }
  return lines.size();
}

}  // namespace lumorel::testing
