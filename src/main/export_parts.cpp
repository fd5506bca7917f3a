#include "src/main/export_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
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
// and for a sealed one the cipher that its parts go through.
struct Upload {
    std::string name;
    std::int64_t next = 0;
    std::unique_ptr<SealedStream> sealed;
    std::uint64_t begun = 0;
};

// More than this many uploads begun and never finished (pages that went away midway):
// the oldest is dropped.
constexpr std::size_t kMaxOpenUploads = 4;

std::map<std::string, Upload>& uploads() {
    static std::map<std::string, Upload> open;
    return open;
}

std::uint64_t next_begun() {
    static std::uint64_t clock = 0;
    return ++clock;
}

std::string temp_of(const std::string& upload) { return ".p" + upload + ".tmp"; }

void drop_upload(int folder, const std::string& upload) {
    ::unlinkat(folder, temp_of(upload).c_str(), 0);
    uploads().erase(upload);
}

void drop_oldest_beyond_limit(int folder) {
    auto& open = uploads();
    while (open.size() >= kMaxOpenUploads) {
        auto oldest = open.begin();
        for (auto it = open.begin(); it != open.end(); ++it)
            if (it->second.begun < oldest->second.begun) oldest = it;
        drop_upload(folder, std::string(oldest->first));
    }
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

std::string export_part_temp(const ExportPart& part) { return temp_of(part.upload); }

std::optional<std::string> write_export_part(int folder, const std::string& name, const ExportPart& part,
                                             std::span<const std::uint8_t> bytes) {
    const std::string temp = export_part_temp(part);
    const auto fail = [&](int code) -> std::optional<std::string> {
        drop_upload(folder, part.upload);
        return system_text(code);
    };
    if (part.abort) {
        drop_upload(folder, part.upload);
        return std::nullopt;
    }
    Upload* up = nullptr;
    if (part.index == 0) {
        // Only the first part begins an upload (a fresh one: a leftover of the same name goes first).
        drop_upload(folder, part.upload);
        drop_oldest_beyond_limit(folder);
        up = &uploads()[part.upload];
        up->name = name;
        up->begun = next_begun();
    } else {
        const auto it = uploads().find(part.upload);
        if (it == uploads().end()) return fail(ENOENT);
        up = &it->second;
        // A part that is not the next one of this target would leave a hole or a mix.
        if (part.index != up->next || up->name != name) return fail(EINVAL);
    }

    std::string sealed;
    if (part.index == 0 ? part.seal.has_value() : up->sealed != nullptr) {
        if (!sealed_bytes(*up, part, bytes, sealed)) return fail(EIO);
        bytes = std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size());
    }

    const int flags = part.index == 0 ? O_WRONLY | O_CREAT | O_EXCL : O_WRONLY | O_APPEND;
    shell::Fd file(::openat(folder, temp.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return fail(errno);
    int code = write_all(file.get(), bytes);
    if (!code && part.last && ::fsync(file.get()) != 0) code = errno;
    if (::close(file.release()) != 0 && !code && errno != EINTR) code = errno;
    if (!code && part.last && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) code = errno;
    if (code) return fail(code);
    up->next = part.index + 1;
    if (part.last) {
        uploads().erase(part.upload);
        if (const int err = shell::sync_folder(folder)) return system_text(err);
    }
    return std::nullopt;
}

}  // namespace lumorel::app
