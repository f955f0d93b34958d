#include "executor/ipc/ipc_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "executor/ipc/frame.h"
#include "executor/command/command.h"
#include "executor/ipc/frame_budget.h"
#include "executor/ipc/ipc_client.h"
#include "executor/ipc/ipc_server_limits.h"
#include "executor/ipc/peer_credentials.h"
#include "executor/ipc/socket_location.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::ipc {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Json = nlohmann::json;

constexpr const char* kServerPut = R"({"type":"kv_put","key":"a2V5","value":"dmFsdWU="})";
constexpr const char* kServerGet = R"({"type":"kv_get","key":"a2V5"})";
constexpr auto kServerWait = milliseconds(5000);

// One raw client connection speaking frames; every read is bounded.
class RawClient {
 public:
  explicit RawClient(const fs::path& socket_path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), reader_(fd_) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& payload) { ASSERT_OK(write_frame(fd_, payload)); }
  void send_raw(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  std::optional<std::string> receive() {
    auto frame = reader_.read_frame(kServerWait);
    if (!frame) return std::nullopt;
    return *frame;
  }
  Json receive_json() {
    auto frame = receive();
    if (!frame) return Json();
    return Json::parse(*frame, nullptr, false);
  }
  // True when nothing arrives, not even an end of stream, for `wait`.
  bool silent_for(milliseconds wait) {
    pollfd descriptor{fd_, POLLIN, 0};
    return ::poll(&descriptor, 1, static_cast<int>(wait.count())) == 0;
  }
  // True when the owner closed the connection in time: an end of stream, or
  // a reset when it left bytes of ours unread.
  bool closed_by_owner() {
    auto frame = reader_.read_frame(kServerWait);
    return !frame && (frame.error().kind == FrameError::Kind::end_of_stream ||
                      frame.error().kind == FrameError::Kind::reset);
  }
  Json hello(const std::string& extra = "") {
    send(R"({"hello":{"protocol":2)" + extra + "}}");
    return receive_json();
  }

 private:
  int fd_;
  FrameReader reader_;
  bool connected_ = false;
};

std::string big_endian(uint32_t length) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

class IpcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "runtime");
    ::setenv("XDG_RUNTIME_DIR", (temp_ / "runtime").c_str(), 1);
    db_ = temp_ / "db";
    fs::create_directories(db_);
    ASSERT_OK_AND_ASSIGN(executor::Executor executor, executor::Executor::open_cache());
    shared_ = std::make_shared<SharedExecutor>(std::move(executor));
  }
  void TearDown() override {
    if (server_) server_->shutdown();
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  void start(const fs::path& db, const IpcServerLimits& limits = {}) {
    ASSERT_OK_AND_ASSIGN(server_, IpcServer::start(db, shared_, limits));
  }

  morvex::testing::ScopedTempDir temp_;
  fs::path db_;
  std::shared_ptr<SharedExecutor> shared_;
  std::unique_ptr<IpcServer> server_;
};

