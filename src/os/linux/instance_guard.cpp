// The instance guard on Linux: a Unix socket bound to the guard's name in the abstract
// namespace. Like a named kernel object it is seen by every session of the machine, it
// leaves nothing on disk, and the system drops the name the moment the holding socket is
// closed, also when the process ends abnormally. The name carries the user's id, so the
// instances of two users never meet; a name that another user's process took is told
// apart from one of this user's own.
#include "src/os/linux/instance_guard.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "src/os/os.h"

namespace lumorel::os {
namespace linux_guard {

std::string guard_name_for_user(std::string_view name, uid_t uid) {
    return std::string(name) + "." + std::to_string(uid);
}

namespace {

// One dump request for every Unix socket with its bound name and its owner.
struct DiagRequest {
    nlmsghdr header;
    unix_diag_req body;
};

// The owner of the socket in one reply message whose bound name is `bound`; nothing for
// another socket.
std::optional<uid_t> owner_in(const nlmsghdr* message, std::string_view bound) {
    const auto* diag = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
    int left = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *diag));
    bool named = false;
    std::optional<uid_t> uid;
    for (const auto* attr = reinterpret_cast<const rtattr*>(diag + 1); RTA_OK(attr, left); attr = RTA_NEXT(attr, left)) {
        const auto* data = static_cast<const char*>(RTA_DATA(attr));
        const std::size_t size = RTA_PAYLOAD(attr);
        if (attr->rta_type == UNIX_DIAG_NAME) {
            // An abstract name comes with its leading zero byte.
            named = size == bound.size() + 1 && data[0] == '\0' && std::memcmp(data + 1, bound.data(), bound.size()) == 0;
        } else if (attr->rta_type == UNIX_DIAG_UID && size >= sizeof(std::uint32_t)) {
            std::uint32_t value = 0;
            std::memcpy(&value, data, sizeof value);
            uid = static_cast<uid_t>(value);
        }
    }
    return named ? uid : std::nullopt;
}

}  // namespace

std::optional<uid_t> abstract_socket_owner(std::string_view bound) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.sdiag_family = AF_UNIX;
    request.body.udiag_states = ~0u;
    request.body.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> owner;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof request)) {
        std::vector<char> buffer(32 * 1024);
        bool done = false;
        while (!done) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            int left = static_cast<int>(n);
            for (auto* m = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
                if (m->nlmsg_type == NLMSG_DONE || m->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                if (!owner) owner = owner_in(m, bound);
            }
        }
    }
    ::close(fd);
    return owner;
}

}  // namespace linux_guard

GuardResult create_instance_guard(std::string_view name) {
    const std::string bound = linux_guard::guard_name_for_user(name, ::getuid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero: that selects the abstract namespace.
    if (name.empty() || bound.size() > sizeof(addr.sun_path) - 1) return {GuardStatus::failed, kNoGuard};
    std::memcpy(addr.sun_path + 1, bound.data(), bound.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + bound.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {GuardStatus::failed, kNoGuard};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EADDRINUSE) return {GuardStatus::failed, kNoGuard};
        // Taken: by this user (a running instance, or anything of this user's), or by
        // someone else, who is never handed over to.
        const auto owner = linux_guard::abstract_socket_owner(bound);
        if (owner && *owner != ::getuid()) return {GuardStatus::other_user, kNoGuard, static_cast<std::uint32_t>(*owner)};
        return {GuardStatus::already_held, kNoGuard};
    }
    // Descriptor 0 is a valid descriptor, so the handle is the descriptor plus one.
    return {GuardStatus::created, static_cast<GuardHandle>(fd) + 1};
}

void close_instance_guard(GuardHandle handle) {
    if (handle == kNoGuard) return;
    ::close(static_cast<int>(handle - 1));
}

}  // namespace lumorel::os
