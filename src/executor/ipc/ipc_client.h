// IpcClient: this process's end of one connection to the owner of a durable
// database. It connects to the owner's socket, says hello, then sends one
// command at a time and hands back the owner's result as an Output or the
// owner's failure as an ExecutorError, as a local run would. Every transport
// problem (socket, timeout, end of stream, unreadable reply, correlation
// mismatch) is `unavailable.executor.ipc_transport`, "IPC transport failure:
// ...", so callers see one error model whether a command ran here or there.
//
// Two modes are fixed at connect: correlated (the owner answered the hello:
// every request carries an increasing id that its response must echo) and
// legacy (the owner took the hello for a malformed request: no ids, bare
// payloads). Nothing can block for ever: the connect times out after 250 ms
// (an owner flooded with connections has a full backlog), writes after 5 s,
// the hello reply after 250 ms, every response after 30 s.
//
// An owner closes a connection left idle past its time-out, or drops it to
// make room for a new client. The next request then finds the connection
// closed before the owner read it (EPIPE on the write, or ECONNRESET on the
// read when the close crossed the request), so the client connects again,
// says hello with the same access and sends it once more. That is the only
// reconnect: after any other failure the owner may have run the command, and
// the failure is reported as a transport failure (`maybe_committed`). When
// that reconnect cannot be made, the command was never sent, and the error
// says so (`not_started`): `unavailable.executor.ipc_owner_gone` when nothing
// listens on the socket any more (the owner has exited), else the owner's
// capacity refusal or `unavailable.executor.ipc_owner` (it did not answer).
// A reconnect closed before its hello is answered is made once more: an
// exiting owner resets the connections waiting in its backlog as its socket
// closes, and only the next connect can tell that nobody listens.
//
// One thread at a time per client (the connection holds it behind a mutex).
//
// API:
//   IpcClient::connect(socket_path, access)   ready client, or IpcConnectError (transport / refused)
//   client.execute(branch, space, command)    Output or ExecutorError
//   decode_wire_response(text)                one response payload: Output or the error it carries
//   transport_error(text)                     the transport failure's ExecutorError
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "executor/command/command.h"
#include "executor/error/error_codes.h"
#include "executor/error/executor_error.h"
#include "executor/ipc/frame.h"
#include "executor/ipc/hello.h"
#include "executor/ipc/session_access.h"
#include "executor/output/output.h"

namespace morvex::executor::ipc {

inline constexpr std::string_view kIpcTransportCode = executor_codes::kUnavailableIpcTransport;
inline constexpr std::string_view kIpcOwnerGoneCode = executor_codes::kUnavailableIpcOwnerGone;
inline constexpr std::string_view kIpcOwnerCode = executor_codes::kUnavailableIpcOwner;
inline constexpr auto kIpcConnectTimeout = std::chrono::milliseconds(250);
inline constexpr auto kIpcHelloReadTimeout = std::chrono::milliseconds(250);
inline constexpr auto kIpcWriteTimeout = std::chrono::seconds(5);
inline constexpr auto kIpcResponseReadTimeout = std::chrono::seconds(30);

struct IpcConnectError {
  enum class Kind : uint8_t {
    transport,  // the socket could not be reached or used, or the hello failed or was not answered
    refused,    // the owner is at its connection capacity
  };
  Kind kind;
  std::string message;                          // transport: the I/O or reader text
  std::optional<error::ExecutorError> refusal;  // refused: the owner's error, rebuilt here
  // transport: the socket is gone or nothing listens on it (the owner has
  // exited), as against an owner there that did not answer.
  bool nobody_listens = false;
  // transport: the connection was made, then closed or reset before the
  // hello was answered, as an owner on its way out does to the connections
  // still waiting in its backlog.
  bool closed_unanswered = false;
};

class IpcClient {
 public:
  static Result<IpcClient, IpcConnectError> connect(const std::filesystem::path& socket_path, SessionAccess access);

  IpcClient(IpcClient&& other) noexcept;
  IpcClient& operator=(IpcClient&&) = delete;
  IpcClient(const IpcClient&) = delete;
  ~IpcClient();

  error::ExecutorResult<output::Output> execute(const std::optional<std::string>& branch,
                                                const std::optional<std::string>& space,
                                                const command::Command& command);

  // Absent in legacy mode.
  const std::optional<ServerHello>& server_hello() const { return server_hello_; }

 private:
  IpcClient(int fd, std::filesystem::path socket_path, SessionAccess access, std::optional<ServerHello> server_hello,
            FrameReader reader);

  // The request (numbered in correlated mode) out, its response frame back.
  Result<std::string, FrameError> round_trip(const std::optional<std::string>& branch,
                                             const std::optional<std::string>& space, const std::string& command_text,
                                             std::optional<uint64_t>& id);
  error::ExecutorResult<void> reconnect();

  int fd_;
  std::filesystem::path socket_path_;
  SessionAccess access_;
  std::optional<ServerHello> server_hello_;
  FrameReader reader_;
  uint64_t next_id_ = 0;
};

error::ExecutorResult<output::Output> decode_wire_response(std::string_view text);
error::ExecutorError transport_error(std::string_view text);

}  // namespace morvex::executor::ipc