TEST_F(IpcServerTest, KeepsServingAGoodClientWhileBadPeersAreRefused) {
  start(db_);
  RawClient good(server_->socket_path());
  ASSERT_TRUE(good.connected());
  const Json hello = good.hello();
  EXPECT_EQ(hello["type"], "ipc_hello");
  EXPECT_EQ(hello["data"]["protocol"], 2);
  good.send(std::string(R"({"id":1,"command":)") + kServerPut + "}");
  Json put = good.receive_json();
  EXPECT_EQ(put["id"], 1);
  EXPECT_EQ(put["payload"]["type"], "write_result");

  {  // A prefix above the limit: dropped without an answer.
    RawClient oversize(server_->socket_path());
    oversize.send_raw(big_endian(67108865));
    EXPECT_TRUE(oversize.closed_by_owner());
  }
  {  // A truncated frame, then the peer goes away.
    RawClient truncated(server_->socket_path());
    truncated.send_raw(big_endian(100) + "{\"com");
  }
  struct BadFrame {
    const char* payload;
    const char* code;
    const char* message_prefix;
  };
  const BadFrame revision1[] = {
      {"{not json", "invalid_argument.executor.wire_request", "malformed IPC request envelope: "},
      {R"({"command":{"type":"no_such_command"}})", "invalid_argument.executor.wire_request",
       "malformed command request: "},
      {R"({"deadline_ms":0,"command":{"type":"kv_get","key":"a2V5"}})", "unavailable.executor.ipc_deadline",
       "the request's 0ms deadline expired before dispatch"},
      {R"({"command":{"type":"kv_get","key":"a2V5","as_of":18446744073709551616}})",
       "invalid_argument.executor.json_number", "a JSON integer is outside"},
  };
  RawClient bare(server_->socket_path());
  for (const auto& bad : revision1) {
    bare.send(bad.payload);
    const Json answer = bare.receive_json();
    EXPECT_EQ(answer["error"]["code"], bad.code) << bad.payload;
    EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with(bad.message_prefix)) << answer.dump();
  }
  {
    RawClient future(server_->socket_path());
    future.send(R"({"hello":{"protocol":3}})");
    const Json refusal = future.receive_json();
    EXPECT_EQ(refusal["error"]["code"], "invalid_argument.executor.ipc_hello");
    EXPECT_EQ(refusal["error"]["message"], "IPC hello refused: unsupported protocol revision 3; this owner speaks revision 2");
    EXPECT_TRUE(future.closed_by_owner());
  }
  {
    RawClient no_id(server_->socket_path());
    no_id.hello();
    no_id.send(std::string(R"({"command":)") + kServerGet + "}");
    const Json answer = no_id.receive_json();
    EXPECT_TRUE(answer["id"].is_null());
    EXPECT_EQ(answer["payload"]["error"]["message"],
              "malformed IPC request envelope: a protocol-revision-2 request requires a correlation id");
  }
  good.send(std::string(R"({"id":2,"command":)") + kServerGet + "}");
  const Json got = good.receive_json();
  EXPECT_EQ(got["id"], 2);
  EXPECT_EQ(got["payload"]["data"]["found"], true);
  EXPECT_EQ(got["payload"]["data"]["value"]["value"], "dmFsdWU=");
}

TEST_F(IpcServerTest, ReadSessionRefusesWritesAndStoresNothing) {
  start(db_);
  RawClient reader(server_->socket_path());
  EXPECT_EQ(reader.hello(R"(,"access":"read")")["data"]["granted_access"], "read");
  const uint64_t before = shared_->executor.write_counter()->load();
  for (const char* write : {kServerPut, R"({"type":"kv_delete","key":"a2V5"})"}) {
    reader.send(std::string(R"({"id":9,"command":)") + write + "}");
    const Json refusal = reader.receive_json()["payload"]["error"];
    EXPECT_EQ(refusal["code"], "access_denied.executor.read_only_session");
    const std::string name = Json::parse(write)["type"];
    EXPECT_EQ(refusal["message"], "`" + name + "` is a write command and this session is read-only");
  }
  reader.send(std::string(R"({"id":10,"command":)") + kServerGet + "}");
  EXPECT_EQ(reader.receive_json()["payload"]["data"]["found"], false);
  EXPECT_EQ(shared_->executor.write_counter()->load(), before);
}

TEST_F(IpcServerTest, VersionSubscriberIsNotifiedAfterWrites) {
  start(db_);
  RawClient subscriber(server_->socket_path());
  subscriber.hello();
  subscriber.send(R"({"id":5,"subscribe":{"events":["version","commits"]}})");
  const Json reply = subscriber.receive_json();
  EXPECT_EQ(reply["id"], 5);
  EXPECT_EQ(reply["payload"], Json::parse(R"({"data":{"events":["version"]},"type":"ipc_subscribed"})"));

  RawClient writer(server_->socket_path());
  writer.send(std::string(R"({"command":)") + kServerPut + "}");
  EXPECT_EQ(writer.receive_json()["type"], "write_result");
  const uint64_t counter = shared_->executor.write_counter()->load();
  EXPECT_EQ(subscriber.receive(), R"({"notify":{"event":"version","version":)" + std::to_string(counter) + "}}");
}

