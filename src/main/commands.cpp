#include "src/main/commands.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <variant>

#include "src/main/base64.h"
#include "src/main/close_guard.h"
#include "src/main/export_parts.h"
#include "src/main/instance.h"
#include "src/main/key_commands.h"
#include "src/main/lock_files.h"
#include "src/main/sealed_stream.h"
#include "src/os/file_names.h"
#include "src/shell/app.h"
#include "src/shell/held_folder.h"
#include "src/shell/ordered_queues.h"

namespace lumorel::app {
namespace fs = std::filesystem;
using json = nlohmann::json;
using shell::CommandResult;

namespace {

#ifdef _WIN32
constexpr bool kWindowsNames = true;
constexpr const char* kExplorerSpawnPrefix = "启动 explorer.exe 失败：";
#else
constexpr bool kWindowsNames = false;
constexpr const char* kExplorerSpawnPrefix = "启动文件管理器失败：";
#endif

struct BadArgument {
    std::string key;
    std::string why;
};

const std::string& text_arg(const json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end()) throw BadArgument{key, "missing"};
    if (!it->is_string()) throw BadArgument{key, "expected a string"};
    return it->get_ref<const std::string&>();
}

std::vector<std::uint8_t> bytes_arg(const json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end()) throw BadArgument{key, "missing"};
    if (it->is_string()) {
        auto decoded = base64_decode(it->get_ref<const std::string&>());
        if (auto* why = std::get_if<std::string>(&decoded)) throw BadArgument{key, "not Base64: " + *why};
        return std::move(std::get<std::vector<std::uint8_t>>(decoded));
    }
    if (!it->is_array()) throw BadArgument{key, "expected an array of byte values"};
    std::vector<std::uint8_t> out;
    out.reserve(it->size());
    for (const auto& v : *it) {
        if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
            throw BadArgument{key, "expected an array of byte values"};
        out.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
    }
    return out;
}

std::string system_error_text(int code) { return std::error_code(code, std::system_category()).message(); }

// Is `path` the folder `bound` or inside it, compared name by name?
bool is_within(const fs::path& path, const fs::path& bound) {
    auto p = path.begin();
    for (auto b = bound.begin(); b != bound.end(); ++b, ++p) {
        if (b->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *b) return false;
    }
    return true;
}

CommandResult set_hidden(const CommandEnv& env) {
    // The page's key file lives in the application-data folder in every mode, so that is
    // the one made private (also in portable mode).
    const auto folder = app_data_folder(env.paths);
    if (!folder) {
        auto base = env.paths.app_data_dir();
        return CommandResult::failure("获取应用数据目录失败：" + base.error);
    }
    auto canonical = os::canonical_path(*folder);
    const fs::path key = (canonical ? *canonical.value : *folder) / ".key";
    if (!os::make_key_file_private(key)) return CommandResult::failure("设置 .key 隐藏属性失败：" + key.string());
    return CommandResult::success();
}

