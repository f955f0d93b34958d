// Who is at the other end of an accepted Unix socket. The owner serves only
// peers running under its own user id: the socket's 0600 mode already keeps
// other users out, and this check holds even where the mode is not enough
// (a directory shared through other means, a descriptor passed on).
//
// API:
//   peer_uid(fd)                          the peer's user id, or none when the kernel will not say
//   peer_uid_permitted(peer, owner)       only a known peer uid equal to the owner's
#pragma once

#include <sys/types.h>

#include <optional>

namespace morvex::executor::ipc {

std::optional<uid_t> peer_uid(int fd);
bool peer_uid_permitted(std::optional<uid_t> peer, uid_t owner);

}  // namespace morvex::executor::ipc