// Every client has had a command answered within the working window: none
// is quiet, so the 129th finds no slot to take.
TEST_F(IpcServerTest, The129thConnectionIsRefusedUntilASlotFrees) {
  IpcServerLimits limits;
  limits.working_window = std::chrono::minutes(1);
  start(db_, limits);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (size_t i = 0; i < kIpcConnectionCapacity; ++i) {
    clients.push_back(std::make_unique<RawClient>(server_->socket_path()));
    // Each handler is running once it has answered.
    clients.back()->send(R"({"command":{"type":"kv_get","key":"a2V5"}})");
    ASSERT_TRUE(clients.back()->receive().has_value()) << i;
  }
  RawClient refused(server_->socket_path());
  const Json refusal = refused.receive_json();
  EXPECT_EQ(refusal["error"]["code"], "resource_exhausted.executor.ipc_connections");
  EXPECT_EQ(refusal["error"]["message"],
            "the store owner is at its IPC connection capacity (128); retry once another client disconnects");
  EXPECT_TRUE(refused.closed_by_owner());

  clients.pop_back();
  std::this_thread::sleep_for(milliseconds(400));  // the handler notices the peer left
  RawClient next(server_->socket_path());
  next.send(R"({"command":{"type":"kv_get","key":"a2V5"}})");
  const Json pong = next.receive_json();
  EXPECT_FALSE(pong.contains("error")) << pong.dump();
  EXPECT_EQ(server_->registry()->snapshot().size(), kIpcConnectionCapacity);
}