// The file's content: a transfer's body, or else `text` (written as its UTF-8) or `bytes`.
std::vector<std::uint8_t> content_arg(const json& args, const std::string* body) {
    if (body) {
        if (args.contains("text") || args.contains("bytes")) throw BadArgument{"bytes", "a transfer's bytes are its body"};
        return std::vector<std::uint8_t>(body->begin(), body->end());
    }
    const auto text = args.find("text");
    if (text == args.end()) return bytes_arg(args, "bytes");
    if (args.contains("bytes")) throw BadArgument{"text", "not together with `bytes`"};
    if (!text->is_string()) throw BadArgument{"text", "expected a string"};
    const auto& s = text->get_ref<const std::string&>();
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The seal of a sealed upload's first part: {key (Base64 of 32 bytes), head}.
ExportSeal seal_arg(const json& seal) {
    const auto key = seal.find("key");
    const auto head = seal.find("head");
    if (!seal.is_object() || key == seal.end() || !key->is_string() || head == seal.end() || !head->is_string())
        throw BadArgument{"part", "`seal` must be {key, head}"};
    auto decoded = base64_decode(key->get_ref<const std::string&>());
    auto* bytes = std::get_if<std::vector<std::uint8_t>>(&decoded);
    if (!bytes || bytes->size() != SealedStream::kKeyBytes)
        throw BadArgument{"part", "`seal.key` must be the Base64 of 32 bytes"};
    if (!is_seal_head(head->get_ref<const std::string&>()))
        throw BadArgument{"part", "`seal.head` must be 1 to 256 printable ASCII characters"};
    return ExportSeal{std::move(*bytes), head->get<std::string>()};
}

// The part this call carries, when the export comes in parts: {upload, index, last},
// with `seal` on the first part of a sealed upload and `abort` to drop an upload.
std::optional<ExportPart> part_arg(const json& args) {
    const auto it = args.find("part");
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_object()) throw BadArgument{"part", "expected {upload, index, last}"};
    ExportPart part;
    const auto upload = it->find("upload");
    const auto index = it->find("index");
    const auto last = it->find("last");
    const auto abort = it->find("abort");
    const auto seal = it->find("seal");
    if (upload == it->end() || !upload->is_string() || !is_upload_name(upload->get_ref<const std::string&>()))
        throw BadArgument{"part", "`upload` must be 1 to 32 of [0-9a-z]"};
    if (index == it->end() || !index->is_number_integer() || index->get<std::int64_t>() < 0)
        throw BadArgument{"part", "`index` must be a whole number from 0"};
    if (last == it->end() || !last->is_boolean()) throw BadArgument{"part", "`last` must be true or false"};
    if (abort != it->end() && !abort->is_boolean()) throw BadArgument{"part", "`abort` must be true or false"};
    part.upload = upload->get<std::string>();
    part.index = index->get<std::int64_t>();
    part.last = last->get<bool>();
    part.abort = abort != it->end() && abort->get<bool>();
    if (seal != it->end()) {
        if (part.index != 0) throw BadArgument{"part", "`seal` goes only with the first part"};
        part.seal = seal_arg(*seal);
    }
    return part;
}

// A folder `name` in the held folder `parent`, made owner-only when missing, then held
// open (never reached through a link).
shell::Fd private_folder_at(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return shell::Fd();
    return shell::open_folder_at(parent, name);
}

// The upload name of an export that comes in one call.
std::string single_upload_name() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t n = counter.fetch_add(1);
    std::string name = "one";
    do {
        name += "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
        n /= 36;
    } while (n);
    return name;
}

CommandResult save_export(const CommandEnv& env, const std::string& filename, std::span<const std::uint8_t> bytes,
                          const std::optional<ExportPart>& part) {
    auto dir = resolve_data_dir(env.paths);
    if (auto* why = std::get_if<std::string>(&dir)) return CommandResult::failure(*why);
    // The folders "exports" and the uploads beside it are made owner-only and then held
    // open, never reached through a link.
    const fs::path exports_path = std::get<fs::path>(dir) / kExportsFolder;
    auto data = shell::hold_parent(exports_path);
    if (!data.folder) return CommandResult::failure(system_error_text(errno));
    const shell::Fd exports = private_folder_at(data.folder.get(), kExportsFolder);
    if (!exports) return CommandResult::failure(system_error_text(errno));
    const auto name = export_file_name(filename);
    if (!name) return CommandResult::failure("非法文件名");
    const shell::Fd uploads = private_folder_at(data.folder.get(), kUploadsFolder);
    if (!uploads) return CommandResult::failure(system_error_text(errno));
    // One call is an upload of one part.
    const ExportPart whole{single_upload_name(), 0, true, false, std::nullopt};
    const ExportPart& p = part ? *part : whole;
    if (auto why = write_export_part(exports.get(), uploads.get(), *name, p, bytes)) return CommandResult::failure(*why);
    if (!p.last || p.abort) return CommandResult::success();
    return CommandResult::success((exports_path / *name).string());
}

CommandResult get_data_dir(const CommandEnv& env) {
    auto dir = resolve_data_dir(env.paths);
    if (auto* why = std::get_if<std::string>(&dir)) return CommandResult::failure(*why);
    return CommandResult::success(std::get<fs::path>(dir).string());
}

// The page could not write at close: `not_saved` says what and why.
std::optional<CommandResult> close_not_saved(const CommandEnv& env, const json& not_saved) {
    const auto text = [&](const char* key) {
        const auto it = not_saved.find(key);
        return it != not_saved.end() && it->is_string() ? it->get<std::string>() : std::string("未知");
    };
    const auto last = not_saved.find("closeAnyway");
    const bool close_anyway = last != not_saved.end() && last->is_boolean() && last->get<bool>();
    const bool unattended = env.close_unattended && env.close_unattended();
    if (!unattended && !close_anyway) {
        if (env.keep_window_open) env.keep_window_open();
        return CommandResult::success(false);
    }
    std::fprintf(stderr, "lumorel: 关闭时未能保存%s：%s\n", text("what").c_str(), text("why").c_str());
    return std::nullopt;
}

