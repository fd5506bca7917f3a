#include "src/shell/fs_scope.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

namespace lumorel::shell {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxLinks = 40;

std::vector<std::string> elements(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& e : p) {
        if (!e.empty()) out.push_back(e.string());
    }
    return out;
}

std::vector<std::string> split_pattern(std::string_view rest) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string_view::npos) slash = rest.size();
        if (slash > start) out.emplace_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

bool glob_component(const std::string& pattern, const std::string& name) {
    return manifest::LabelPattern(pattern).matches(name);
}

bool match_from(const std::vector<std::string>& pat, size_t i, const std::vector<std::string>& cand, size_t j) {
    if (i == pat.size()) return j == cand.size();
    if (pat[i] == "**") {
        // A trailing "**" stands for what lies below, so it takes at least one component.
        const size_t first = (i + 1 == pat.size()) ? j + 1 : j;
        for (size_t k = first; k <= cand.size(); ++k)
            if (match_from(pat, i + 1, cand, k)) return true;
        return false;
    }
    if (j == cand.size()) return false;
    return glob_component(pat[i], cand[j]) && match_from(pat, i + 1, cand, j + 1);
}

}  // namespace

std::optional<BaseDirectory> base_directory_from_code(std::int64_t code) {
    if (code == static_cast<std::int64_t>(BaseDirectory::app_data)) return BaseDirectory::app_data;
    return std::nullopt;
}

std::string_view scope_variable(BaseDirectory dir) {
    switch (dir) {
        case BaseDirectory::app_data: return "APPDATA";
    }
    return {};
}

std::string forbidden_path(std::string_view path) { return "forbidden path: " + std::string(path); }

namespace {

// The folder a resolution has reached, held open, so that each next component is looked
// up relative to it: one short system call per component, whatever the depth. Paths are
// kept as one text that grows and shrinks at its end, so resolving is linear in the
// path's length.
class Walk {
public:
    Walk() : fd_(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), text_("/") {}
    ~Walk() { close_fd(); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    bool ok() const { return fd_ >= 0 || beyond_ > 0; }
    const std::string& text() const { return text_; }

    // Back to the root, for an absolute link target.
    void restart() {
        close_fd();
        fd_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        text_.assign(1, '/');
        beyond_ = 0;
    }

    // Steps to the parent folder; false when it cannot be opened.
    bool up() {
        if (text_ == "/") return true;
        const auto slash = text_.rfind('/');
        text_.resize(slash == 0 ? 1 : slash);
        if (beyond_ > 0) {
            --beyond_;
            return true;
        }
        const int parent = ::openat(fd_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) return false;
        close_fd();
        fd_ = parent;
        return true;
    }

    // Steps into `name`. Gives the link's target when `name` is a symbolic link (the walk
    // then stays where it is), nothing otherwise.
    std::optional<std::string> down(const std::string& name, bool& failed) {
        failed = false;
        if (beyond_ == 0) {
            struct stat st {};
            if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode)) {
                    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
                    const ssize_t n = ::readlinkat(fd_, name.c_str(), target.data(), target.size());
                    if (n < 0 || static_cast<size_t>(n) > target.size()) {
                        failed = true;
                        return std::nullopt;
                    }
                    target.resize(static_cast<size_t>(n));
                    return target;
                }
                if (S_ISDIR(st.st_mode)) {
                    append(name);
                    reopen(::openat(fd_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    return std::nullopt;
                }
            }
        }
        // A file, or what does not exist yet (a file about to be written): it stays as it
        // stands, and so does everything after it.
        append(name);
        ++beyond_;
        return std::nullopt;
    }

private:
    void append(const std::string& name) {
        if (text_.size() > 1) text_ += '/';
        text_ += name;
    }
    // Moves into a newly opened folder; if it could not be opened, it and what follows
    // are taken as they stand.
    void reopen(int fd) {
        if (fd < 0) {
            ++beyond_;
            return;
        }
        close_fd();
        fd_ = fd;
    }
    void close_fd() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    std::string text_;
    // How many components at the end of `text_` lie past the open folder.
    size_t beyond_ = 0;
};

}  // namespace

std::optional<fs::path> resolve_physical(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    const fs::path relative = path.relative_path();
    std::deque<std::string> pending;
    for (const auto& part : relative) pending.push_back(part.string());
    Walk walk;
    if (!walk.ok()) return std::nullopt;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!walk.up()) return std::nullopt;
            continue;
        }
        bool failed = false;
        auto target = walk.down(part, failed);
        if (failed) return std::nullopt;
        if (!target) continue;
        if (++links > kMaxLinks || target->empty()) return std::nullopt;
        // The link's target replaces it: absolute from the root, relative from the folder
        // holding the link.
        const fs::path t(*target);
        if (t.is_absolute()) walk.restart();
        const fs::path rel = t.is_absolute() ? t.relative_path() : t;
        std::vector<std::string> parts;
        for (const auto& p : rel) parts.push_back(p.string());
        pending.insert(pending.begin(), parts.begin(), parts.end());
        if (!walk.ok()) return std::nullopt;
    }
    return fs::path(walk.text());
}

