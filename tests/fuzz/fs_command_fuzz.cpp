// File commands with arguments as a compromised page could send them, run on a data folder
// of their own beside a folder that must never change.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "src/shell/authority.h"
#include "src/shell/fs_plugin.h"
#include "tests/fuzz/fuzz_support.h"

using namespace lumorel::shell;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCommands[] = {"read_text_file", "write_text_file", "exists", "mkdir", "remove",
                                     "rename",         "read_dir",        "read_file", "write_file"};

struct World {
    fs::path app_data;
    fs::path outside;
    CommandAuthority authority = CommandAuthority::for_app();
    std::unique_ptr<FsPlugin> plugin;
    WriteSequences sequences;

    World() {
        const fs::path root = lumorel::fuzz::scratch_folder();
        app_data = root / "data" / "com.lumorel";
        outside = root / "outside";
        fs::create_directories(app_data / "lumorel" / "exports");
        fs::create_directories(outside / "deep");
        std::ofstream(outside / "secret") << "secret";
        std::ofstream(app_data / "lumorel" / "store.json") << "LM2:x";
        fs::create_directory_symlink(outside, app_data / "lumorel" / "out");
        fs::create_symlink(outside / "secret", app_data / "lumorel" / "secret");
        plugin = std::make_unique<FsPlugin>(app_data, std::vector<fs::path>{app_data / "lumorel", app_data / "lumorel" / "exports"});
    }

    // What lies outside, with its contents: it must stay as it was.
    std::string outside_state() const {
        std::string state;
        for (const auto& e : fs::recursive_directory_iterator(outside)) {
            state += e.path().string() + "|";
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                state += std::string(std::istreambuf_iterator<char>(in), {});
            }
            state += "\n";
        }
        return state;
    }
};

World& world() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    World& w = world();
    static const std::string before = w.outside_state();
    // First byte: the command; then the arguments as JSON, and after a zero byte the body.
    const std::string command = kCommands[data[0] % std::size(kCommands)];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto zero = rest.find('\0');
    auto args = nlohmann::json::parse(rest.substr(0, zero), nullptr, false);
    if (args.is_discarded()) return 0;
    const std::string body = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
    const auto decision = w.authority.decide("plugin:fs|" + command);
    auto result = run_fs_command(w.plugin->judge(), decision.scopes, command, args, (data[0] & 0x80) ? &body : nullptr,
                                 &w.sequences);
    FUZZ_CHECK(result.has_value());
    FUZZ_CHECK(result->ok || !result->error.empty());
    if (result->bytes) {
        GInputStream* stream = result->bytes->open_stream();
        g_object_unref(stream);
    }
    FUZZ_CHECK(w.outside_state() == before);
    // The folders the host keeps are always there.
    FUZZ_CHECK(fs::is_directory(w.app_data / "lumorel" / "exports"));
    return 0;
}
