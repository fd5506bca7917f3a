// Cost of resolving and judging a path as it grows: the time per component should stay
// flat (linear in the path's length), both for components that do not exist yet and
// for real nested folders. The page's own paths are refused above the system's limit
// before any of this runs; resolving itself has no limit, so it is measured beyond it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "src/shell/authority.h"
#include "src/shell/fs_scope.h"

namespace {

namespace fs = std::filesystem;
using lumorel::shell::resolve_physical;

// A temporary folder with `depth` nested real folders "d".
struct Tree {
  fs::path root;
  fs::path deepest;
  explicit Tree(int depth) {
    char tmpl[] = "/tmp/lumorel-path-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    deepest = root;
    for (int i = 0; i < depth; ++i) deepest /= "d";
    fs::create_directories(deepest);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_ResolveMissingComponents(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::string path = "/tmp/lumorel-no-such-folder";
  for (int i = 0; i < n; ++i) path += "/a";
  for (auto _ : state) benchmark::DoNotOptimize(resolve_physical(path));
  state.SetComplexityN(n);
}
BENCHMARK(BM_ResolveMissingComponents)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

void BM_ResolveRealFolders(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  Tree tree(n);
  const fs::path path = tree.deepest / "file.txt";
  for (auto _ : state) benchmark::DoNotOptimize(resolve_physical(path));
  state.SetComplexityN(n);
}
BENCHMARK(BM_ResolveRealFolders)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Complexity(benchmark::oN);

// A whole judgement of a page path at the limit, against the application's scopes.
void BM_JudgeAPathAtTheLimit(benchmark::State& state) {
  Tree tree(1);
  const fs::path app_data = tree.root / "com.lumorel";
  fs::create_directories(app_data / "lumorel");
  lumorel::shell::PathJudge judge({{"APPDATA", app_data}});
  const auto authority = lumorel::shell::CommandAuthority::for_app();
  const auto decision = authority.decide("plugin:fs|write_text_file");
  std::string path = "lumorel";
  while ((app_data / path).native().size() + 2 <= lumorel::shell::kMaxPathBytes) path += "/a";
  for (auto _ : state) benchmark::DoNotOptimize(judge.judge(decision.scopes, path, lumorel::shell::BaseDirectory::app_data));
  state.counters["path_bytes"] = static_cast<double>((app_data / path).native().size());
}
BENCHMARK(BM_JudgeAPathAtTheLimit);

}  // namespace