std::string path_too_long(std::size_t length) {
    return "path too long: " + std::to_string(length) + " bytes, at most " + std::to_string(kMaxPathBytes);
}

PathJudge::PathJudge(std::map<std::string, fs::path> variables, std::vector<fs::path> reserved)
    : variables_(std::move(variables)), reserved_(std::move(reserved)) {}

std::string reserved_path(std::string_view path) {
    return forbidden_path(path) + " (a folder the host keeps cannot be renamed, removed or replaced)";
}

bool PathJudge::is_reserved(const fs::path& resolved) const {
    const auto candidate = elements(resolved);
    for (const auto& folder : reserved_) {
        // Resolved like the candidate, so a link on the way to the data folder is no way around.
        const auto kept = resolve_physical(folder);
        if (!kept) continue;
        const auto parts = elements(*kept);
        if (candidate.size() <= parts.size() && std::equal(candidate.begin(), candidate.end(), parts.begin())) return true;
    }
    return false;
}

PathJudgement PathJudge::judge(const CommandScopes& scopes, std::string_view path,
                               std::optional<BaseDirectory> base) const {
    // Refused before anything is copied or looked up: no system call would take it.
    if (path.size() > kMaxPathBytes) return {std::nullopt, path_too_long(path.size())};
    fs::path joined;
    if (base) {
        auto folder = variables_.find(std::string(scope_variable(*base)));
        if (folder == variables_.end()) return {std::nullopt, forbidden_path(path)};
        joined = folder->second / fs::path(std::string(path));
    } else {
        joined = fs::path(std::string(path));
    }
    const std::string shown = joined.string();
    if (shown.size() > kMaxPathBytes) return {std::nullopt, path_too_long(shown.size())};
    // The system stops reading a path at a zero byte; such a path is never what was judged.
    if (path.find('\0') != std::string_view::npos || !joined.is_absolute())
        return {std::nullopt, forbidden_path(shown)};
    auto resolved = resolve_physical(joined);
    if (resolved && resolved->native().size() > kMaxPathBytes)
        return {std::nullopt, path_too_long(resolved->native().size())};
    if (!resolved || !admits(scopes, *resolved)) return {std::nullopt, forbidden_path(shown)};
    return {std::move(resolved), {}};
}

std::optional<fs::path> PathJudge::folder(BaseDirectory base) const {
    auto it = variables_.find(std::string(scope_variable(base)));
    if (it == variables_.end()) return std::nullopt;
    return it->second;
}

bool PathJudge::admits(const CommandScopes& scopes, const fs::path& resolved) const {
    std::vector<const manifest::Scope*> all(scopes.command.begin(), scopes.command.end());
    if (scopes.global) all.push_back(scopes.global);
    bool allowed = false;
    for (const auto* scope : all) {
        for (const auto& entry : scope->deny)
            if (matches(entry.path, resolved)) return false;
        for (const auto& entry : scope->allow)
            if (!allowed && matches(entry.path, resolved)) allowed = true;
    }
    return allowed;
}

bool PathJudge::split(const std::string& pattern, std::vector<std::string>& literal, std::string_view& rest) const {
    rest = pattern;
    if (!rest.empty() && rest.front() == '$') {
        const size_t slash = rest.find('/');
        const std::string name(rest.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
        auto folder = variables_.find(name);
        if (folder == variables_.end()) return false;
        auto base = resolve_physical(folder->second);
        if (!base) return false;
        literal = elements(*base);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        return true;
    }
    const fs::path as_path(pattern);
    if (!as_path.is_absolute()) return false;
    literal = elements(as_path.root_path());
    rest = rest.substr(as_path.root_path().string().size());
    return true;
}

bool PathJudge::matches(const std::string& pattern, const fs::path& resolved) const {
    const auto candidate = elements(resolved);
    std::vector<std::string> literal;  // the variable's folder, compared as it is
    std::string_view rest;
    if (!split(pattern, literal, rest)) return false;
    if (candidate.size() < literal.size()) return false;
    for (size_t i = 0; i < literal.size(); ++i)
        if (candidate[i] != literal[i]) return false;
    return match_from(split_pattern(rest), 0, candidate, literal.size());
}

bool PathJudge::holds_scope_root(const CommandScopes& scopes, const fs::path& resolved) const {
    const auto candidate = elements(resolved);
    std::vector<const manifest::Scope*> all(scopes.command.begin(), scopes.command.end());
    if (scopes.global) all.push_back(scopes.global);
    for (const auto* scope : all) {
        for (const auto& entry : scope->allow) {
            std::vector<std::string> root;
            std::string_view rest;
            if (!split(entry.path, root, rest)) continue;
            for (auto& part : split_pattern(rest)) {
                if (part.find_first_of("*?[{") != std::string::npos) break;
                root.push_back(std::move(part));
            }
            // The candidate is the root or one of the folders above it.
            if (candidate.size() <= root.size() && std::equal(candidate.begin(), candidate.end(), root.begin()))
                return true;
        }
    }
    return false;
}

}  // namespace lumorel::shell