CommandResult confirm_close(const CommandEnv& env, const json& args) {
    const auto not_saved = args.find("notSaved");
    const bool reported = not_saved != args.end() && not_saved->is_object();
    if (reported) {
        if (auto kept = close_not_saved(env, *not_saved)) return *kept;
    }
    remove_stale_lock_files(env.paths);
    if (env.release_instance) env.release_instance();
    if (env.allow_close) env.allow_close();
    if (env.destroy_calling_window) env.destroy_calling_window();
    return reported ? CommandResult::success(true) : CommandResult::success();
}

// The folders the page may show: the data directory and its folder of exports. What is
// opened is the host's own path of that folder, never the page's text.
CommandResult reveal_in_explorer(const CommandEnv& env, const std::string& absolute_path) {
    if (absolute_path.empty()) return CommandResult::failure("路径为空");
    // The system would stop reading at a zero byte and open another path than the one given.
    if (absolute_path.find('\0') != std::string::npos) return CommandResult::failure("路径不存在");
    auto dir = resolve_data_dir(env.paths);
    if (auto* why = std::get_if<std::string>(&dir)) return CommandResult::failure(*why);
    const fs::path& data = std::get<fs::path>(dir);
    auto target = os::canonical_path(absolute_path);
    if (!target) return CommandResult::failure("路径不存在");
    if (!is_within(*target.value, data)) return CommandResult::failure("越界路径：仅允许打开应用数据目录");
    std::error_code ec;
    if (!fs::is_directory(*target.value, ec)) return CommandResult::failure("仅允许打开目录");
    const fs::path exports = data / kExportsFolder;
    const fs::path* folder = *target.value == data ? &data : *target.value == exports ? &exports : nullptr;
    if (!folder) return CommandResult::failure("越界路径：仅允许打开应用数据目录");
    if (env.is_network_path(*folder)) return CommandResult::failure("不允许网络路径");
    // Only a folder held open is opened: reached without following a link, a folder by its
    // descriptor, and still what the path names as the handler starts (the page cannot
    // move it or put anything in its place: the file plug-in keeps both names reserved).
    auto at = shell::hold_parent(*folder);
    const shell::Fd held = at.folder ? shell::open_folder_at(at.folder.get(), at.name) : shell::Fd();
    struct stat by_fd {};
    struct stat by_name {};
    if (!held || ::fstat(held.get(), &by_fd) != 0 || !S_ISDIR(by_fd.st_mode) || ::stat(folder->c_str(), &by_name) != 0 ||
        by_name.st_dev != by_fd.st_dev || by_name.st_ino != by_fd.st_ino)
        return CommandResult::failure("仅允许打开目录");
    auto opened = env.open_folder(*folder);
    if (!opened) return CommandResult::failure(kExplorerSpawnPrefix + opened.error);
    return CommandResult::success();
}

CommandResult claim_single_instance(const CommandEnv& env) {
    const bool claimed = env.claim_instance && env.claim_instance();
    if (claimed) write_instance_lock(env.paths);
    return CommandResult::success(!claimed);
}

CommandResult key_text(KeyTextResult r) {
    return r.ok ? CommandResult::success(std::move(r.text)) : CommandResult::failure(std::move(r.text));
}

}  // namespace

std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

std::optional<std::string> export_file_name(std::string_view filename) {
    // The last component; "/" and "\" both separate, "." components and trailing
    // separators do not count.
    std::string_view last;
    std::size_t start = 0;
    while (start <= filename.size()) {
        const std::size_t end = std::min(filename.find_first_of("/\\", start), filename.size());
        const std::string_view part = filename.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == "..") return std::nullopt;
    for (unsigned char c : last)
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (kWindowsNames) {
        if (last.size() == 2 && last[1] == ':' && std::isalpha(static_cast<unsigned char>(last[0])))
            return std::nullopt;  // a bare drive
        // Device names and names ending in a dot or a blank would open a device or be
        // stored under another name.
        if (last.find_first_of("<>:\"|?*") != std::string_view::npos || os::is_windows_reserved_name(last))
            return std::nullopt;
    }
    return std::string(last);
}

