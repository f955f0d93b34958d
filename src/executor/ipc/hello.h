// The records of the IPC hello: a client's first frame may be a HelloFrame
// asking for protocol revision 2 and an access level; the owner answers with
// an "ipc_hello" envelope holding its ServerHello, or refuses. Stamps and
// identities are carried for information and compared by nobody.
//
// API:
//   kIpcProtocolRevision (2), kReleaseVersion ("1.2.5"), kNotifyVersionCapability
//   build_idl_stamps()                      this system's IdlStamps
//   frame_is_hello(payload)                 a non-null `hello` member (or one-element array)
//   kMostHelloFrameBytes (65,536)           a longer hello is refused unread
//   read_hello_frame(payload)               HelloFrame or the reader's message
//   HelloFrame::to_text()                   compact, declaration order, absent members left out
//   accept_hello(payload)                   the HelloRequest, or the refusal detail
//   build_server_hello(request, owner_pid)  what the owner grants
//   ServerHello::to_value_tree()            the `data` of the reply envelope
//   read_server_hello(value)                the client's reader of that `data`
//   build_client_hello(access)              the HelloFrame a client sends
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_read_error.h"
#include "core/result.h"
#include "executor/ipc/session_access.h"

namespace morvex::executor::ipc {

inline constexpr uint32_t kIpcProtocolRevision = 2;
inline constexpr std::string_view kReleaseVersion = "1.2.5";
inline constexpr std::string_view kNotifyVersionCapability = "notify.version";
// A hello is a few short texts (this system's own is under 256 bytes). Read
// whole, a frame costs its reader about a hundred times its length, so a
// longer one is refused before it is read: any peer could otherwise make the
// owner build gigabytes from one 64 MiB frame.
inline constexpr size_t kMostHelloFrameBytes = 65536;

struct IdlStamps {
  std::string schema_version;
  std::string generator_version;

  bool operator==(const IdlStamps&) const = default;
};

IdlStamps build_idl_stamps();

struct ClientIdentity {
  std::string name;
  std::optional<std::string> version;
  std::optional<uint32_t> pid;

  bool operator==(const ClientIdentity&) const = default;
};

struct HelloRequest {
  uint32_t protocol = kIpcProtocolRevision;
  std::optional<IdlStamps> idl;
  std::optional<ClientIdentity> client;
  SessionAccess access = kDefaultSessionAccess;
  std::vector<std::string> capabilities;
};

struct HelloFrame {
  HelloRequest hello;

  std::string to_text() const;
};

struct ServerHello {
  uint32_t protocol = kIpcProtocolRevision;
  std::string release;
  IdlStamps idl;
  SessionAccess granted_access = kDefaultSessionAccess;
  std::vector<std::string> capabilities;
  uint32_t owner_pid = 0;

  nlohmann::json to_value_tree() const;
};

bool frame_is_hello(std::string_view payload);
Result<HelloFrame, core::json::JsonReadError> read_hello_frame(std::string_view payload);
// The refusal detail ("malformed hello frame: ..." or "unsupported protocol
// revision ...") when the hello is not accepted.
Result<HelloRequest, std::string> accept_hello(std::string_view payload);
ServerHello build_server_hello(const HelloRequest& request, uint32_t owner_pid);

// Every member is required and unknown ones are refused: a reply that does
// not read as this owner's hello fails the connect.
Result<ServerHello, core::json::JsonReadError> read_server_hello(const core::json::JsonContent& value);

// Protocol 2, this system's stamps, the running executable's name, the
// release version and this process's id, asking for `access`.
HelloFrame build_client_hello(SessionAccess access);
// The file name of `executable_path` without its last extension, invalid
// UTF-8 replaced by U+FFFD; "unknown" when there is no name.
std::string client_name_from_executable(std::string_view executable_path);
// Bytes as text, each byte of a sequence that is not valid UTF-8 as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace morvex::executor::ipc