TEST_F(IpcServerTest, FilesArePrivateAndShutdownRemovesThem) {
  // Long enough to push the socket path past 100 bytes.
  const fs::path long_db = fs::canonical(temp_.path()) / std::string(100, 'x');
  fs::create_directories(long_db);
  start(long_db);
  const fs::path socket = server_->socket_path();
  EXPECT_EQ(socket.parent_path(), temp_ / "runtime" / "morvex");
  EXPECT_EQ(resolve_connect(long_db), socket);
  const fs::path pointer = long_db / "morvex.sock.path";
  const fs::path pid = long_db / "morvex.pid";
  for (const auto& file : {socket, pointer, pid}) {
    struct stat info{};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  std::ifstream pid_file(pid);
  std::string pid_text((std::istreambuf_iterator<char>(pid_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(pid_text, std::to_string(::getpid()));
  RawClient client(socket);
  EXPECT_EQ(client.hello()["type"], "ipc_hello");
  // No private bind directory is left beside the socket.
  EXPECT_EQ(std::distance(fs::directory_iterator(socket.parent_path()), fs::directory_iterator()), 1);

  server_->shutdown();
  for (const auto& file : {socket, pointer, pid}) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  EXPECT_TRUE(client.closed_by_owner());
}

TEST_F(IpcServerTest, ShutdownDoesNotWaitOnIdleOrHalfSentConnections) {
  start(db_);
  RawClient idle(server_->socket_path());
  RawClient half(server_->socket_path());
  half.send_raw(big_endian(64) + "{\"command\"");
  idle.send(std::string(R"({"command":)") + kServerGet + "}");
  ASSERT_TRUE(idle.receive().has_value());
  const auto began = std::chrono::steady_clock::now();
  server_->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - began, milliseconds(1500));
  EXPECT_TRUE(idle.closed_by_owner());
  EXPECT_TRUE(server_->registry()->snapshot().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(db_ / "morvex.sock")));
}

// True once `condition` holds, checked every 10 ms for up to `limit`.
template <class Condition>
bool eventually(Condition condition, milliseconds limit = milliseconds(3000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

std::string get_request() { return std::string(R"({"command":)") + kServerGet + "}"; }

TEST_F(IpcServerTest, IdleConnectionsAreClosedAfterTheTimeoutButNeverWhileACommandRunsOrASubscriberWaits) {
  IpcServerLimits limits;
  limits.idle_timeout = milliseconds(300);
  start(db_, limits);
  struct IdleCase {
    const char* name;
    std::vector<std::string> frames;  // each answered before the connection goes quiet
  };
  const IdleCase cases[] = {
      {"sent nothing", {}},
      {"said hello", {R"({"hello":{"protocol":2}})"}},
      {"ran a command", {get_request()}},
  };
  struct Quiet {
    std::unique_ptr<RawClient> client;
    std::chrono::steady_clock::time_point since;
  };
  std::vector<Quiet> quiet;
  for (const auto& c : cases) {
    auto client = std::make_unique<RawClient>(server_->socket_path());
    for (const auto& frame : c.frames) {
      client->send(frame);
      EXPECT_TRUE(client->receive().has_value()) << c.name;
    }
    quiet.push_back({std::move(client), std::chrono::steady_clock::now()});
  }
  for (size_t i = 0; i < quiet.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(quiet[i].client->closed_by_owner());
    const auto quiet_for = std::chrono::steady_clock::now() - quiet[i].since;
    // The owner's clock starts when it has written its answer, a little
    // before it reached this side.
    EXPECT_GE(quiet_for, milliseconds(280));
    EXPECT_LT(quiet_for, milliseconds(1500));
  }
  EXPECT_TRUE(eventually([&] { return server_->registry()->snapshot().empty(); }));

  // A peer that keeps sending within the time-out is served throughout.
  RawClient active(server_->socket_path());
  for (int i = 0; i < 8; ++i) {
    active.send(get_request());
    EXPECT_FALSE(active.receive_json().contains("error")) << i;
    std::this_thread::sleep_for(milliseconds(100));
  }
  // A command waiting for the executor for twice the time-out is not idle.
  RawClient waiting(server_->socket_path());
  {
    std::lock_guard busy(shared_->mutex);
    waiting.send(get_request());
    std::this_thread::sleep_for(milliseconds(600));
  }
  const Json answer = waiting.receive_json();
  EXPECT_EQ(answer["type"], "kv_versioned_value") << answer.dump();

  // A subscriber waits on the owner, not the owner on it: quiet for three
  // time-outs, it is still there for the next notification.
  RawClient subscriber(server_->socket_path());
  subscriber.hello();
  subscriber.send(R"({"id":1,"subscribe":{"events":["version"]}})");
  EXPECT_EQ(subscriber.receive_json()["id"], 1);
  std::this_thread::sleep_for(milliseconds(900));
  RawClient writer(server_->socket_path());
  writer.send(std::string(R"({"command":)") + kServerPut + "}");
  EXPECT_EQ(writer.receive_json()["type"], "write_result");
  const auto notified = subscriber.receive();
  ASSERT_TRUE(notified.has_value());
  EXPECT_NE(notified->find(R"("event":"version")"), std::string::npos) << *notified;
}

TEST_F(IpcServerTest, AFrameNotWholeWithinTheFrameTimeoutIsDroppedWithItsConnection) {
  IpcServerLimits limits;
  limits.frame_timeout = milliseconds(400);
  start(db_, limits);
  RawClient slow(server_->socket_path());
  RawClient patient(server_->socket_path());
  const auto began = std::chrono::steady_clock::now();
  // One byte every 50 ms: the frame grows all the time, never fast enough.
  slow.send_raw(big_endian(100));
  std::atomic<bool> stop = false;
  std::jthread trickle([&] {
    while (!stop.load() && std::chrono::steady_clock::now() - began < std::chrono::seconds(4)) {
      slow.send_raw(" ");
      std::this_thread::sleep_for(milliseconds(50));
    }
  });
  // A frame sent in three writes that is whole within the time-out is served.
  const std::string request = get_request();
  patient.send_raw(big_endian(static_cast<uint32_t>(request.size())) + request.substr(0, 5));
  std::this_thread::sleep_for(milliseconds(100));
  patient.send_raw(request.substr(5, 10));
  std::this_thread::sleep_for(milliseconds(100));
  patient.send_raw(request.substr(15));
  EXPECT_EQ(patient.receive_json()["type"], "kv_versioned_value");

  EXPECT_TRUE(slow.closed_by_owner());
  const auto dropped_after = std::chrono::steady_clock::now() - began;
  stop = true;
  EXPECT_GE(dropped_after, milliseconds(400));
  EXPECT_LT(dropped_after, milliseconds(1500));
  // Its neighbour is not affected.
  patient.send(get_request());
  EXPECT_EQ(patient.receive_json()["type"], "kv_versioned_value");
}

TEST_F(IpcServerTest, PartialFramesShareTheDefaultBudgetAndGiveItBackWhenTheirPeersLeave) {
  start(db_);
  const auto budget = server_->frame_budget();
  EXPECT_EQ(budget->capacity(), uint64_t{256} << 20);
  // Four frames of the full size, each begun and never finished, fill it.
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(std::make_unique<RawClient>(server_->socket_path()));
    holders.back()->send_raw(big_endian(MAX_FRAME_BYTES) + "{\"command\"");
  }
  ASSERT_TRUE(eventually([&] { return budget->held() == 4 * uint64_t{MAX_FRAME_BYTES}; })) << budget->held();
  // Any further large frame is refused like an oversize one: dropped unanswered.
  for (uint32_t length : {MAX_FRAME_BYTES, kUnbudgetedFrameBytes + 1}) {
    RawClient refused(server_->socket_path());
    refused.send_raw(big_endian(length) + "{");
    EXPECT_TRUE(refused.closed_by_owner()) << length;
  }
  // Ordinary commands need no budget.
  RawClient ordinary(server_->socket_path());
  ordinary.send(get_request());
  EXPECT_EQ(ordinary.receive_json()["type"], "kv_versioned_value");
  // Held for as long as the frames are, across the handlers' repeated waits.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(budget->held(), 4 * uint64_t{MAX_FRAME_BYTES});

  holders.resize(2);
  ASSERT_TRUE(eventually([&] { return budget->held() == 2 * uint64_t{MAX_FRAME_BYTES}; })) << budget->held();
  // Room again: a large frame is taken whole and served.
  RawClient large(server_->socket_path());
  const std::string padding(1 << 20, ' ');
  large.send(R"({"command":)" + padding + kServerGet + "}");
  EXPECT_EQ(large.receive_json()["type"], "kv_versioned_value");
  holders.clear();
  EXPECT_TRUE(eventually([&] { return budget->held() == 0; })) << budget->held();
}

std::string framed(const std::string& payload) {
  return big_endian(static_cast<uint32_t>(payload.size())) + payload;
}

// A full table makes room for a new peer by dropping the connection quiet
// longest, whatever kind of quiet it is; a dropped client connects again
// with its next command, which runs once.
TEST_F(IpcServerTest, AFullTableDropsTheConnectionQuietLongestForANewPeer) {
  IpcServerLimits limits;
  limits.working_window = milliseconds(300);
  start(db_, limits);
  const executor::WriteCounter counter = shared_->executor.write_counter();
  auto put = command::Command::deserialize(kServerPut);
  ASSERT_TRUE(put.has_value());
  // The oldest: a client whose last command is past the working window.
  ASSERT_OK_AND_ASSIGN(IpcClient client, IpcClient::connect(server_->socket_path(), SessionAccess::ReadWrite));
  ASSERT_OK(client.execute(std::nullopt, std::nullopt, *put));
  struct QuietCase {
    const char* name;
    std::string sent;
    bool answered;
  };
  const QuietCase cases[] = {
      {"sent nothing", "", false},
      {"said hello", framed(R"({"hello":{"protocol":2}})"), true},
      {"stopped inside a frame", big_endian(100) + "{\"com", false},
      {"stopped inside a length prefix", std::string(2, '\0'), false},
      // Stalled: a large frame is working only while its bytes keep coming.
      {"stopped inside a large frame", big_endian(kUnbudgetedFrameBytes + 1) + "{\"command\"", false},
  };
  std::vector<std::unique_ptr<RawClient>> quiet;
  for (const auto& c : cases) {
    quiet.push_back(std::make_unique<RawClient>(server_->socket_path()));
    quiet.back()->send_raw(c.sent);
    if (c.answered) {
      EXPECT_TRUE(quiet.back()->receive().has_value()) << c.name;
    }
    // Each is heard by its handler before the next connects.
    ASSERT_TRUE(eventually([&] { return server_->registry()->size() == quiet.size() + 1; })) << c.name;
    std::this_thread::sleep_for(milliseconds(30));
  }
  std::this_thread::sleep_for(limits.working_window);
  std::vector<std::unique_ptr<RawClient>> younger;
  while (younger.size() + quiet.size() + 1 < kIpcConnectionCapacity)
    younger.push_back(std::make_unique<RawClient>(server_->socket_path()));
  ASSERT_TRUE(eventually([&] { return server_->registry()->size() == kIpcConnectionCapacity; }));

  std::vector<std::unique_ptr<RawClient>> newcomers;
  for (size_t i = 0; i <= std::size(cases); ++i) {
    newcomers.push_back(std::make_unique<RawClient>(server_->socket_path()));
    ASSERT_EQ(newcomers.back()->hello()["type"], "ipc_hello") << i;
    if (i == 0) continue;  // the client, which sees it at its next command
    SCOPED_TRACE(cases[i - 1].name);
    EXPECT_TRUE(quiet[i - 1]->closed_by_owner());
    if (i < std::size(cases)) {
      EXPECT_TRUE(quiet[i]->silent_for(milliseconds(50)));
    }
  }
  EXPECT_TRUE(younger.front()->silent_for(milliseconds(50)));
  const uint64_t before = counter->load();
  ASSERT_OK(client.execute(std::nullopt, std::nullopt, *put));
  EXPECT_EQ(counter->load(), before + 1);
  // It took the slot of the peer quiet longest in its turn.
  EXPECT_TRUE(younger.front()->closed_by_owner());
  EXPECT_EQ(server_->registry()->size(), kIpcConnectionCapacity);
}

// While new peers keep taking slots in a full table, a client sending
// commands one after another, one whose command is running and one sending
// a large frame are never the ones dropped.
TEST_F(IpcServerTest, NewPeersChurningAFullTableNeverDropAWorkingConnection) {
  start(db_);
  RawClient steady(server_->socket_path());
  ASSERT_EQ(steady.hello()["type"], "ipc_hello");
  std::vector<std::unique_ptr<RawClient>> peers;
  const auto newcomer = [&] {
    peers.push_back(std::make_unique<RawClient>(server_->socket_path()));
    return peers.back()->hello()["type"] == "ipc_hello";
  };
  // Twice round the table: every quiet connection is dropped at least once.
  uint64_t id = 0;
  for (size_t i = 0; i < 2 * kIpcConnectionCapacity; ++i) {
    ASSERT_TRUE(newcomer()) << i;
    if (i % 16 == 0) {
      steady.send(R"({"id":)" + std::to_string(++id) + R"(,"command":)" + kServerGet + "}");
      ASSERT_EQ(steady.receive_json()["id"], id) << i;
    }
  }
  // A command held up behind the executor mutex, and a large frame whose
  // bytes keep coming, while the table turns over again.
  const std::string large = R"({"command":)" + std::string(size_t{1} << 20, ' ') + kServerGet + "}";
  const std::string large_frame = framed(large);
  std::atomic<bool> sent = false;
  RawClient busy(server_->socket_path());
  RawClient uploading(server_->socket_path());
  {
    std::lock_guard held(shared_->mutex);
    busy.send(get_request());
    std::jthread upload([&] {
      for (size_t at = 0; at < large_frame.size(); at += 4096) {
        uploading.send_raw(large_frame.substr(at, 4096));
        std::this_thread::sleep_for(milliseconds(1));
      }
      sent = true;
    });
    std::this_thread::sleep_for(milliseconds(100));
    for (size_t i = 0; i < kIpcConnectionCapacity + 8; ++i) ASSERT_TRUE(newcomer()) << i;
  }
  EXPECT_EQ(busy.receive_json()["type"], "kv_versioned_value");
  busy.send(get_request());
  EXPECT_EQ(busy.receive_json()["type"], "kv_versioned_value");
  EXPECT_EQ(uploading.receive_json()["type"], "kv_versioned_value");
  EXPECT_TRUE(sent.load());
}

TEST(IpcPeerCredentials, OnlyTheOwnersUserIdIsServed) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(peer_uid(fds[0]), ::geteuid());
  EXPECT_TRUE(peer_uid_permitted(peer_uid(fds[0]), ::geteuid()));
  EXPECT_FALSE(peer_uid_permitted(uid_t{4242}, uid_t{0}));
  EXPECT_FALSE(peer_uid_permitted(std::nullopt, ::geteuid()));
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace morvex::executor::ipc
