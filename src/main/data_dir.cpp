#include "src/main/data_dir.h"

#include "manifest/app_context.h"

namespace lumorel::app {
namespace fs = std::filesystem;

HostPaths HostPaths::system() {
    HostPaths p;
    p.app_data_dir = [] { return os::app_data_dir(manifest::kAppIdentifier); };
    return p;
}

std::optional<fs::path> app_data_folder(const HostPaths& paths) {
    auto base = paths.app_data_dir();
    if (!base) return std::nullopt;
    return *base.value / kDataFolder;
}

std::variant<fs::path, std::string> resolve_data_dir(const HostPaths& paths) {
    std::optional<fs::path> dir;
    if (auto exe = paths.executable_path(); exe && exe.value->has_parent_path()) {
        std::error_code ec;
        // Anything of that name that the system can describe (a file or a folder) makes
        // this portable mode.
        if (fs::exists(fs::status(exe.value->parent_path() / kPortableMarker, ec))) {
            auto again = paths.executable_path();
            if (!again) return "获取 exe 路径失败：" + again.error;
            if (!again.value->has_parent_path()) return std::string("无法确定 exe 目录");
            dir = again.value->parent_path() / kDataFolder;
        }
    }
    if (!dir) {
        auto base = paths.app_data_dir();
        if (!base) return "获取应用数据目录失败：" + base.error;
        dir = *base.value / kDataFolder;
    }
    // Owner-only from the start: the folder holds the user's words and key.
    os::create_private_folders(*dir);
    auto canonical = os::canonical_path(*dir);
    if (!canonical) return std::string("数据目录不存在");
    return *canonical.value;
}

}  // namespace lumorel::app