std::optional<CommandResult> run_app_command(const CommandEnv& env, std::string_view name, const json& args,
                                             const std::string* body) {
    static const json kNoArgs = json::object();
    const json& a = args.is_object() ? args : kNoArgs;
    try {
        if (name == "set_hidden") return set_hidden(env);
        if (name == "save-export") {
            const std::string& filename = text_arg(a, "filename");
            auto part = part_arg(a);
            const auto bytes = content_arg(a, body);
            auto result = save_export(env, filename, bytes, part);
            if (part && part->seal) OPENSSL_cleanse(part->seal->key.data(), part->seal->key.size());
            return result;
        }
        if (name == "get-data-dir") return get_data_dir(env);
        if (name == "confirm_close") return confirm_close(env, a);
        if (name == "reveal_in_explorer") return reveal_in_explorer(env, text_arg(a, "absolutePath"));
        if (name == "protect_machine_key") return key_text(protect_machine_key(env.protect, text_arg(a, "dataB64")));
        if (name == "unprotect_machine_key") return key_text(unprotect_machine_key(env.protect, text_arg(a, "stored")));
        if (name == "claim_single_instance") return claim_single_instance(env);
        if (name == "close_progress") {
            if (env.note_close_progress) env.note_close_progress();
            return CommandResult::success();
        }
    } catch (const BadArgument& bad) {
        return CommandResult::failure(invalid_argument_error(name, bad.key, bad.why));
    }
    return std::nullopt;
}

std::optional<CommandResult> invoke_app_command(shell::HostCall& call) {
    CommandEnv env;
    const shell::AppHandle app = call.app.handle();
    const std::string label = call.window.label();
    env.claim_instance = host::claim_instance_mutex;
    env.release_instance = host::release_instance_mutex;
    env.allow_close = [app] {
        if (auto* allowed = app.state().try_get<host::CloseAllowed>()) allowed->allow();
        if (auto* requests = app.state().try_get<CloseRequests>()) requests->closed();
    };
    env.close_unattended = [app] {
        const auto* requests = app.state().try_get<CloseRequests>();
        return requests && requests->unattended();
    };
    env.keep_window_open = [app] {
        if (auto* requests = app.state().try_get<CloseRequests>()) requests->keep_open();
    };
    env.note_close_progress = [app] {
        if (auto* requests = app.state().try_get<CloseRequests>()) requests->note_progress(shell::Runtime::now());
    };
    // Posted to the main loop: the window goes once this command has returned. The page
    // that confirmed its close does not wait for the answer.
    env.destroy_calling_window = [app, label] {
        if (auto window = app.get_window(label)) window->destroy();
    };
    if (call.command == "save-export") {
        // File work: on a worker, the parts of one upload one after another in the order
        // they came, and the answer from there.
        static shell::OrderedQueues queues;
        static std::atomic<std::uint64_t> single{0};
        std::string key = "export:";
        const json* upload = nullptr;
        if (call.args.is_object()) {
            const auto p = call.args.find("part");
            if (p != call.args.end() && p->is_object()) {
                const auto u = p->find("upload");
                if (u != p->end() && u->is_string()) upload = &*u;
            }
        }
        if (upload) key += upload->get<std::string>();
        else key += "#" + std::to_string(single.fetch_add(1));
        call.answered_later = true;
        shell::Runtime& runtime = call.app.runtime();
        queues.run(
            key,
            [env, args = call.args, body = call.body, responder = call.responder] {
                auto result = run_app_command(env, "save-export", args, body.get());
                responder.answer(result ? std::move(*result) : shell::CommandResult::failure("save-export failed"));
            },
            [&runtime](shell::OrderedQueues::Task t) { runtime.spawn(std::move(t)); });
        return std::nullopt;
    }
    if (call.command == "protect_machine_key" || call.command == "unprotect_machine_key") {
        // Arguments are checked here, on the main thread; the secret store is asked off it.
        const bool protect = call.command == "protect_machine_key";
        std::string text;
        try {
            text = text_arg(call.args.is_object() ? call.args : json::object(), protect ? "dataB64" : "stored");
        } catch (const BadArgument& bad) {
            return CommandResult::failure(invalid_argument_error(call.command, bad.key, bad.why));
        }
        call.answered_later = true;
        answer_key_command_later(call.responder, [ops = env.protect, protect, text = std::move(text)] {
            return protect ? protect_machine_key(ops, text) : unprotect_machine_key(ops, text);
        });
        return std::nullopt;
    }
    return run_app_command(env, call.command, call.args);
}

}  // namespace lumorel::app
