#include "executor/ipc/ipc_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/json/json_writer.h"
#include "executor/error/error_log.h"
#include "executor/ipc/connection_slot.h"
#include "executor/ipc/frame.h"
#include "executor/ipc/hello.h"
#include "executor/ipc/peer_credentials.h"
#include "executor/ipc/request_execution.h"
#include "executor/ipc/socket_location.h"
#include "executor/ipc/wire_request.h"

namespace morvex::executor::ipc {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kListenerIdleWait = std::chrono::milliseconds(50);
// How long a handler waits for a frame before it looks at the stop flag
// again. Shorter than a plain read timeout so that shutdown does not wait
// seconds for idle clients; a subscribed connection polls the write counter
// at this interval too.
constexpr auto kHandlerIdleWait = std::chrono::milliseconds(150);
constexpr auto kRefusalWriteTimeout = std::chrono::milliseconds(500);
// A client that stops reading its answers cannot hold its handler, and with
// it a shutdown, for longer than this.
constexpr auto kHandlerWriteTimeout = std::chrono::seconds(10);

void ipc_warn(std::string message) {
  error::log_event(error::LogEvent{error::LogLevel::Warn, "morvex_executor::ipc::server", std::move(message), {}});
}

void ipc_debug(std::string message) {
  error::log_event(error::LogEvent{error::LogLevel::Debug, "morvex_executor::ipc::server", std::move(message), {}});
}

std::string ipc_errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

void ipc_set_write_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

class IpcScopedFd {
 public:
  explicit IpcScopedFd(int fd = -1) : fd_(fd) {}
  ~IpcScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  IpcScopedFd(IpcScopedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  IpcScopedFd& operator=(IpcScopedFd&&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Written under a private temporary name (mkstemp creates it 0600) and
// renamed over the target, so the file is never seen with a wider mode nor
// half written.
Result<void, IpcStartError> write_private_file(const fs::path& path, std::string_view content) {
  std::string temporary = path.native() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::unexpected(IpcStartError{ipc_errno_text("create " + path.native())});
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t written = 0;
  while (ok && written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  std::string failure = ok ? "" : ipc_errno_text("write " + path.native());
  ::close(fd);
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = ipc_errno_text("rename " + path.native());
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return std::unexpected(IpcStartError{failure});
  }
  return {};
}

// Bound inside a fresh 0700 directory beside the target, chmod-ed, then
// renamed into place: nobody else can reach the socket before its mode is
// 0600. The private path (parent + "/.mxXXXXXX/s") is never longer than the
// target (parent + "/morvex.sock" or parent + "/<16 hex>.sock").
Result<IpcScopedFd, IpcStartError> bind_private_socket(const fs::path& socket_path) {
  std::string private_dir = (socket_path.parent_path() / ".mxXXXXXX").native();
  if (::mkdtemp(private_dir.data()) == nullptr) return std::unexpected(IpcStartError{ipc_errno_text("mkdtemp")});
  const std::string bound = private_dir + "/s";
  auto fail = [&](std::string message) -> Result<IpcScopedFd, IpcStartError> {
    ::unlink(bound.c_str());
    ::rmdir(private_dir.c_str());
    return std::unexpected(IpcStartError{std::move(message)});
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (bound.size() >= sizeof address.sun_path || socket_path.native().size() >= sizeof address.sun_path)
    return fail("socket path too long for a Unix socket address: " + socket_path.native());
  std::memcpy(address.sun_path, bound.c_str(), bound.size() + 1);
  IpcScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail(ipc_errno_text("socket"));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(ipc_errno_text("bind"));
  if (::chmod(bound.c_str(), 0600) != 0) return fail(ipc_errno_text("chmod socket"));
  if (::listen(fd.get(), SOMAXCONN) != 0) return fail(ipc_errno_text("listen"));
  if (::rename(bound.c_str(), socket_path.c_str()) != 0) return fail(ipc_errno_text("rename socket"));
  ::rmdir(private_dir.c_str());
  return fd;
}

struct TickState {
  executor::WriteCounter counter;
  uint64_t last = 0;

  // False only when the notification could not be written.
  bool push_if_advanced(int fd) {
    const uint64_t now = counter->load();
    if (now == last) return true;
    last = now;
    return write_frame(fd, version_notification(now)).has_value();
  }
};

struct HandlerContext {
  std::shared_ptr<SharedExecutor> shared;
  std::shared_ptr<const Baseline> baseline;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<IpcClientRegistry> registry;
  std::shared_ptr<FrameBudget> budget;
  IpcServerLimits limits;
};

std::string reply_envelope(std::string_view type, nlohmann::json data) {
  nlohmann::json tree = nlohmann::json::object();
  tree["data"] = std::move(data);
  tree["type"] = std::string(type);
  return core::json::to_compact_text(tree);
}

class ConnectionHandler {
 public:
  ConnectionHandler(std::shared_ptr<ConnectionSlot> slot, HandlerContext context)
      : slot_(std::move(slot)), fd_(slot_->fd()), context_(std::move(context)), reader_(fd_, context_.budget) {}

  void run() {
    const uint64_t id = next_connection_id();
    context_.registry->upsert(id, IpcClientEntry{});
    ConnectionGuard guard(context_.registry, id);
    bool first_frame = true;
    // The idle clock runs only between commands: one that takes long to
    // execute, or to write its answer, does not count against its peer.
    auto served_at = Clock::now();
    while (!context_.stop->load()) {
      // Back as soon as bytes come, so the listener knows this peer is sending.
      auto frame = reader_.read_frame(kHandlerIdleWait, FrameReader::Wait::first_bytes);
      if (const auto heard = reader_.last_received()) {
        const auto length = reader_.partial_length();
        slot_->heard(*heard, length.has_value() && *length > kUnbudgetedFrameBytes);
      }
      if (!frame) {
        if (frame.error().kind != FrameError::Kind::timed_out) return;
        if (tick_ && !tick_->push_if_advanced(fd_)) return;
        if (overstayed(served_at)) return;
        continue;
      }
      const bool hello = first_frame && frame_is_hello(*frame);
      first_frame = false;
      bool keep = true;
      if (hello) {
        keep = serve_hello(*frame, id);
      } else if (revision_ == 2 && frame_is_subscribe(*frame)) {
        keep = serve_subscribe(*frame);
      } else {
        keep = serve_request(std::move(*frame));
      }
      if (!keep) return;
      served_at = Clock::now();
    }
  }

 private:
  // A subscriber waits on us, not we on it: like a command in progress, it
  // is never idle. A frame it has begun must still arrive in time.
  bool overstayed(Clock::time_point served_at) const {
    const auto now = Clock::now();
    if (const auto since = reader_.partial_since()) {
      if (now - *since < context_.limits.frame_timeout) return false;
      ipc_debug("IPC connection dropped: a frame still incomplete after " +
                std::to_string(context_.limits.frame_timeout.count()) + " ms");
      return true;
    }
    if (tick_.has_value() || now - served_at < context_.limits.idle_timeout) return false;
    ipc_debug("IPC connection closed: idle for " + std::to_string(context_.limits.idle_timeout.count()) + " ms");
    return true;
  }

  bool serve_hello(const std::string& frame, uint64_t id) {
    auto request = accept_hello(frame);
    if (!request) {
      // The connection ends whether or not the refusal got out.
      (void)write_frame(fd_, ipc_hello_error(request.error()));
      return false;
    }
    const ServerHello reply = build_server_hello(*request, static_cast<uint32_t>(::getpid()));
    error::log_event(error::LogEvent{
        error::LogLevel::Debug, "morvex_executor::ipc::server", "IPC hello",
        {{"client", request->client ? request->client->name : std::string("none")}, {"access", to_string(request->access)}}});
    IpcClientEntry entry;
    if (request->client) {
      entry.name = request->client->name;
      entry.version = request->client->version;
      entry.pid = request->client->pid;
    }
    entry.protocol = 2;
    entry.access = reply.granted_access;
    context_.registry->upsert(id, std::move(entry));
    if (!write_frame(fd_, reply_envelope("ipc_hello", reply.to_value_tree()))) return false;
    revision_ = 2;
    access_ = reply.granted_access;
    return true;
  }

  bool serve_subscribe(const std::string& frame) {
    std::string answer;
    auto subscription = read_subscribe_frame(frame);
    if (!subscription) {
      answer = correlate(std::nullopt, wire_request_error("malformed subscription frame: " + subscription.error().message()));
    } else if (!subscription->id) {
      answer = correlate(std::nullopt, wire_request_error("a protocol-revision-2 subscription requires a correlation id"));
    } else {
      std::vector<std::string> accepted;
      for (const auto& event : subscription->subscribe.events)
        if (event == "version") accepted.push_back(event);
      if (!accepted.empty()) {
        executor::WriteCounter counter;
        {
          std::lock_guard lock(context_.shared->mutex);
          counter = context_.shared->executor.write_counter();
        }
        const uint64_t last = counter->load();
        tick_ = TickState{std::move(counter), last};
        slot_->subscribed();
      }
      nlohmann::json data = nlohmann::json::object();
      data["events"] = accepted;
      answer = correlate(subscription->id, reply_envelope("ipc_subscribed", std::move(data)));
    }
    return write_frame(fd_, answer).has_value();
  }

  bool serve_request(std::string frame) {
    const auto received = Clock::now();
    slot_->begin_command();
    std::string answer;
    auto request = read_wire_request(std::move(frame));
    if (!request) {
      answer = wire_request_error(request.error().message());
      if (revision_ == 2) answer = correlate(std::nullopt, answer);
    } else if (revision_ == 2 && !request->id) {
      answer = correlate(std::nullopt, wire_request_error("a protocol-revision-2 request requires a correlation id"));
    } else {
      answer = dispatch_request(*context_.shared, *context_.baseline, *request, access_, received);
      if (revision_ == 2) answer = correlate(request->id, answer);
    }
    // An answer above the frame limit cannot be sent: the connection ends.
    const bool sent = write_frame(fd_, answer).has_value();
    slot_->end_command(Clock::now());
    return sent && (!tick_ || tick_->push_if_advanced(fd_));
  }

  std::shared_ptr<ConnectionSlot> slot_;
  int fd_;
  HandlerContext context_;
  FrameReader reader_;
  uint32_t revision_ = 1;
  SessionAccess access_ = kDefaultSessionAccess;
  std::optional<TickState> tick_;
};

// Says that the listener turns connections away once when a burst of them
// begins, not once for each: a local process connecting in a loop would
// otherwise fill the log, and keep the listener writing it while new clients
// wait in the backlog. A burst ends after a quiet spell without one.
class BurstNotice {
 public:
  explicit BurstNotice(std::string message) : message_(std::move(message)) {}

  void note() {
    const auto now = Clock::now();
    if (!last_ || now - *last_ >= kBurstQuiet) {
      if (turned_away_ > 0) ipc_debug(message_ + ": " + std::to_string(turned_away_) + " in the burst before");
      ipc_warn(message_ + " (said once for each burst)");
      turned_away_ = 0;
    }
    last_ = now;
    ++turned_away_;
  }

 private:
  static constexpr auto kBurstQuiet = std::chrono::seconds(10);
  std::string message_;
  std::optional<Clock::time_point> last_;
  uint64_t turned_away_ = 0;
};

// A peer that connected and has already closed its end, having sent less
// than one whole frame (nothing, or a few bytes of one), can never be
// answered: it is closed here without a handler. A process that connects,
// perhaps writes a little, and closes in a loop would otherwise cost a
// thread each, and new clients would wait behind its connections in the
// backlog for as long as it goes on. A whole frame left behind is served as
// ever.
bool gone_before_a_whole_frame(int fd) {
  pollfd descriptor{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&descriptor, 1, 0) <= 0) return false;
  if ((descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return false;
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0) return false;
  constexpr int kHeader = 4;
  if (queued < kHeader) return true;
  unsigned char header[kHeader];
  if (::recv(fd, header, kHeader, MSG_PEEK | MSG_DONTWAIT) != kHeader) return false;
  const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
                          uint32_t{header[3]};
  return static_cast<uint64_t>(queued - kHeader) < length;
}

void refuse_at_capacity(int fd) {
  ipc_set_write_timeout(fd, kRefusalWriteTimeout);
  const std::string refusal = error_envelope(error::render_status(
      kIpcConnectionsCode, "the store owner is at its IPC connection capacity (" +
                               std::to_string(kIpcConnectionCapacity) + "); retry once another client disconnects"));
  (void)write_frame(fd, refusal);
}

struct HandlerThread {
  std::thread thread;
  std::shared_ptr<ConnectionSlot> slot;
};

// Dropped connections leave at once unless a request they sent before the
// drop is still being answered; until they have, they hold a thread, so
// that many again may be on their way out before new peers are refused.
constexpr size_t kIpcHandlerThreadBound = 2 * kIpcConnectionCapacity;

// Room for one more connection in a table holding `capacity` or more: a
// slot some dropped connection is leaving, else the slot of the one quiet
// longest (not working), dropped here. False when every connection works.
bool make_room(const std::vector<HandlerThread>& handlers, std::chrono::milliseconds working_window) {
  if (handlers.size() >= kIpcHandlerThreadBound) return false;
  const auto leaving = std::count_if(handlers.begin(), handlers.end(),
                                     [](const HandlerThread& handler) { return handler.slot->dropped(); });
  if (handlers.size() - static_cast<size_t>(leaving) < kIpcConnectionCapacity) return true;
  const auto now = Clock::now();
  std::vector<std::pair<ConnectionSlot::QuietRank, ConnectionSlot*>> quiet;
  for (const auto& handler : handlers) {
    if (auto rank = handler.slot->quiet_rank(now, working_window)) quiet.emplace_back(*rank, handler.slot.get());
  }
  std::sort(quiet.begin(), quiet.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // One that began a command since it was ranked is passed over.
  for (const auto& [rank, slot] : quiet) {
    if (slot->drop(now, working_window)) return true;
  }
  return false;
}

// Accepts until the backlog is empty (at most a batch, so a stop is seen),
// then waits for more.
void listener_loop(IpcScopedFd listening, HandlerContext context) {
  ::pthread_setname_np(::pthread_self(), "ipc-listener");
  constexpr int kAcceptBatch = 1024;
  const uid_t owner = ::geteuid();
  std::vector<HandlerThread> handlers;
  BurstNotice gone_notice(
      "IPC peers connect and close before sending a whole frame; dropping their connections as they come");
  BurstNotice room_notice("IPC connection table full (" + std::to_string(kIpcConnectionCapacity) +
                          "); dropping the connections quiet longest to make room for new ones");
  BurstNotice capacity_notice("IPC connection limit reached (" + std::to_string(kIpcConnectionCapacity) +
                              "); refusing connections");
  int backlog_left = 0;
  while (!context.stop->load()) {
    if (backlog_left == 0) {
      pollfd descriptor{listening.get(), POLLIN, 0};
      const int ready = ::poll(&descriptor, 1, static_cast<int>(kListenerIdleWait.count()));
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      backlog_left = kAcceptBatch;
    }
    const int accepted = ::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        backlog_left = 0;
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (!context.stop->load()) ipc_warn(ipc_errno_text("IPC accept error"));
      break;
    }
    --backlog_left;
    IpcScopedFd connection(accepted);
    if (gone_before_a_whole_frame(connection.get())) {
      gone_notice.note();
      continue;
    }
    if (!peer_uid_permitted(peer_uid(connection.get()), owner)) {
      ipc_warn("IPC peer refused: it runs under another user id");
      continue;
    }
    std::erase_if(handlers, [](HandlerThread& handler) {
      if (!handler.slot->finished()) return false;
      handler.thread.join();
      return true;
    });
    if (handlers.size() >= kIpcConnectionCapacity) {
      if (!make_room(handlers, context.limits.working_window)) {
        capacity_notice.note();
        refuse_at_capacity(connection.get());
        continue;
      }
      room_notice.note();
    }
    ipc_set_write_timeout(connection.get(), kHandlerWriteTimeout);
    auto slot = std::make_shared<ConnectionSlot>(connection.release(), Clock::now());
    try {
      std::thread thread([slot, context]() mutable {
        ::pthread_setname_np(::pthread_self(), "ipc-handler");
        try {
          ConnectionHandler handler(slot, std::move(context));
          handler.run();
        } catch (...) {
          // The guard has removed the registry entry as the handler unwound;
          // other connections are not affected.
        }
        slot->close();
        slot->finish();
      });
      handlers.push_back(HandlerThread{std::move(thread), std::move(slot)});
    } catch (const std::system_error& failure) {
      ipc_warn(std::string("failed to spawn IPC handler: ") + failure.what());
    }
  }
  for (auto& handler : handlers) handler.thread.join();
}

}  // namespace

Result<std::unique_ptr<IpcServer>, IpcStartError> IpcServer::start(const fs::path& database_path,
                                                                   std::shared_ptr<SharedExecutor> shared,
                                                                   const IpcServerLimits& limits) {
  auto baseline = std::make_shared<Baseline>();
  {
    std::lock_guard lock(shared->mutex);
    baseline->branch = shared->executor.default_branch();
    baseline->space = shared->executor.default_space();
  }
  SocketBinding binding = resolve_binding(database_path);
  std::error_code error;
  fs::create_directories(binding.socket_path.parent_path(), error);
  if (error) return std::unexpected(IpcStartError{"create " + binding.socket_path.parent_path().native() + ": " + error.message()});
  if (fs::exists(fs::symlink_status(binding.socket_path, error))) {
    if (!fs::remove(binding.socket_path, error) && error)
      return std::unexpected(IpcStartError{"remove stale " + binding.socket_path.native() + ": " + error.message()});
  }
  MORVEX_ASSIGN_OR_RETURN(IpcScopedFd listening, bind_private_socket(binding.socket_path));
  if (binding.pointer_path) MORVEX_TRY(write_private_file(*binding.pointer_path, binding.socket_path.native()));
  const fs::path pid_path = database_path / kOwnerFileName;
  MORVEX_TRY(write_private_file(pid_path, std::to_string(::getpid())));

  std::unique_ptr<IpcServer> server(new IpcServer());
  server->socket_path_ = std::move(binding.socket_path);
  server->pointer_path_ = std::move(binding.pointer_path);
  server->pid_path_ = pid_path;
  server->stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  server->registry_ = std::make_shared<IpcClientRegistry>();
  auto budget = std::make_shared<FrameBudget>(limits.partial_frame_budget);
  server->frame_budget_ = budget;
  HandlerContext context{std::move(shared), std::move(baseline), server->stop_flag_, server->registry_,
                         std::move(budget), limits};
  try {
    server->listener_ = std::thread(listener_loop, std::move(listening), std::move(context));
  } catch (const std::system_error& failure) {
    return std::unexpected(IpcStartError{std::string("spawn ipc-listener: ") + failure.what()});
  }
  return server;
}

IpcServer::~IpcServer() { shutdown(); }

void IpcServer::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  stop_flag_->store(true);
  if (listener_.joinable()) listener_.join();
  cleanup_files();
}

void IpcServer::cleanup_files() const {
  std::error_code ignored;
  fs::remove(socket_path_, ignored);
  if (pointer_path_) fs::remove(*pointer_path_, ignored);
  fs::remove(pid_path_, ignored);
}

}  // namespace morvex::executor::ipc
