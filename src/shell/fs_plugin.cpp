#include "src/shell/fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "src/shell/file_answer.h"
#include "src/shell/held_folder.h"
#include "src/shell/scheme_call.h"

namespace lumorel::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 9> kCommands = {"read_text_file", "write_text_file", "exists",
                                                       "mkdir",          "remove",          "rename",
                                                       "read_dir",       "read_file",       "write_file"};

// The commands whose bytes cross only as transfers (scheme_call.h).
bool is_transfer_command(std::string_view command) { return command == "read_file" || command == "write_file"; }

// A command's arguments that do not have the expected form.
struct BadArguments {
  std::string text;
};

// Runs on workers, so the system's text comes from the reentrant strerror_r (the GNU
// form, which returns the text), never from a buffer that threads share.
std::string failed(std::string_view what, const fs::path& path, int err) {
  char buffer[256];
  return "failed to " + std::string(what) + " " + path.string() + ": " + ::strerror_r(err, buffer, sizeof buffer);
}

const nlohmann::json& options_of(const nlohmann::json& args) {
  static const nlohmann::json none = nlohmann::json::object();
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return none;
  if (!it->is_object()) throw BadArguments{"invalid options"};
  return *it;
}

std::string text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) throw BadArguments{std::string("missing text argument `") + key + "`"};
  return it->get<std::string>();
}

bool flag_option(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw BadArguments{std::string("invalid option `") + key + "`"};
  return it->get<bool>();
}

// The base directory a call names; none when the option is absent.
std::optional<BaseDirectory> base_option(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) throw BadArguments{std::string("invalid option `") + key + "`"};
  auto base = base_directory_from_code(it->get<std::int64_t>());
  if (!base) throw BadArguments{"unknown base directory " + std::to_string(it->get<std::int64_t>())};
  return base;
}

// The judged, resolved path of one path argument; throws the refusal text.
struct Refused {
  std::string text;
};

fs::path judged(const PathJudge& judge, const CommandScopes& scopes, const std::string& path,
                std::optional<BaseDirectory> base) {
  auto j = judge.judge(scopes, path, base);
  if (!j) throw Refused{std::move(j.error)};
  return std::move(*j.path);
}

// Strict UTF-8: shortest forms only, no surrogate halves, nothing past U+10FFFF.
bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i <= n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

// Reads a whole file from a descriptor.
int read_all(int fd, std::string& data) {
  std::array<char, 64 * 1024> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      data.append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int write_all(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n >= 0) done += static_cast<size_t>(n);
    else if (errno != EINTR) return errno;
  }
  return 0;
}

// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
int read_at(int fd, std::uint64_t offset, std::size_t count, std::string& data) {
  data.resize(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, data.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n > 0) done += static_cast<size_t>(n);
    else if (n == 0) break;
    else if (errno != EINTR) return errno;
  }
  data.resize(done);
  return 0;
}

std::string not_utf8(const fs::path& p) { return "failed to read " + p.string() + ": the file is not UTF-8 text"; }

// What one ranged read asks for: the characters that begin in [offset, offset + length).
struct Range {
  std::uint64_t offset;
  std::uint64_t length;
};

// The longest piece one ranged call answers; a piece is one answer through a message.
constexpr std::uint64_t kMaxRangeBytes = kMaxMessageAnswerBytes;

std::optional<Range> range_option(const nlohmann::json& options, std::uint64_t most) {
  const auto offset = options.find("offset");
  const auto length = options.find("length");
  const bool has_offset = offset != options.end() && !offset->is_null();
  const bool has_length = length != options.end() && !length->is_null();
  if (!has_offset && !has_length) return std::nullopt;
  const auto whole = [](const nlohmann::json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); };
  if (!has_offset || !whole(*offset)) throw BadArguments{"invalid option `offset`"};
  if (!has_length || !whole(*length) || length->get<std::uint64_t>() == 0 || length->get<std::uint64_t>() > most)
    throw BadArguments{"invalid option `length`"};
  return Range{offset->get<std::uint64_t>(), length->get<std::uint64_t>()};
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Where the character that holds byte `at` of `bytes` ends, counting at most three
// continuation bytes: the place a piece boundary at `at` moves to. A file's start and end
// never move, so every byte of the file falls in exactly one piece and is checked there.
std::size_t boundary(std::string_view bytes, std::size_t at) {
  std::size_t k = 0;
  while (k < 3 && at + k < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[at + k]))) ++k;
  return at + k;
}

