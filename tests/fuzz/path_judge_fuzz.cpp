// Paths as the page sends them, judged in a data folder that holds links leading out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/shell/authority.h"
#include "src/shell/fs_scope.h"
#include "tests/fuzz/fuzz_support.h"

using namespace lumorel::shell;
namespace fs = std::filesystem;

namespace {

struct World {
    fs::path app_data;
    fs::path outside;
    CommandAuthority authority = CommandAuthority::for_app();
    CommandScopes scopes;
    PathJudge judge{{}};

    World() {
        const fs::path root = lumorel::fuzz::scratch_folder();
        app_data = root / "data" / "com.lumorel";
        outside = root / "outside";
        fs::create_directories(app_data / "lumorel" / "exports");
        fs::create_directories(outside);
        std::ofstream(outside / "secret") << "secret";
        // Links of every kind: out, up, in a loop, to a file outside, and a good one.
        fs::create_directory_symlink(outside, app_data / "lumorel" / "out");
        fs::create_directory_symlink("../..", app_data / "lumorel" / "up");
        fs::create_symlink("loop", app_data / "lumorel" / "loop");
        fs::create_symlink(outside / "secret", app_data / "lumorel" / "secret");
        fs::create_directory_symlink("exports", app_data / "lumorel" / "in");
        judge = PathJudge({{"APPDATA", app_data}}, {app_data / "lumorel", app_data / "lumorel" / "exports"});
        scopes = authority.decide("plugin:fs|write_text_file").scopes;
    }
};

World& world() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    World& w = world();
    // The first byte says how the path is given: relative to the data folder, or absolute.
    const bool relative = data[0] & 1;
    const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto judged = w.judge.judge(w.scopes, path, relative ? std::optional(BaseDirectory::app_data) : std::nullopt);
    if (!judged) {
        FUZZ_CHECK(!judged.error.empty());
        return 0;
    }
    const fs::path& p = *judged.path;
    FUZZ_CHECK(p.is_absolute());
    FUZZ_CHECK(p.native().size() <= kMaxPathBytes);
    for (const auto& part : p) FUZZ_CHECK(part != "." && part != "..");
    // Inside the data folder (or it), never outside, whatever the links say.
    const auto base = resolve_physical(w.app_data);
    FUZZ_CHECK(base.has_value());
    FUZZ_CHECK(p.native().compare(0, base->native().size(), base->native()) == 0);
    FUZZ_CHECK(w.judge.admits(w.scopes, p));
    (void)w.judge.is_reserved(p);
    (void)w.judge.holds_scope_root(w.scopes, p);
    return 0;
}
