// Where an owner's IPC socket lives and how a client finds it. The socket
// sits in the database directory unless that path would not fit a Unix
// socket address (100 bytes or more); then it moves under the runtime
// directory, named by the FNV-1a hash of the canonical database path, and a
// pointer file in the database directory names it. Both lookups are pure
// path computations: they never fail, create nothing and take no lock.
//
// API:
//   resolve_binding(path)        SocketBinding where an owner binds
//   resolve_connect(path)        the socket a client should try, or none
//   relocated_socket_name(path)  "<16 hex digits>.sock" for a canonical path
//   kSocketFileName / kPointerFileName / kOwnerFileName
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvex::executor::ipc {

inline constexpr std::string_view kSocketFileName = "morvex.sock";
inline constexpr std::string_view kPointerFileName = "morvex.sock.path";
inline constexpr std::string_view kOwnerFileName = "morvex.pid";
// In-directory socket paths of this many bytes or more are relocated.
inline constexpr size_t kRelocatedSocketPathBytes = 100;

struct SocketBinding {
  std::filesystem::path socket_path;
  // Present exactly when the socket was relocated.
  std::optional<std::filesystem::path> pointer_path;
};

SocketBinding resolve_binding(const std::filesystem::path& database_path);
std::optional<std::filesystem::path> resolve_connect(const std::filesystem::path& database_path);

std::string relocated_socket_name(std::string_view canonical_path);

}  // namespace morvex::executor::ipc