// A file's identity and version as one text: a piece read under another stamp is of
// another file, or of another version of it.
std::string stamp_of(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// One piece of a file: the characters that begin in [offset, offset + length). Pieces
// at offsets k * length tile the file, so the page may ask for several at once and join
// them. The answer carries the piece's byte span, the file's size and its stamp; the
// page joins only pieces of one stamp.
CommandResult read_range(int fd, const fs::path& p, Range range) {
  struct stat before {};
  if (::fstat(fd, &before) != 0) return CommandResult::failure(failed("read", p, errno));
  const auto size = static_cast<std::uint64_t>(before.st_size);
  const std::uint64_t start = std::min(range.offset, size);
  const std::uint64_t stop = std::min(size - start, range.length) + start;
  // Three bytes either side are enough to move both ends onto character boundaries.
  const std::uint64_t from = start >= 3 ? start - 3 : 0;
  std::string window;
  if (const int err = read_at(fd, from, static_cast<std::size_t>(std::min(stop + 3, size) - from), window))
    return CommandResult::failure(failed("read", p, err));
  struct stat after {};
  if (::fstat(fd, &after) != 0) return CommandResult::failure(failed("read", p, errno));
  if (stamp_of(after) != stamp_of(before) || from + window.size() != std::min(stop + 3, size))
    return CommandResult::failure("failed to read " + p.string() + ": the file changed while it was read");
  const std::size_t head = start == 0 || start == size ? start - from : boundary(window, start - from);
  const std::size_t tail = stop == size ? stop - from : boundary(window, stop - from);
  std::string text = window.substr(head, tail - head);
  if (!is_utf8(text)) return CommandResult::failure(not_utf8(p));
  return CommandResult::success(nlohmann::json{{"text", std::move(text)},
                                               {"start", from + head},
                                               {"end", from + tail},
                                               {"size", size},
                                               {"stamp", stamp_of(before)}});
}

// The stamp a piece of a whole read expects (read_file); none for its first piece.
std::optional<std::string> stamp_option(const nlohmann::json& options) {
  auto it = options.find("stamp");
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw BadArguments{"invalid option `stamp`"};
  return it->get<std::string>();
}

std::string too_large(const fs::path& p, std::uint64_t size, std::uint64_t most, std::string_view what) {
  return "failed to read " + p.string() + ": the file is too large" + std::string(what) + ": " + std::to_string(size) +
         " bytes, at most " + std::to_string(most);
}

CommandResult read_text(const fs::path& p, std::optional<Range> range) {
  auto at = hold_parent(p);
  if (!at.folder) return CommandResult::failure(failed("read", p, errno));
  Fd file(::openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return CommandResult::failure(failed("read", p, errno));
  if (range) return read_range(file.get(), p, *range);
  // A whole text answers through a message: small files only (read_file carries the rest).
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return CommandResult::failure(failed("read", p, errno));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxMessageAnswerBytes)
    return CommandResult::failure(too_large(p, static_cast<std::uint64_t>(st.st_size), kMaxMessageAnswerBytes,
                                            " for a message (read_file carries it)"));
  std::string data;
  if (const int err = read_all(file.get(), data)) return CommandResult::failure(failed("read", p, err));
  // Bytes that are not UTF-8 would reach the page altered (replacement characters) as
  // if they were the file: a damaged file is an error, never text that looks whole.
  if (!is_utf8(data)) return CommandResult::failure(not_utf8(p));
  return CommandResult::success(std::move(data));
}

// A whole file's bytes, for a transfer: the file is opened and read here, on a worker,
// never through a link, and answered from memory (file_answer.h). A file larger than
// kMaxFileBytes is refused before a byte of it is read, and only a regular file is read
// (O_NONBLOCK: a named pipe put in its place never holds the worker). A file that changed
// while it was read (its size or modification time differ after) fails the read.
//
// With `piece` only the bytes [offset, offset + length) of it (fewer at its end), and
// the answer names the file's size and stamp: the page reads a large file as pieces at
// consecutive offsets, each after the first expecting the first one's `stamp`, so the
// pieces join into one version of the file or the read fails as a changed file.
CommandResult read_bytes(const fs::path& p, std::optional<Range> piece, const std::optional<std::string>& stamp) {
  auto at = hold_parent(p);
  if (!at.folder) return CommandResult::failure(failed("read", p, errno));
  Fd file(::openat(at.folder.get(), at.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return CommandResult::failure(failed("read", p, errno));
  struct stat before {};
  if (::fstat(file.get(), &before) != 0) return CommandResult::failure(failed("read", p, errno));
  if (!S_ISREG(before.st_mode)) return CommandResult::failure(failed("read", p, S_ISDIR(before.st_mode) ? EISDIR : EINVAL));
  const auto size = static_cast<std::uint64_t>(before.st_size);
  if (size > kMaxFileBytes) return CommandResult::failure(too_large(p, size, kMaxFileBytes, ""));
  const std::string version = stamp_of(before);
  const auto changed = [&] { return CommandResult::failure("failed to read " + p.string() + ": " + kFileChanged); };
  if (stamp && *stamp != version) return changed();
  const std::uint64_t start = piece ? std::min(piece->offset, size) : 0;
  const std::uint64_t count = piece ? std::min(piece->length, size - start) : size;
  auto share = std::make_unique<ReadShare>(count);
  std::string data;
  if (const int err = read_at(file.get(), start, static_cast<std::size_t>(count), data))
    return CommandResult::failure(failed("read", p, err));
  struct stat after {};
  if (::fstat(file.get(), &after) != 0) return CommandResult::failure(failed("read", p, errno));
  if (data.size() != count || stamp_of(after) != version) return changed();
  BytesAnswer::Headers headers;
  if (piece) headers = {{kFileSizeHeader, std::to_string(size)}, {kStampHeader, version}};
  return CommandResult::of_bytes(std::make_shared<BytesAnswer>(std::move(data), std::move(share), std::move(headers)));
}

// Writes the whole text and makes it durable before answering, so a write the page then
// moves into place (write a copy, rename it) never leaves a torn file after a crash. The
// page's files hold its words and its key: a new file is owner-only from its first byte,
// and one that others could read is made owner-only as it is written. With `append` the
// text goes at the end of a file that must exist already: a long text then crosses in
// several calls, and a file whose first part is gone is never begun again. `more` says
// that further parts follow: that call skips the flush to disk, and the last part's
// flush makes the whole file durable.
CommandResult write_text(const fs::path& p, const std::string& data, bool append, bool more) {
  auto at = hold_parent(p);
  if (!at.folder) return CommandResult::failure(failed("write", p, errno));
  const int flags = append ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC;
  Fd file(::openat(at.folder.get(), at.name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return CommandResult::failure(failed("write", p, errno));
  struct stat st {};
  int err = 0;
  if (::fstat(file.get(), &st) != 0) err = errno;
  else if ((st.st_mode & 077) != 0 && ::fchmod(file.get(), st.st_mode & 0700) != 0) err = errno;
  // What is written must read back whole: no append grows a file past the read cap.
  if (!err && static_cast<std::uint64_t>(st.st_size) + data.size() > kMaxFileBytes) {
    ::close(file.release());
    return CommandResult::failure("failed to write " + p.string() + ": the file would be larger than " +
                                  std::to_string(kMaxFileBytes) + " bytes");
  }
  if (!err) err = write_all(file.get(), data);
  if (!err && !more && ::fsync(file.get()) != 0) err = errno;
  if (::close(file.release()) != 0 && !err && errno != EINTR) err = errno;
  if (err) return CommandResult::failure(failed("write", p, err));
  return CommandResult::success();
}

CommandResult path_exists(const fs::path& p) {
  auto at = hold_parent(p);
  struct stat st {};
  if (at.folder && ::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return CommandResult::success(true);
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return CommandResult::success(false);
  return CommandResult::failure(failed("check", p, errno));
}

// Folders are owner-only, like the files in them.
CommandResult make_dir(const fs::path& p, bool recursive) {
  auto at = hold_parent(p, recursive);
  if (!at.folder) return CommandResult::failure(failed("create folder", p, errno));
  if (::mkdirat(at.folder.get(), at.name.c_str(), 0700) == 0) return CommandResult::success();
  if (!recursive || errno != EEXIST) return CommandResult::failure(failed("create folder", p, errno));
  // An existing folder is fine for a recursive call; anything else there is not.
  if (!open_folder_at(at.folder.get(), at.name)) return CommandResult::failure(failed("create folder", p, EEXIST));
  return CommandResult::success();
}

CommandResult remove_path(const fs::path& p, bool recursive) {
  auto at = hold_parent(p);
  if (!at.folder) return CommandResult::failure(failed("remove", p, errno));
  if (recursive) {
    if (const int err = remove_tree_at(at.folder.get(), at.name)) return CommandResult::failure(failed("remove", p, err));
    return CommandResult::success();
  }
  // A file, or an empty folder.
  if (::unlinkat(at.folder.get(), at.name.c_str(), 0) == 0) return CommandResult::success();
  if (errno != EISDIR) return CommandResult::failure(failed("remove", p, errno));
  if (::unlinkat(at.folder.get(), at.name.c_str(), AT_REMOVEDIR) != 0)
    return CommandResult::failure(failed("remove", p, errno));
  return CommandResult::success();
}

// The folder's entries, sorted by name, each with what it is; links are reported as
// links and never followed.
CommandResult read_dir(const fs::path& p) {
  auto at = hold_parent(p);
  if (!at.folder) return CommandResult::failure(failed("read folder", p, errno));
  Fd folder = open_folder_at(at.folder.get(), at.name);
  if (!folder) return CommandResult::failure(failed("read folder", p, errno));
  DIR* dir = ::fdopendir(folder.get());
  if (!dir) return CommandResult::failure(failed("read folder", p, errno));
  folder.release();  // the stream owns it now
  std::vector<std::pair<std::string, nlohmann::json>> found;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool known = ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    found.emplace_back(name, nlohmann::json{{"name", name},
                                            {"isDirectory", known && S_ISDIR(st.st_mode)},
                                            {"isFile", known && S_ISREG(st.st_mode)},
                                            {"isSymlink", known && S_ISLNK(st.st_mode)}});
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err) return CommandResult::failure(failed("read folder", p, err));
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nlohmann::json entries = nlohmann::json::array();
  for (auto& [name, entry] : found) entries.push_back(std::move(entry));
  return CommandResult::success(std::move(entries));
}

// The page replaces a file by writing a copy and moving it into place: once the move is
// answered, the folders' entries are on disk too, so a power cut cannot bring the old
// file back.
CommandResult rename_path(const fs::path& from, const fs::path& to) {
  auto source = hold_parent(from);
  if (!source.folder) return CommandResult::failure(failed("rename", from, errno));
  auto target = hold_parent(to);
  if (!target.folder) return CommandResult::failure(failed("rename", from, errno));
  if (::renameat(source.folder.get(), source.name.c_str(), target.folder.get(), target.name.c_str()) != 0)
    return CommandResult::failure(failed("rename", from, errno));
  int err = sync_folder(target.folder.get());
  if (!err && from.parent_path() != to.parent_path()) err = sync_folder(source.folder.get());
  if (err) return CommandResult::failure(failed("rename", from, err));
  return CommandResult::success();
}

// The part of a long write a call carries: {write: id, index}.
struct WritePart {
  std::string write;
  std::int64_t index = 0;
};

std::optional<WritePart> part_option(const nlohmann::json& options) {
  const auto it = options.find("part");
  if (it == options.end() || it->is_null()) return std::nullopt;
  const auto write = it->is_object() ? it->find("write") : it->end();
  const auto index = it->is_object() ? it->find("index") : it->end();
  const auto plain = [](const std::string& id) {
    return !id.empty() && id.size() <= 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
  };
  if (!it->is_object() || write == it->end() || !write->is_string() || !plain(write->get<std::string>()) ||
      index == it->end() || !index->is_number_integer() || index->get<std::int64_t>() < 0)
    throw BadArguments{"invalid option `part`: {write: 1 to 32 of [0-9a-z], index: a whole number}"};
  return WritePart{write->get<std::string>(), index->get<std::int64_t>()};
}

}  // namespace

std::optional<std::string> WriteSequences::admit(const std::string& key, const std::string& write, std::int64_t index,
                                                 bool append) {
  std::lock_guard lock(mutex_);
  if (index == 0) {
    // A write begins here, replacing the file or adding to its end.
    open_[key] = {write, 0};
    return std::nullopt;
  }
  const auto it = open_.find(key);
  const bool next = it != open_.end() && it->second.write == write && it->second.next == index && append;
  if (!next) {
    if (it != open_.end()) open_.erase(it);
    return std::string("the parts of a write came out of order");
  }
  return std::nullopt;
}

void WriteSequences::done(const std::string& key, const std::string& write, bool ok, bool last) {
  std::lock_guard lock(mutex_);
  const auto it = open_.find(key);
  if (it == open_.end() || it->second.write != write) return;
  if (!ok || last) open_.erase(it);
  else ++it->second.next;
}

std::size_t WriteSequences::open_count() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

std::string write_queue_key(const nlohmann::json& args) {
  if (!args.is_object()) return {};
  const auto path = args.find("path");
  const auto options = args.find("options");
  std::string key;
  if (options != args.end() && options->is_object()) {
    const auto base = options->find("baseDir");
    if (base != options->end() && !base->is_null()) key = base->dump();
  }
  key += '|';
  if (path != args.end() && path->is_string()) key += path->get_ref<const std::string&>();
  return key;
}

std::optional<CommandResult> run_fs_command(const PathJudge& judge, const CommandScopes& scopes,
                                            std::string_view command, const nlohmann::json& args,
                                            const std::string* body, WriteSequences* sequences) {
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return std::nullopt;
  if (is_transfer_command(command) && !body)
    return CommandResult::failure("plugin:fs|" + std::string(command) + " carries bytes: call it as a transfer");
  try {
    if (!args.is_object()) throw BadArguments{"invalid arguments"};
    const auto& options = options_of(args);
    if (command == "rename") {
      const auto from = judged(judge, scopes, text_arg(args, "oldPath"), base_option(options, "oldPathBaseDir"));
      const auto to = judged(judge, scopes, text_arg(args, "newPath"), base_option(options, "newPathBaseDir"));
      // Moving a granted folder away would take everything in it along.
      if (judge.holds_scope_root(scopes, from))
        return CommandResult::failure(forbidden_path(from.string()) + " (a granted folder itself cannot be moved)");
      // The host's own folders stay where they are, and nothing moves into their place.
      if (judge.is_reserved(from)) return CommandResult::failure(reserved_path(from.string()));
      if (judge.is_reserved(to)) return CommandResult::failure(reserved_path(to.string()));
      return rename_path(from, to);
    }
    const auto path = judged(judge, scopes, text_arg(args, "path"), base_option(options, "baseDir"));
    // No write puts a file in the place of a folder the host keeps.
    if ((command == "write_text_file" || command == "write_file") && judge.is_reserved(path))
      return CommandResult::failure(reserved_path(path.string()));
    if (command == "read_text_file") return read_text(path, range_option(options, kMaxRangeBytes));
    if (command == "read_file") return read_bytes(path, range_option(options, kMaxReadPieceBytes), stamp_option(options));
    if (command == "write_file") {
      const bool append = flag_option(options, "append");
      const bool more = flag_option(options, "more");
      const auto part = part_option(options);
      const std::string key = write_queue_key(args);
      if (part && sequences) {
        if (auto why = sequences->admit(key, part->write, part->index, append))
          return CommandResult::failure("failed to write " + path.string() + ": " + *why);
      }
      auto result = write_text(path, *body, append, more);
      if (part && sequences) sequences->done(key, part->write, result.ok, !more);
      return result;
    }
    if (command == "write_text_file") return write_text(path, text_arg(args, "data"), flag_option(options, "append"),
                                                             flag_option(options, "more"));
    if (command == "exists") return path_exists(path);
    if (command == "mkdir") return make_dir(path, flag_option(options, "recursive"));
    if (command == "read_dir") return read_dir(path);
    // The folders the scopes grant stay: what the page may remove is what lies in them.
    if (judge.holds_scope_root(scopes, path))
      return CommandResult::failure(forbidden_path(path.string()) + " (a granted folder itself cannot be removed)");
    if (judge.is_reserved(path)) return CommandResult::failure(reserved_path(path.string()));
    return remove_path(path, flag_option(options, "recursive"));
  } catch (const Refused& r) {
    return CommandResult::failure(r.text);
  } catch (const BadArguments& b) {
    return CommandResult::failure(b.text);
  }
}

namespace {

std::map<std::string, fs::path> variables_for(const std::optional<fs::path>& app_data_dir) {
  std::map<std::string, fs::path> v;
  if (app_data_dir && app_data_dir->is_absolute()) v.emplace(std::string(scope_variable(BaseDirectory::app_data)), *app_data_dir);
  return v;
}

}  // namespace

FsPlugin::FsPlugin(std::optional<fs::path> app_data_dir, std::vector<fs::path> reserved)
    : judge_(variables_for(app_data_dir), std::move(reserved)) {}

void FileWriteActivity::stamp(Clock::time_point at) {
  // Workers finish in any order: keep the latest moment.
  const auto rep = at.time_since_epoch().count();
  auto seen = last_.load();
  while (seen < rep && !last_.compare_exchange_weak(seen, rep)) {
  }
}

void FileWriteActivity::started(Clock::time_point at) {
  stamp(at);
  in_flight_.fetch_add(1);
}

void FileWriteActivity::finished(Clock::time_point at) {
  // Stamped before the count drops, so a reader that sees no write under way sees this moment.
  stamp(at);
  in_flight_.fetch_sub(1);
}

bool FileWriteActivity::busy(Clock::time_point now, Clock::duration quiet) const {
  if (in_flight_.load() > 0) return true;
  const Clock::time_point last{Clock::duration(last_.load())};
  return last != Clock::time_point::min() && now - last <= quiet;
}

bool FsPlugin::on_command(PluginCall& call) {
  if (std::find(kCommands.begin(), kCommands.end(), call.command) == kCommands.end()) return false;
  FileWriteActivity* activity = nullptr;
  if (call.command == "write_text_file" || call.command == "write_file" || call.command == "rename") {
    activity = call.app.state().try_get<FileWriteActivity>();
    if (activity) activity->started(FileWriteActivity::Clock::now());
  }
  // The scopes point into the application's authority and the judge into this plug-in;
  // both outlive the runtime's workers, which stop before either goes, and so does the
  // managed state.
  const bool write = call.command == "write_text_file" || call.command == "write_file";
  std::string key = write ? write_queue_key(call.args) : std::string();
  OrderedQueues::Task task = [this, activity, scopes = call.scopes, command = call.command, args = std::move(call.args),
                              body = call.body, responder = call.responder] {
    // The call counts as finished however it ends, or a stuck count would hold every
    // later forced close to its cap.
    struct Finish {
      FileWriteActivity* activity;
      ~Finish() {
        if (activity) activity->finished(FileWriteActivity::Clock::now());
      }
    };
    std::optional<CommandResult> result;
    {
      Finish finish{activity};
      result = run_fs_command(judge_, scopes, command, args, body.get(), &sequences_);
    }
    responder.answer(result ? std::move(*result) : CommandResult::failure(unknown_command("plugin:fs|" + command)));
  };
  Runtime& runtime = call.app.runtime();
  if (write) writes_.run(key, std::move(task), [&runtime](OrderedQueues::Task t) { runtime.spawn(std::move(t)); });
  else runtime.spawn(std::move(task));
  return true;
}

}  // namespace lumorel::shell
