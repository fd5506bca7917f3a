// The instance guard on Linux: a Unix socket bound to the guard's name in the abstract
// namespace. Like a named kernel object it is seen by every session of the machine, it
// leaves nothing on disk, and the system drops the name the moment the holding socket is
// closed, also when the process ends abnormally.
#include "src/os/os.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace lumorel::os {

GuardResult create_instance_guard(std::string_view name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero: that selects the abstract namespace.
    if (name.empty() || name.size() > sizeof(addr.sun_path) - 1) return {GuardStatus::failed, kNoGuard};
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {GuardStatus::failed, kNoGuard};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        const int err = errno;
        ::close(fd);
        return {err == EADDRINUSE ? GuardStatus::already_held : GuardStatus::failed, kNoGuard};
    }
    // Descriptor 0 is a valid descriptor, so the handle is the descriptor plus one.
    return {GuardStatus::created, static_cast<GuardHandle>(fd) + 1};
}

void close_instance_guard(GuardHandle handle) {
    if (handle == kNoGuard) return;
    ::close(static_cast<int>(handle - 1));
}

}  // namespace lumorel::os
