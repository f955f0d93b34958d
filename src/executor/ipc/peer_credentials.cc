#include "executor/ipc/peer_credentials.h"

#include <sys/socket.h>

namespace morvex::executor::ipc {

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

bool peer_uid_permitted(std::optional<uid_t> peer, uid_t owner) { return peer.has_value() && *peer == owner; }

}  // namespace morvex::executor::ipc
