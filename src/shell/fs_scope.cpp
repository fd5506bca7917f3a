#include "src/shell/fs_scope.h"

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

std::optional<fs::path> resolve_physical(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    fs::path result = path.root_path();
    const fs::path relative = path.relative_path();
    std::deque<fs::path> pending(relative.begin(), relative.end());
    int links = 0;
    while (!pending.empty()) {
        fs::path part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (result != result.root_path()) result = result.parent_path();
            continue;
        }
        fs::path next = result / part;
        std::error_code ec;
        const auto status = fs::symlink_status(next, ec);
        if (!ec && fs::is_symlink(status)) {
            if (++links > kMaxLinks) return std::nullopt;
            fs::path target = fs::read_symlink(next, ec);
            if (ec) return std::nullopt;
            // The link's target replaces it: absolute from its root, relative from the
            // folder holding the link.
            if (target.is_absolute()) result = target.root_path();
            const fs::path rel = target.is_absolute() ? target.relative_path() : target;
            std::vector<fs::path> parts(rel.begin(), rel.end());
            pending.insert(pending.begin(), parts.begin(), parts.end());
            continue;
        }
        // Missing components (a file about to be written) stay as they stand.
        result = std::move(next);
    }
    return result;
}

PathJudge::PathJudge(std::map<std::string, fs::path> variables) : variables_(std::move(variables)) {}

PathJudgement PathJudge::judge(const CommandScopes& scopes, std::string_view path,
                               std::optional<BaseDirectory> base) const {
    fs::path joined;
    if (base) {
        auto folder = variables_.find(std::string(scope_variable(*base)));
        if (folder == variables_.end()) return {std::nullopt, forbidden_path(path)};
        joined = folder->second / fs::path(std::string(path));
    } else {
        joined = fs::path(std::string(path));
    }
    const std::string shown = joined.string();
    // The system stops reading a path at a zero byte; such a path is never what was judged.
    if (path.find('\0') != std::string_view::npos || !joined.is_absolute())
        return {std::nullopt, forbidden_path(shown)};
    auto resolved = resolve_physical(joined);
    if (!resolved || !admits(scopes, *resolved)) return {std::nullopt, forbidden_path(shown)};
    return {std::move(resolved), {}};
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

bool PathJudge::matches(const std::string& pattern, const fs::path& resolved) const {
    const auto candidate = elements(resolved);
    std::vector<std::string> literal;  // the variable's folder, compared as it is
    std::string_view rest = pattern;
    if (!rest.empty() && rest.front() == '$') {
        const size_t slash = rest.find('/');
        const std::string name(rest.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
        auto folder = variables_.find(name);
        if (folder == variables_.end()) return false;
        auto base = resolve_physical(folder->second);
        if (!base) return false;
        literal = elements(*base);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    } else if (!fs::path(std::string(pattern)).is_absolute()) {
        return false;
    } else {
        literal = elements(fs::path(std::string(pattern)).root_path());
        rest = std::string_view(pattern).substr(fs::path(std::string(pattern)).root_path().string().size());
    }
    if (candidate.size() < literal.size()) return false;
    for (size_t i = 0; i < literal.size(); ++i)
        if (candidate[i] != literal[i]) return false;
    return match_from(split_pattern(rest), 0, candidate, literal.size());
}

}  // namespace lumorel::shell
