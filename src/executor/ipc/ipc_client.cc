#include "executor/ipc/ipc_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "core/json/sifted_content.h"
#include "executor/error/error_status.h"
#include "executor/ipc/ipc_server.h"
#include "executor/ipc/request_execution.h"
#include "executor/ipc/wire_request.h"

namespace morvex::executor::ipc {

namespace {

namespace json = core::json;

std::unexpected<IpcConnectError> client_transport(std::string message) {
  return std::unexpected(IpcConnectError{IpcConnectError::Kind::transport, std::move(message), std::nullopt});
}

std::string client_errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The frame layer says "timed out" for a poll that saw nothing; on the
// client's side that is always a read.
std::string client_frame_text(const FrameError& error) {
  if (error.kind == FrameError::Kind::timed_out) return "read timed out";
  return error.message;
}

// Closes the descriptor unless released to the client.
class ClientFd {
 public:
  explicit ClientFd(int fd) : fd_(fd) {}
  ~ClientFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClientFd(const ClientFd&) = delete;
  ClientFd& operator=(const ClientFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool client_set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) == 0;
}

const nlohmann::json* client_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(std::string(key));
  return found == value.end() ? nullptr : &*found;
}

}  // namespace

error::ExecutorError transport_error(std::string_view text) {
  return error::render_status(kIpcTransportCode, "IPC transport failure: " + std::string(text));
}

Result<IpcClient, IpcConnectError> IpcClient::connect(const std::filesystem::path& socket_path, SessionAccess access) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& native = socket_path.native();
  if (native.find('\0') != std::string::npos) return client_transport("socket path holds a NUL byte");
  if (native.size() >= sizeof address.sun_path)
    return client_transport("socket path too long for a Unix socket address: " + native);
  std::memcpy(address.sun_path, native.c_str(), native.size() + 1);

  ClientFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return client_transport(client_errno_text("socket"));
  // A Unix socket's connect waits for room in the owner's backlog for as long
  // as the send time-out allows: a short one until connected.
  if (!client_set_timeout(fd.get(), SO_SNDTIMEO, kIpcConnectTimeout))
    return client_transport(client_errno_text("set connect timeout"));
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return client_transport("connect " + native + ": timed out");
    const bool nobody_listens = errno == ENOENT || errno == ECONNREFUSED;
    auto failure = client_transport(client_errno_text("connect " + native));
    failure.error().nobody_listens = nobody_listens;
    return failure;
  }
  // Writes block at most this long for the whole life of the connection;
  // reads are bounded by the frame reader's own waits.
  if (!client_set_timeout(fd.get(), SO_SNDTIMEO, kIpcWriteTimeout))
    return client_transport(client_errno_text("set write timeout"));

  const std::string hello = build_client_hello(access).to_text();
  auto written = write_frame(fd.get(), hello);
  // The owner may have answered (a refusal) before the write failed: read
  // whatever it said first.
  FrameReader reader(fd.get());
  auto reply = reader.read_frame(kIpcHelloReadTimeout);
  if (!reply) {
    auto failure = client_transport(written ? client_frame_text(reply.error()) : written.error().message);
    failure.error().closed_unanswered =
        reply.error().kind == FrameError::Kind::reset || reply.error().kind == FrameError::Kind::end_of_stream;
    return failure;
  }

  auto tree = json::parse_value_tree(*reply);
  if (!tree) return client_transport(tree.error().message());
  const nlohmann::json* type = client_member(*tree, "type");
  if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "ipc_hello") {
    const nlohmann::json* data = client_member(*tree, "data");
    auto server_hello = read_server_hello(data == nullptr ? json::JsonContent::null() : json::from_value_tree(*data));
    if (!server_hello) return client_transport(server_hello.error().message());
    return IpcClient(fd.release(), socket_path, access, std::move(*server_hello), std::move(reader));
  }
  const nlohmann::json* refusal = client_member(*tree, "error");
  if (refusal == nullptr)
    return client_transport("unexpected response to the IPC hello (neither ipc_hello nor an error envelope)");
  const nlohmann::json* code = client_member(*refusal, "code");
  const std::string* code_text = code != nullptr && code->is_string() ? &code->get_ref<const std::string&>() : nullptr;
  if (code_text != nullptr && *code_text == kIpcConnectionsCode) {
    auto status = error::ErrorStatus::deserialize(*refusal);
    if (!status) return client_transport(status.error().message());
    return std::unexpected(IpcConnectError{IpcConnectError::Kind::refused, {},
                                           error::ExecutorError::from_status(std::move(*status))});
  }
  // An owner that does not speak the hello answers it as a malformed request.
  if (code_text != nullptr && *code_text == kWireRequestCode)
    return IpcClient(fd.release(), socket_path, access, std::nullopt, std::move(reader));
  return client_transport("the store owner refused the IPC hello: " + json::to_compact_text(*refusal));
}

