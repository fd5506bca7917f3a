// The Linux instance guard's parts, for the guard itself and its tests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace lumorel::os::linux_guard {

// The abstract-namespace name the guard binds for `name`: "<name>.<uid>". The abstract
// namespace has no owners (any user can bind any name): the user's id in it keeps the
// instances of two users apart, and a holder of another user is told by its socket.
std::string guard_name_for_user(std::string_view name, uid_t uid);

// The user id of the socket bound to the abstract name `bound` (without its leading zero
// byte), from the system's socket listing (NETLINK_SOCK_DIAG); nothing when no socket is
// bound to it or the system does not say.
std::optional<uid_t> abstract_socket_owner(std::string_view bound);

}  // namespace lumorel::os::linux_guard
