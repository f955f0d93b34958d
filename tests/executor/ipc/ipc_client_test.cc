/*
 * Runs `IpcClient` against two kinds of owner. A real `IpcServer` in this process shows that
 * commands, access rights, reconnecting and shutdown work from end to end; `FakeOwner`, a scripted
 * thread on a Unix socket, supplies malformed replies and connections that break at a chosen
 * moment. In a fake's script the first entry answers the client's hello and later ones its
 * commands, and what the fake received is read after its thread has ended. The cases keep apart
 * errors the owner reported and transport failures, and commands that were never sent and those
 * that may have run.
 */
#include "executor/ipc/ipc_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "executor/command/command.h"
#include "executor/ipc/frame.h"
#include "executor/ipc/ipc_server.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::ipc {
namespace {

namespace fs = std::filesystem;
using command::Command;
using Clock = std::chrono::steady_clock;

constexpr const char* kClientPut = R"({"type":"kv_put","key":"a2V5","value":"dmFsdWU="})";
constexpr const char* kClientGet = R"({"type":"kv_get","key":"a2V5"})";
// The usual first entry of a script: it completes the hello at revision 2, after which the client
// numbers its requests and expects the numbers back.
constexpr const char* kClientHelloReply =
    R"({"data":{"capabilities":[],"granted_access":"read_write","idl":{"generator_version":"g","schema_version":"s"},"owner_pid":7,"protocol":2,"release":"1.2.5"},"type":"ipc_hello"})";
// What "silent", "hang up" (close after reading the frame), "drop" (close
// without reading it, still listening but accepting no one) and "leave"
// (close without reading it and stop listening, as an owner that exits
// leaves its socket file behind) stand for in a fake owner's script.
constexpr const char* kClientSilent = "<silent>";
constexpr const char* kClientHangUp = "<hang up>";
constexpr const char* kClientDrop = "<drop>";
constexpr const char* kClientLeave = "<leave>";

Command client_command(const std::string& text) {
  auto command = Command::deserialize(text);
  EXPECT_TRUE(command.has_value()) << text;
  return std::move(*command);
}

// An owner that answers one connection from a script: the i-th frame it
// receives gets the i-th reply. It records what it received.
class FakeOwner {
 public:
  // Binds and listens before the thread starts, so a client may connect as soon as the constructor
  // returns: the kernel queues the connection until the thread accepts it.
  FakeOwner(const fs::path& socket_path, std::vector<std::string> replies) : path_(socket_path) {
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed address supplies the
    // terminator.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listening_, 4), 0);
    // Started in the body, not in the initialiser list: `received_` is declared after `thread_`
    // and would not be constructed yet when the thread began to use it.
    thread_ = std::thread([this, replies = std::move(replies)] {
      // Accepts once. A later connection stays in the listen queue with nobody to answer it, which
      // is how "drop" makes a reconnecting client time out.
      const int fd = ::accept(listening_, nullptr, nullptr);
      if (fd < 0) return;
      FrameReader reader(fd);
      for (const auto& reply : replies) {
        // Tested before the read, so with the script {hello reply, leave} the connection closes
        // right after the hello is answered, without waiting for a command.
        if (reply == kClientLeave || reply == kClientDrop) {
          // Stops listening before the connection is closed: a client that sees the close and
          // connects again at once must be refused, not queued. The socket file stays where it is.
          if (reply == kClientLeave) ::shutdown(listening_, SHUT_RDWR);
          ::close(fd);
          return;
        }
        auto frame = reader.read_frame(std::chrono::milliseconds(3000));
        if (!frame) break;
        received_.push_back(*frame);
        if (reply == kClientHangUp) break;
        // The frame is recorded but gets no answer. The connection stays open meanwhile, so the
        // client runs into its read timeout and not into an end of stream.
        if (reply == kClientSilent) {
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
          continue;
        }
        (void)write_frame(fd, reply);
      }
      // Hold the connection until the client goes, so an early close is not
      // mistaken for an answer.
      if (replies.empty() || replies.back() != kClientHangUp) (void)reader.read_frame(std::chrono::milliseconds(3000));
      ::close(fd);
    });
  }
  // The shutdown wakes a thread still blocked in `accept` because no client came; that `accept`
  // fails and the thread returns. Without it the join could wait forever.
  ~FakeOwner() {
    ::shutdown(listening_, SHUT_RDWR);
    // Joined before the close, so that the thread cannot use a descriptor number already given to
    // something else.
    if (thread_.joinable()) thread_.join();
    ::close(listening_);
  }
  // Only once the client is gone (the thread has ended).
  const std::vector<std::string>& received() {
    // The join makes it sound to read `received_` without a lock. After it the thread is no longer
    // joinable, so a second call and the destructor skip it.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  fs::path path_;
  int listening_ = -1;
  std::thread thread_;
  // Written by the thread alone, and read by the test after the join.
  std::vector<std::string> received_;
};

// googletest builds a new fixture for each test, so every test has its own temporary directory and
// socket path.
class IpcClientTest : public ::testing::Test {
 protected:
  fs::path socket() const { return temp_ / "owner.sock"; }
  morvex::testing::ScopedTempDir temp_;
};

TEST_F(IpcClientTest, AnswersAsTheOwnerDoesInProcessWithIncreasingIds) {
  ASSERT_OK_AND_ASSIGN(executor::Executor executor, executor::Executor::open_cache());
  auto shared = std::make_shared<SharedExecutor>(std::move(executor));
  fs::create_directories(temp_ / "db");
  ASSERT_OK_AND_ASSIGN(auto server, IpcServer::start(temp_ / "db", shared));
  ASSERT_OK_AND_ASSIGN(IpcClient client, IpcClient::connect(server->socket_path(), SessionAccess::ReadWrite));
  ASSERT_TRUE(client.server_hello().has_value());
  // The server runs inside the test process, so the owner's pid is this one.
  EXPECT_EQ(client.server_hello()->owner_pid, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(client.server_hello()->granted_access, SessionAccess::ReadWrite);

  ASSERT_OK_AND_ASSIGN(output::Output put, client.execute("default", "default", client_command(kClientPut)));
  EXPECT_EQ(put.tag(), "write_result");
  ASSERT_OK_AND_ASSIGN(output::Output remote, client.execute("default", "default", client_command(kClientGet)));
  std::string local;
  {
    // The server's handlers run commands on this same executor under this mutex. The lock ends
    // with the block: held into the next `client.execute`, it would keep the handler waiting while
    // the client waits for the handler.
    std::lock_guard lock(shared->mutex);
    ASSERT_OK_AND_ASSIGN(output::Output out, shared->executor.execute(client_command(kClientGet)));
    local = out.to_text();
  }
  EXPECT_EQ(remote.to_text(), local);
  // The owner's failure comes back as its own error, not a transport one.
  auto refused = client.execute("default", "default", client_command(R"({"type":"kv_get","key":""})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().code(), kIpcTransportCode);
  // The prefix `invalid_argument.` is 17 characters long; what follows it is left open here.
  EXPECT_EQ(refused.error().code().substr(0, 17), "invalid_argument.");
  // A bad scope is the owner's validation error too.
  EXPECT_FALSE(client.execute("", "default", client_command(kClientGet)).has_value());

  // A read session is granted read and refused writes by the owner.
  ASSERT_OK_AND_ASSIGN(IpcClient reader, IpcClient::connect(server->socket_path(), SessionAccess::Read));
  // Asking for read access is not refused at the hello; the write is refused later, when it is
  // executed, and the error arrives with the owner's own code.
  EXPECT_EQ(reader.server_hello()->granted_access, SessionAccess::Read);
  EXPECT_ERROR_CODE(reader.execute(std::nullopt, std::nullopt, client_command(kClientPut)),
                    "access_denied.executor.read_only_session");

  // The owner goes away: the next command fails cleanly and promptly, unsent.
  server->shutdown();
  // Taken after the shutdown, so that the time measured is the client's failure alone.
  const auto start = Clock::now();
  auto gone = client.execute("default", "default", client_command(kClientGet));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), kIpcOwnerGoneCode);
  EXPECT_TRUE(gone.error().message().starts_with("the store owner has gone; ")) << gone.error().message();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// The owner closes a connection left idle; the next command finds it closed
// before anything was read, so it goes out once more on a new connection.
TEST_F(IpcClientTest, AConnectionClosedForIdlenessIsReplacedAndTheCommandRunsOnce) {
  ASSERT_OK_AND_ASSIGN(executor::Executor executor, executor::Executor::open_cache());
  auto shared = std::make_shared<SharedExecutor>(std::move(executor));
  // Counts writes in the executor itself, whichever connection they came by, so a command sent
  // twice and run twice would show as 2.
  const executor::WriteCounter counter = shared->executor.write_counter();
  fs::create_directories(temp_ / "db");
  IpcServerLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(200);
  ASSERT_OK_AND_ASSIGN(auto server, IpcServer::start(temp_ / "db", shared, limits));
  ASSERT_OK_AND_ASSIGN(IpcClient client, IpcClient::connect(server->socket_path(), SessionAccess::Read));
  ASSERT_OK(client.execute(std::nullopt, std::nullopt, client_command(kClientGet)));
  const auto until = Clock::now() + std::chrono::seconds(3);
  // Waits for the owner to drop the idle connection, for 3 seconds at most. Going on sooner could
  // send the next command over the old connection, and no replacement would be tested. The
  // assertion after the loop tells a closed connection from a wait that ran out.
  while (server->registry()->size() != 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(server->registry()->size(), 0u);

  // The new connection keeps the access asked for at connect.
  EXPECT_ERROR_CODE(client.execute(std::nullopt, std::nullopt, client_command(kClientPut)),
                    "access_denied.executor.read_only_session");
  // The one entry is the replacement connection, since the registry was empty before the command.
  // Its access is still Read, so reconnecting did not widen the session.
  ASSERT_EQ(server->registry()->snapshot().size(), 1u);
  EXPECT_EQ(server->registry()->snapshot()[0].access, SessionAccess::Read);
  EXPECT_EQ(counter->load(), 0u);

  ASSERT_OK_AND_ASSIGN(IpcClient writer, IpcClient::connect(server->socket_path(), SessionAccess::ReadWrite));
  // More than twice the 200 ms idle timeout, so the writer's connection is closed by the time it
  // sends its put. The counter then goes from 0 to 1: the put was sent again and ran once.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_OK(writer.execute(std::nullopt, std::nullopt, client_command(kClientPut)));
  EXPECT_EQ(counter->load(), 1u);

  // With the owner gone there is nothing to reconnect to.
  server->shutdown();
  auto gone = writer.execute(std::nullopt, std::nullopt, client_command(kClientGet));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), kIpcOwnerGoneCode);
}

// A command that never left this process cannot have run: when the owner
// has gone before it, the failure says so and tells the caller to open the
// directory again. Once the command has been sent, an owner that ends
// without answering may have run it.
TEST_F(IpcClientTest, AnOwnerGoneBeforeTheCommandIsNotAFailureThatMayHaveCommitted) {
  using engine::diagnostics::CommitOutcomeStatus;
  using engine::diagnostics::RetryPolicy;
  // One way for an owner to end. `after_hello` is the script entry that follows the hello reply;
  // `socket_removed` counts only where the connection ends before the command.
  struct GoneCase {
    const char* name;
    const char* after_hello;
    bool socket_removed;
    std::string_view code;
    CommitOutcomeStatus outcome;
    RetryPolicy retry;
    std::string message;
  };
  const std::string connect_text = "connect " + socket().string() + ": ";
  // The first two cases differ in the socket file alone: with no file, connecting reports a
  // missing file; with a file nobody listens on, it reports a refusal. Both mean the owner is
  // gone. In the third the socket still listens, so connecting succeeds and the new hello goes
  // unanswered; the owner may yet recover, and the same request may be retried. In the last the
  // command had been read, so it may have committed.
  const GoneCase cases[] = {
      {"exited, its socket removed", kClientLeave, true, kIpcOwnerGoneCode, CommitOutcomeStatus::NotStarted,
       RetryPolicy::AfterStateChange,
       "the store owner has gone; the command was not sent (" + connect_text + "No such file or directory)"},
      {"killed, its socket left behind", kClientLeave, false, kIpcOwnerGoneCode, CommitOutcomeStatus::NotStarted,
       RetryPolicy::AfterStateChange,
       "the store owner has gone; the command was not sent (" + connect_text + "Connection refused)"},
      // The connection closed under the command, and no new one is answered.
      {"silent once the connection closed", kClientDrop, false, kIpcOwnerCode, CommitOutcomeStatus::NotStarted,
       RetryPolicy::SameRequest, "the store owner did not answer; the command was not sent (read timed out)"},
      {"ended after reading the command", kClientHangUp, false, kIpcTransportCode, CommitOutcomeStatus::MaybeCommitted,
       RetryPolicy::IdempotentOnly, "IPC transport failure: end of stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fake owner does not remove its socket file, and `bind` fails on a path that exists. In the
    // first round there is nothing to remove, which is no error.
    std::filesystem::remove(socket());
    // Held by pointer so that a case can destroy the owner before the command is sent.
    auto owner = std::make_unique<FakeOwner>(socket(), std::vector<std::string>{kClientHelloReply, c.after_hello});
    ASSERT_OK_AND_ASSIGN(IpcClient client, IpcClient::connect(socket(), SessionAccess::ReadWrite));
    // Compared as text: `!=` on two `const char*` would compare addresses.
    const bool before_the_command = std::string_view(c.after_hello) != kClientHangUp;
    // For "leave", destroying the owner joins its thread, so the connection is closed and the
    // listening has stopped before the client sends anything.
    if (before_the_command) {
      // Its connection closed before the command; a silent owner keeps
      // listening while the client tries again.
      if (std::string_view(c.after_hello) == kClientLeave) owner.reset();
      if (c.socket_removed) std::filesystem::remove(socket());
    }
    auto failed = client.execute(std::nullopt, std::nullopt, client_command(kClientPut));
    ASSERT_FALSE(failed.has_value());
    const error::ErrorStatus& status = failed.error().status();
    EXPECT_EQ(failed.error().code(), c.code);
    EXPECT_EQ(failed.error().message(), c.message);
    EXPECT_EQ(status.commit_outcome, c.outcome);
    EXPECT_EQ(status.retry_policy, c.retry);
    // The advice to open the directory again is checked for a gone owner alone; a silent one may
    // still hold the store.
    if (c.code == kIpcOwnerGoneCode) {
      EXPECT_EQ(status.suggested_fix,
                "Open the database directory again (this process then owns it, or reaches its new owner) and run "
                "the command there.");
    }
    // The hello, and the command only when it got there.
    if (owner) {
      // One frame is the hello alone, two are the hello and the command. The "leave" cases have no
      // owner left to ask.
      EXPECT_EQ(owner->received().size(), before_the_command ? 1u : 2u);
    }
  }
}

TEST_F(IpcClientTest, RequestsCarryIdsAndScopeButNeverADeadline) {
  // The replies must echo 1 and 2, the numbers the client gives its first two commands. One puts
  // `data` before `type` and the other after it; both must decode.
  FakeOwner owner(socket(), {kClientHelloReply, R"({"id":1,"payload":{"data":true,"type":"bool"}})",
                             R"({"id":2,"payload":{"type":"uint","data":3}})"});
  {
    // The client lives in this block so that its connection closes before `received()` is called.
    // Otherwise the owner's last read would hold the join for up to 3 seconds.
    ASSERT_OK_AND_ASSIGN(IpcClient client, IpcClient::connect(socket(), SessionAccess::Read));
    ASSERT_OK_AND_ASSIGN(output::Output first, client.execute("main", std::nullopt, client_command(kClientGet)));
    EXPECT_EQ(first.to_text(), R"({"type":"bool","data":true})");
    ASSERT_OK_AND_ASSIGN(output::Output second, client.execute(std::nullopt, "s", client_command(kClientGet)));
    EXPECT_EQ(second.to_text(), R"({"type":"uint","data":3})");
  }
  const auto& received = owner.received();
  ASSERT_EQ(received.size(), 3u);
  // The hello is checked member by member, since it holds the pid, which changes from run to run.
  const auto hello = nlohmann::json::parse(received[0]);
  EXPECT_EQ(hello["hello"]["protocol"], 2);
  EXPECT_EQ(hello["hello"]["access"], "read");
  EXPECT_EQ(hello["hello"]["idl"]["schema_version"], "morvex.idl.v1");
  EXPECT_EQ(hello["hello"]["client"]["version"], "1.2.5");
  EXPECT_EQ(hello["hello"]["client"]["pid"], ::getpid());
  EXPECT_FALSE(hello["hello"].contains("capabilities"));
  // Compared as whole text, so that an extra member would fail it: a scope that was not given is
  // left out, not sent as null, and no `deadline_ms` appears.
  EXPECT_EQ(received[1], R"({"id":1,"branch":"main","command":{"type":"kv_get","key":"a2V5"}})");
  EXPECT_EQ(received[2], R"({"id":2,"space":"s","command":{"type":"kv_get","key":"a2V5"}})");
}

// An owner that answers the hello with `invalid_argument.executor.wire_request` took it for a
// malformed request. The client then treats it as one that knows no hello and carries on over the
// same connection: the fake accepts just one, and the command arrives there as its second frame,
// without an id.
TEST_F(IpcClientTest, LegacyOwnerGetsRequestsWithoutIdsAndAnswersBarePayloads) {
  FakeOwner owner(socket(), {R"({"error":{"code":"invalid_argument.executor.wire_request"}})",
                             R"({"type":"bool","data":false})"});
  {
    ASSERT_OK_AND_ASSIGN(IpcClient client, IpcClient::connect(socket(), SessionAccess::ReadWrite));
    EXPECT_FALSE(client.server_hello().has_value());
    ASSERT_OK_AND_ASSIGN(output::Output out, client.execute(std::nullopt, std::nullopt, client_command(kClientGet)));
    EXPECT_EQ(out.to_text(), R"({"type":"bool","data":false})");
  }
  EXPECT_EQ(owner.received().at(1), R"({"command":{"type":"kv_get","key":"a2V5"}})");
}

// One scripted reply and the exact text it must produce: the connect error's message where the
// hello fails, the command error's message where a response does.
struct ClientHelloCase {
  std::string reply;
  std::string expected;  // the transport text
};

TEST_F(IpcClientTest, HelloRepliesThatDoNotConnect) {
  const std::string capacity =
      R"({"error":{"class":"resource_exhausted","code":"resource_exhausted.executor.ipc_connections","retry_policy":"same_request","commit_outcome":"not_applicable","message":"full","suggested_fix":"","docs_url":"","reference_id":"r"}})";
  // A `type` of `ipc_hello` decides the reading even when an `error` stands beside it, as the
  // second case shows. The error replies here lack most members of an envelope, so they are
  // reported as transport failures that quote the error as it came; the complete `capacity`
  // envelope further down is decoded and kept as a refusal.
  const ClientHelloCase cases[] = {
      {R"({"type":"ipc_hello"})", "invalid type: null, expected struct ServerHello"},
      {R"({"type":"ipc_hello","error":{"code":"x"}})", "invalid type: null, expected struct ServerHello"},
      {R"({"type":"other"})", "unexpected response to the IPC hello (neither ipc_hello nor an error envelope)"},
      {R"({"error":{"code":7}})", R"(the store owner refused the IPC hello: {"code":7})"},
      {R"({"error":{"code":"invalid_argument.executor.ipc_hello","message":"m"}})",
       R"(the store owner refused the IPC hello: {"code":"invalid_argument.executor.ipc_hello","message":"m"})"},
      {kClientSilent, "read timed out"},
      {kClientHangUp, "end of stream"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // A path of its own for each case, since the file of the case before is still there and would
    // make `bind` fail.
    const fs::path path = temp_ / ("hello" + std::to_string(index++) + ".sock");
    FakeOwner owner(path, {c.reply});
    auto client = IpcClient::connect(path, SessionAccess::ReadWrite);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, IpcConnectError::Kind::transport);
    EXPECT_EQ(client.error().message, c.expected);
  }
  {
    FakeOwner owner(temp_ / "full.sock", {capacity});
    auto client = IpcClient::connect(temp_ / "full.sock", SessionAccess::ReadWrite);
    ASSERT_FALSE(client.has_value());
    // Asserted, not just expected: the next lines dereference `refusal`, which belongs to this
    // kind of error.
    ASSERT_EQ(client.error().kind, IpcConnectError::Kind::refused);
    EXPECT_EQ(client.error().refusal->code(), "resource_exhausted.executor.ipc_connections");
    EXPECT_EQ(client.error().refusal->message(), "full");
  }
  auto nobody = IpcClient::connect(temp_ / "nobody.sock", SessionAccess::ReadWrite);
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error().kind, IpcConnectError::Kind::transport);
  EXPECT_TRUE(nobody.error().message.find("No such file or directory") != std::string::npos) << nobody.error().message;
  // A Unix socket address holds about a hundred bytes of path (108 on Linux), so a name of 120 is
  // too long whatever the temporary directory is called.
  auto too_long = IpcClient::connect(temp_ / std::string(120, 'x'), SessionAccess::ReadWrite);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(too_long.error().message.starts_with("socket path too long")) << too_long.error().message;
}

TEST_F(IpcClientTest, ResponsesThatDoNotDecodeAreTransportFailures) {
  // The hello succeeded at revision 2, so a response must carry the id of its request, 1 for the
  // first command; another id and no id both fail. An error payload that lacks a required member
  // is a transport failure too, and its own code is not passed on as the owner's.
  const ClientHelloCase cases[] = {
      {R"({"id":1})", "IPC transport failure: missing field `payload`"},
      {R"({"id":5,"payload":{"type":"bool","data":true}})",
       "IPC transport failure: correlation id mismatch: sent 1, response echoed Some(5)"},
      {R"({"payload":{"type":"bool","data":true}})",
       "IPC transport failure: correlation id mismatch: sent 1, response echoed None"},
      {R"({"id":1,"payload":{"error":{"class":"internal","code":"internal.executor.wire_response","message":"m"}}})",
       "IPC transport failure: missing field `retry_policy`"},
      {R"({"id":1,"payload":{"type":"bool","data":"yes"}})", "IPC transport failure: invalid type: string \"yes\", expected a boolean"},
      {kClientHangUp, "IPC transport failure: end of stream"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const fs::path path = temp_ / ("response" + std::to_string(index++) + ".sock");
    FakeOwner owner(path, {kClientHelloReply, c.reply});
    ASSERT_OK_AND_ASSIGN(IpcClient client, IpcClient::connect(path, SessionAccess::ReadWrite));
    auto result = client.execute(std::nullopt, std::nullopt, client_command(kClientGet));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), kIpcTransportCode);
    EXPECT_EQ(result.error().message(), c.expected);
  }
}

// A payload the decoders refuse fails that one command; the frame it came in
// was read whole, so the connection stays usable for the next command.
TEST_F(IpcClientTest, PayloadRefusalsFailOneCommandAndTheConnectionKeepsWorking) {
  // The first two cases hold the rule for pages from both sides: `has_more` true needs a cursor,
  // and `has_more` false forbids one. The others lack data, lack a required member or give a
  // sequence where an object is expected.
  const ClientHelloCase cases[] = {
      {R"({"id":1,"payload":{"type":"json_list_result","data":{"items":[],"has_more":true}}})",
       "IPC transport failure: non-terminal pages must carry a continuation cursor"},
      {R"({"id":1,"payload":{"type":"branches","data":{"items":[],"has_more":false,"cursor":"b"}}})",
       "IPC transport failure: terminal pages must not carry a continuation cursor"},
      {R"({"id":1,"payload":{"type":"event_count","data":null}})",
       "IPC transport failure: invalid type: null, expected struct variant Output::EventCount"},
      {R"({"id":1,"payload":{"type":"branch_delete_result","data":{"deleted":true}}})",
       "IPC transport failure: missing field `effect`"},
      {R"({"id":1,"payload":{"type":"branches","data":[[],false,null,7]}})",
       "IPC transport failure: invalid type: sequence, expected struct variant Output::Branches"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const fs::path path = temp_ / ("refusal" + std::to_string(index++) + ".sock");
    // The last reply carries id 2, so the refused command must have used up id 1. It also has to
    // travel over the first connection, since the fake would not answer a second.
    FakeOwner owner(path, {kClientHelloReply, c.reply, R"({"id":2,"payload":{"type":"bool","data":true}})"});
    ASSERT_OK_AND_ASSIGN(IpcClient client, IpcClient::connect(path, SessionAccess::ReadWrite));
    auto refused = client.execute(std::nullopt, std::nullopt, client_command(kClientGet));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), kIpcTransportCode);
    EXPECT_EQ(refused.error().message(), c.expected);
    ASSERT_OK_AND_ASSIGN(auto next, client.execute(std::nullopt, std::nullopt, client_command(kClientGet)));
    EXPECT_EQ(next.to_text(), R"({"type":"bool","data":true})");
  }
}

TEST(IpcClientDecodeTest, ErrorEnvelopeWinsAndOutputsReadInEitherOrder) {
  EXPECT_EQ(decode_wire_response(R"({"data":7,"type":"uint"})")->to_text(), R"({"type":"uint","data":7})");
  // The sequence form, tag first and data second, gives the same output as the object form.
  EXPECT_EQ(decode_wire_response(R"(["uint",7])")->to_text(), R"({"type":"uint","data":7})");
  // The reply has both `type` and `error`. The error wins, so a failure cannot be taken for a
  // result, and it keeps the owner's code and message.
  auto error = decode_wire_response(
      R"({"type":"uint","error":{"class":"not_found","code":"not_found.engine.branch","retry_policy":"never","commit_outcome":"not_applicable","message":"gone","suggested_fix":"","docs_url":"","reference_id":"r"}})");
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().code(), "not_found.engine.branch");
  EXPECT_EQ(error.error().message(), "gone");
  auto garbage = decode_wire_response("{nope");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().code(), kIpcTransportCode);
}

// The stem is the last path component without its last extension: `python3.12` gives `python3`,
// and the dot in the directory `a.b` plays no part. An empty path gives `unknown`.
TEST(IpcClientHelloTest, ClientNameIsTheExecutableStem) {
  EXPECT_EQ(client_name_from_executable("/usr/bin/python3.12"), "python3");
  EXPECT_EQ(client_name_from_executable("/usr/bin/python3"), "python3");
  EXPECT_EQ(client_name_from_executable("/opt/a.b/tool"), "tool");
  EXPECT_EQ(client_name_from_executable(""), "unknown");
  // A byte that is not valid UTF-8 becomes U+FFFD, three bytes long, so the name can go into JSON
  // text. The literals are split because `b`, `a` and `d` are hex digits and would otherwise be
  // read as part of the escape.
  EXPECT_EQ(client_name_from_executable("/x/\xff" "bad.bin"), "\xEF\xBF\xBD" "bad");
}

}  // namespace
}  // namespace morvex::executor::ipc