IpcClient::IpcClient(int fd, std::filesystem::path socket_path, SessionAccess access,
                     std::optional<ServerHello> server_hello, FrameReader reader)
    : fd_(fd),
      socket_path_(std::move(socket_path)),
      access_(access),
      server_hello_(std::move(server_hello)),
      reader_(std::move(reader)) {}

IpcClient::IpcClient(IpcClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      socket_path_(std::move(other.socket_path_)),
      access_(other.access_),
      server_hello_(std::move(other.server_hello_)),
      reader_(std::move(other.reader_)),
      next_id_(other.next_id_) {}

IpcClient::~IpcClient() {
  if (fd_ >= 0) ::close(fd_);
}

error::ExecutorResult<output::Output> IpcClient::execute(const std::optional<std::string>& branch,
                                                         const std::optional<std::string>& space,
                                                         const command::Command& command) {
  std::string text;
  text.reserve(128);
  if (auto written = command.serialize(text); !written) {
    return std::unexpected(
        error::render_status(kWireResponseCode, "could not serialize command for IPC: " + written.error().message()));
  }
  // The text is embedded as it is, so it must be one whole JSON value: read
  // through and checked whole, but nothing of it built (a command's text may
  // be tens of megabytes of numbers).
  if (auto checked = json::parse_sifted(text, json::Sieve{}); !checked)
    return std::unexpected(transport_error(checked.error().message()));

  std::optional<uint64_t> id;
  auto frame = round_trip(branch, space, text, id);
  if (!frame && frame.error().kind == FrameError::Kind::reset) {
    MORVEX_TRY(reconnect());
    frame = round_trip(branch, space, text, id);
  }
  if (!frame) return std::unexpected(transport_error(client_frame_text(frame.error())));
  if (!id) return decode_wire_response(*frame);

  auto response = read_wire_response_frame(*frame);
  if (!response) return std::unexpected(transport_error(response.error().message()));
  if (response->id != id) {
    const std::string echoed = response->id ? "Some(" + std::to_string(*response->id) + ")" : "None";
    return std::unexpected(
        transport_error("correlation id mismatch: sent " + std::to_string(*id) + ", response echoed " + echoed));
  }
  return decode_wire_response(response->payload);
}

Result<std::string, FrameError> IpcClient::round_trip(const std::optional<std::string>& branch,
                                                      const std::optional<std::string>& space,
                                                      const std::string& command_text, std::optional<uint64_t>& id) {
  id = server_hello_ ? std::optional<uint64_t>(++next_id_) : std::nullopt;
  MORVEX_TRY(write_frame(fd_, WireRequestOwned::text(id, std::nullopt, branch, space, command_text)));
  return reader_.read_frame(kIpcResponseReadTimeout);
}

error::ExecutorResult<void> IpcClient::reconnect() {
  // An owner that is exiting still takes a connection into its backlog and
  // resets it as its socket closes: asked once more, the socket says whether
  // the owner has gone.
  auto fresh = [this] {
    auto first = connect(socket_path_, access_);
    if (first || !first.error().closed_unanswered) return first;
    return connect(socket_path_, access_);
  }();
  if (!fresh) {
    // The command has not gone out: it cannot have run.
    if (fresh.error().refusal) return std::unexpected(std::move(*fresh.error().refusal));
    if (fresh.error().nobody_listens) {
      return std::unexpected(error::render_status(
          kIpcOwnerGoneCode, "the store owner has gone; the command was not sent (" + fresh.error().message + ")"));
    }
    return std::unexpected(error::render_status(
        kIpcOwnerCode, "the store owner did not answer; the command was not sent (" + fresh.error().message + ")"));
  }
  ::close(fd_);
  fd_ = std::exchange(fresh->fd_, -1);
  server_hello_ = std::move(fresh->server_hello_);
  reader_ = std::move(fresh->reader_);
  return {};
}

error::ExecutorResult<output::Output> decode_wire_response(std::string_view text) {
  auto tree = json::parse_value_tree(text);
  if (!tree) return std::unexpected(transport_error(tree.error().message()));
  if (const nlohmann::json* failure = client_member(*tree, "error"); failure != nullptr) {
    auto status = error::ErrorStatus::deserialize(*failure);
    if (!status) return std::unexpected(transport_error(status.error().message()));
    return std::unexpected(error::ExecutorError::from_status(std::move(*status)));
  }
  auto output = output::Output::deserialize(*tree);
  if (!output) return std::unexpected(transport_error(output.error().message()));
  // The owner answers for itself; seen from here, this session is a client.
  if (const auto* status = output->get_if<output::IpcStatus>()) {
    output::IpcStatus client_view = *status;
    client_view.value.is_owner = false;
    return output::Output(std::move(client_view));
  }
  return std::move(*output);
}

}  // namespace morvex::executor::ipc
