// Path judging for the file plug-in: turns the page's (base directory, path) into one
// absolute path with every "..", "." and symbolic link resolved, and admits it only when
// the scopes of the allowed command admit that resolved path. The plug-in then works on
// the resolved path, so neither ".." nor a link can lead outside the granted folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/authority.h"

namespace lumorel::shell {

// Base-directory codes the page passes in a file command's `dir` option.
enum class BaseDirectory : std::int64_t {
    app_data = 1,  // the per-application data folder, "$APPDATA" in scope patterns
};

std::optional<BaseDirectory> base_directory_from_code(std::int64_t code);
// The scope variable (without "$") that names the folder of a base directory.
std::string_view scope_variable(BaseDirectory dir);

// The longest path the system opens (its limit counts the closing zero byte). Longer
// paths are refused before any work.
inline constexpr std::size_t kMaxPathBytes = 4095;

// "path too long: <n> bytes, at most 4095".
std::string path_too_long(std::size_t length);

// Resolves `path` (absolute) the way the system would when opening it: component by
// component, following symbolic links (at most 40) and applying ".." to the resolved
// folder. Components that do not exist yet are appended as they stand. Empty on a link
// loop or a relative input. Linear in the path's length: each component is looked up
// relative to the folder reached so far, never by its whole path again.
std::optional<std::filesystem::path> resolve_physical(const std::filesystem::path& path);

struct PathJudgement {
    std::optional<std::filesystem::path> path;  // the resolved path, when admitted
    std::string error;                          // "forbidden path: <path>", when refused

    explicit operator bool() const { return path.has_value(); }
};

// "forbidden path: " followed by the path.
std::string forbidden_path(std::string_view path);

class PathJudge {
public:
    // Folders of the scope variables, by name without "$": {"APPDATA", <app data folder>};
    // `reserved`: absolute paths of folders the host keeps (is_reserved).
    explicit PathJudge(std::map<std::string, std::filesystem::path> variables,
                       std::vector<std::filesystem::path> reserved = {});

    // With `base`, `path` is taken relative to that folder (the page's usual form);
    // without, `path` must be absolute. A relative path without base, an unknown base,
    // an unresolvable path and a path the scopes do not admit are all refused.
    PathJudgement judge(const CommandScopes& scopes, std::string_view path,
                        std::optional<BaseDirectory> base = std::nullopt) const;

    // Whether the resolved absolute `path` is admitted: some allow entry of the scopes
    // matches and no deny entry does. A pattern's variable folder is resolved like the
    // path, then compared literally; after it "*" and "?" match within one component,
    // "**" any number of components (at the end: at least one, so "X/**" is what lies
    // below X, not X itself).
    bool admits(const CommandScopes& scopes, const std::filesystem::path& resolved) const;

    // The folder that a base directory names, when known.
    std::optional<std::filesystem::path> folder(BaseDirectory base) const;

    // Whether the resolved absolute `path` is, or contains, the folder that an allow
    // entry of the scopes is rooted at: the pattern's part before its first wildcard
    // ("$APPDATA/lumorel/**" -> the "lumorel" folder, "$APPDATA" -> the data folder).
    bool holds_scope_root(const CommandScopes& scopes, const std::filesystem::path& resolved) const;

    // Whether the resolved absolute `path` is, or contains, one of the folders the host
    // keeps (its data folder, its exports): the page never renames, removes or replaces them.
    bool is_reserved(const std::filesystem::path& resolved) const;

private:
    // The pattern's variable folder, resolved, as components; and the rest of the pattern.
    bool split(const std::string& pattern, std::vector<std::string>& literal, std::string_view& rest) const;
    bool matches(const std::string& pattern, const std::filesystem::path& resolved) const;

    std::map<std::string, std::filesystem::path> variables_;
    std::vector<std::filesystem::path> reserved_;
};

// "forbidden path: <path> (a folder the host keeps cannot be renamed, removed or replaced)".
std::string reserved_path(std::string_view path);

}  // namespace lumorel::shell
