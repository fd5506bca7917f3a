#include "src/main/export_parts.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "src/main/sealed_stream.h"
#include "src/shell/held_folder.h"

namespace lumorel::app {

namespace {

std::string system_text(int code) { return std::error_code(code, std::system_category()).message(); }

// Writes everything; 0 or the errno of the failure.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// An upload under way: the target it was begun for, the index its next part must carry,
// its temporary file (held open, and its name in the uploads folder), how much it wrote,
// and for a sealed one the cipher that its parts go through. Its parts run one at a time;
// `mutex` keeps a drop from another thread out while one runs.
struct Upload {
    std::mutex mutex;
    std::string name;
    std::int64_t next = 0;
    std::uint64_t begun = 0;
    std::uint64_t written = 0;
    shell::Fd file;
    shell::Fd folder_held;  // the uploads folder it was made in, for a drop between parts
    std::string temp;
    std::unique_ptr<SealedStream> sealed;
    bool dropped = false;

    // Removes the temporary file; the upload is over. Called with `mutex` held.
    void drop() {
        if (dropped) return;
        dropped = true;
        file = shell::Fd();
        if (folder_held && !temp.empty()) ::unlinkat(folder_held.get(), temp.c_str(), 0);
        sealed.reset();
    }
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Upload>> open;
    std::uint64_t clock = 0;
};

Registry& registry() {
    // Never destroyed: an upload may still be dropped while the process exits.
    static Registry* const r = new Registry();
    return *r;
}

std::shared_ptr<Upload> take(const std::string& upload) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.open.find(upload);
    if (it == r.open.end()) return nullptr;
    auto up = it->second;
    r.open.erase(it);
    return up;
}

void drop_upload(const std::string& upload) {
    if (auto up = take(upload)) {
        std::lock_guard lock(up->mutex);
        up->drop();
    }
}

// A fresh upload under `upload` (one left under that name goes first), and the oldest
// dropped beyond kMaxOpenUploads.
std::shared_ptr<Upload> begin_upload(const std::string& upload) {
    std::vector<std::shared_ptr<Upload>> gone;
    auto fresh = std::make_shared<Upload>();
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (auto it = r.open.find(upload); it != r.open.end()) {
            gone.push_back(it->second);
            r.open.erase(it);
        }
        while (r.open.size() >= kMaxOpenUploads) {
            auto oldest = r.open.begin();
            for (auto it = r.open.begin(); it != r.open.end(); ++it)
                if (it->second->begun < oldest->second->begun) oldest = it;
            gone.push_back(oldest->second);
            r.open.erase(oldest);
        }
        fresh->begun = ++r.clock;
        r.open[upload] = fresh;
    }
    for (auto& up : gone) {
        std::lock_guard lock(up->mutex);
        up->drop();
    }
    return fresh;
}

// A name for a temporary file in the uploads folder, made by the host only.
std::string temp_name(const std::string& upload) {
    std::uint64_t salt = 0;
    if (::getrandom(&salt, sizeof salt, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof salt)) salt = 0;
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(salt));
    return upload + "-" + suffix + ".part";
}

// The bytes that go into the file for this part: the part's own, or for a sealed upload
// their cipher text in Base64 (with the head and the IV in front of the first, the tag
// after the last). False when the cipher failed.
bool sealed_bytes(Upload& up, const ExportPart& part, std::span<const std::uint8_t> plain, std::string& out) {
    if (part.index == 0) {
        out = part.seal->head;
        up.sealed = SealedStream::begin(part.seal->key, out);
        if (!up.sealed) return false;
    }
    if (!up.sealed->add(plain, out)) return false;
    return !part.last || up.sealed->finish(out);
}

}  // namespace

bool is_upload_name(std::string_view upload) {
    if (upload.empty() || upload.size() > 32) return false;
    for (char c : upload)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

bool is_seal_head(std::string_view head) {
    if (head.empty() || head.size() > 256) return false;
    for (char c : head)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

std::string export_too_large() {
    return system_text(EFBIG) + ": an export file holds at most " + std::to_string(kMaxExportBytes) + " bytes";
}

std::optional<std::string> write_export_part(int exports, int uploads, const std::string& name,
                                             const ExportPart& part, std::span<const std::uint8_t> bytes) {
    if (part.abort) {
        drop_upload(part.upload);
        return std::nullopt;
    }
    std::shared_ptr<Upload> up;
    if (part.index == 0) {
        // Only the first part begins an upload (a fresh one).
        up = begin_upload(part.upload);
    } else {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (auto it = r.open.find(part.upload); it != r.open.end()) up = it->second;
    }
    if (!up) return system_text(ENOENT);
    std::unique_lock lock(up->mutex);
    const auto fail = [&](int code) -> std::optional<std::string> {
        up->drop();
        lock.unlock();
        take(part.upload);
        return code == EFBIG ? export_too_large() : system_text(code);
    };
    if (up->dropped) return system_text(ENOENT);
    if (part.index == 0) {
        up->name = name;
        up->folder_held = shell::Fd(::openat(uploads, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up->folder_held) return fail(errno);
        for (int attempt = 0; attempt < 16 && !up->file; ++attempt) {
            up->temp = temp_name(part.upload);
            up->file = shell::Fd(::openat(uploads, up->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!up->file && errno != EEXIST) {
                up->temp.clear();
                return fail(errno);
            }
        }
        if (!up->file) {
            up->temp.clear();
            return fail(EEXIST);
        }
    } else if (part.index != up->next || up->name != name) {
        // A part that is not the next one of this target would leave a hole or a mix.
        return fail(EINVAL);
    }

    std::string sealed;
    if (part.index == 0 ? part.seal.has_value() : up->sealed != nullptr) {
        if (!sealed_bytes(*up, part, bytes, sealed)) return fail(EIO);
        bytes = std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size());
    }
    // Never more than the import reads back.
    if (up->written + bytes.size() > kMaxExportBytes) return fail(EFBIG);
    if (const int code = write_all(up->file.get(), bytes)) return fail(code);
    up->written += bytes.size();
    up->next = part.index + 1;
    if (!part.last) return std::nullopt;

    int code = ::fsync(up->file.get()) != 0 ? errno : 0;
    if (!code && ::close(up->file.release()) != 0 && errno != EINTR) code = errno;
    if (!code && ::renameat(uploads, up->temp.c_str(), exports, name.c_str()) != 0) code = errno;
    if (code) return fail(code);
    up->temp.clear();  // nothing left to remove
    up->drop();
    lock.unlock();
    take(part.upload);
    if (const int err = shell::sync_folder(exports)) return system_text(err);
    return std::nullopt;
}

void drop_all_uploads() {
    std::map<std::string, std::shared_ptr<Upload>> all;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        all.swap(r.open);
    }
    for (auto& [upload, up] : all) {
        std::lock_guard lock(up->mutex);
        up->drop();
    }
}

std::size_t open_upload_count() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.open.size();
}

void remove_upload_leftovers(const std::filesystem::path& data_dir) {
    auto at = shell::hold_parent(data_dir / kUploadsFolder);
    if (!at.folder) return;
    // Never through a link: a link in its place is removed itself.
    shell::remove_tree_at(at.folder.get(), at.name);
}

}  // namespace lumorel::app
