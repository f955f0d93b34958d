/*
 * Drives Connection, the session through which commands reach an executor, over a cache database,
 * a local one and one reached through another holder's socket. Command text goes through parse and
 * run, so a check sees either the answer's text or the error. The first tests own their executor,
 * and several watch its write counter to tell a refused write from one that ran. The fixture's
 * tests open one directory repeatedly: the first open takes the writer lock, later ones reach that
 * owner through its socket or fail, and the owner must close before the directory can be owned
 * again.
 */
#include "executor/ipc/connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "executor/command/command.h"
#include "executor/ipc/frame.h"
#include "executor/ipc/socket_location.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::ipc {
namespace {

using command::Command;
using executor::Executor;

// Callers pass only texts the command reader takes, in object form or, as with kv_delete below, as
// an array.
Command parse(const std::string& text) {
  auto command = Command::deserialize(text);
  EXPECT_TRUE(command.has_value()) << text;
  return std::move(*command);
}

// Flattens the outcome for comparison: an answer becomes its text, an error is handed on with its
// code and message. The text is parsed before execute is called, so an error in the result comes
// from the connection or what lies behind it, not from reading the command.
error::ExecutorResult<std::string> run(const Connection& connection, const std::string& text) {
  auto output = connection.execute(parse(text));
  if (!output) return std::unexpected(std::move(output.error()));
  return output->to_text();
}

// Put and get name the same key, and neither names a branch or a space, so each runs in whatever
// scope its session holds. That makes the pair enough to tell which space a command ran in.
constexpr const char* kPutKey = R"({"type":"kv_put","key":"a2V5","value":"dmFsdWU="})";
constexpr const char* kGetKey = R"({"type":"kv_get","key":"a2V5"})";
// The whole answer to kGetKey where the session's scope does not hold the key. A miss is a
// successful answer with found false, not an error.
constexpr const char* kMiss = R"({"type":"kv_versioned_value","data":{"found":false,"value":null}})";

TEST(Connection, CacheSessionStartsWithTheDatabaseDefaultsAndRunsWrites) {
  ASSERT_OK_AND_ASSIGN(Executor executor, Executor::open_cache());
  // Read before the move below, after which the executor belongs to the connection; the session's
  // starting branch is compared with it.
  const std::string branch = executor.default_branch();
  Connection connection = Connection::cache(std::move(executor));
  EXPECT_EQ(connection.access(), SessionAccess::ReadWrite);
  EXPECT_EQ(connection.default_branch(), branch);
  EXPECT_EQ(connection.default_space(), "default");
  ASSERT_OK_AND_ASSIGN(std::string put, run(connection, kPutKey));
  EXPECT_TRUE(put.starts_with(R"({"type":"write_result",)")) << put;
  ASSERT_OK_AND_ASSIGN(std::string got, run(connection, kGetKey));
  EXPECT_TRUE(got.starts_with(R"({"type":"kv_versioned_value","data":{"found":true,"value":{"value":"dmFsdWU=")"))
      << got;
  EXPECT_OK(std::move(connection).close());
}

TEST(Connection, ReadSessionRefusesWritesBeforeTheyReachTheExecutor) {
  ASSERT_OK_AND_ASSIGN(Executor executor, Executor::open_cache());
  // Taken out before the executor moves into the connection; it stays readable beside it, so the
  // test can see what was dispatched as well as what was returned.
  const executor::WriteCounter counter = executor.write_counter();
  Connection connection = Connection::local(std::move(executor), SessionAccess::Read);
  // The refusal does not depend on how a write is spelled: one is in object form, the other is an
  // array, and both end with the same code.
  for (const char* write : {kPutKey, R"(["kv_delete",null,null,"a2V5"])"}) {
    auto refused = run(connection, write);
    ASSERT_FALSE(refused.has_value()) << write;
    EXPECT_EQ(refused.error().code(), "access_denied.executor.read_only_session");
  }
  auto refused = run(connection, kPutKey);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "`kv_put` is a write command and this session is read-only");
  // Zero after three refused writes: an error alone would not show this, since a write could also
  // fail inside the executor. The read that follows is answered, with a miss because no put ran,
  // and is not counted either.
  EXPECT_EQ(counter->load(), 0u);
  ASSERT_OK_AND_ASSIGN(std::string got, run(connection, kGetKey));
  EXPECT_EQ(got, kMiss);
  EXPECT_EQ(counter->load(), 0u);
}

TEST(Connection, ScopeNamesAreCheckedWhenACommandAppliesThem) {
  ASSERT_OK_AND_ASSIGN(Executor executor, Executor::open_cache());
  const executor::WriteCounter counter = executor.write_counter();
  Connection connection = Connection::cache(std::move(executor));
  const std::string branch = connection.default_branch();

  // Setting a scope name does not judge it: the getter hands the empty string back, and the error
  // appears only once a command runs.
  connection.set_default_space("");
  EXPECT_EQ(connection.default_space(), "");
  EXPECT_ERROR_CODE(run(connection, kPutKey), "invalid_argument.engine.product_space");
  // The command never ran: the write counter counts only dispatched writes.
  EXPECT_EQ(counter->load(), 0u);
  connection.set_default_space("default");
  ASSERT_OK(run(connection, kPutKey));

  // Two different failures: an empty name is invalid in itself, while a well-formed name that no
  // branch has is looked up and not found. Each affects only commands run while it is set, so
  // putting the saved branch back makes the earlier put readable.
  connection.set_default_branch("");
  EXPECT_ERROR_CODE(run(connection, kGetKey), "invalid_argument.engine.branch_name");
  connection.set_default_branch("no-such-branch");
  EXPECT_ERROR_CODE(run(connection, kGetKey), "not_found.engine.branch");
  connection.set_default_branch(branch);
  ASSERT_OK_AND_ASSIGN(std::string got, run(connection, kGetKey));
  EXPECT_TRUE(got.starts_with(R"({"type":"kv_versioned_value","data":{"found":true,)")) << got;
  // One, out of two puts tried: the first was refused for its empty space, the second ran. Reads
  // do not count, whether they fail or succeed.
  EXPECT_EQ(counter->load(), 1u);
}

TEST(Connection, CommandsFromSeveralThreadsRunOneAtATimeAndWhole) {
  ASSERT_OK_AND_ASSIGN(Executor executor, Executor::open_cache());
  const executor::WriteCounter counter = executor.write_counter();
  const Connection connection = Connection::cache(std::move(executor));
  constexpr int kThreads = 4;
  constexpr int kPuts = 40;
  {
    // The threads have a block of their own because a jthread joins when it is destroyed: past the
    // closing brace every put has ended, and the counter can be compared exactly, 4 threads times
    // 40 puts being 160.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is copied because the loop goes on changing it while the threads run; the connection
      // is shared by reference and outlives them.
      threads.emplace_back([&connection, t] {
        for (int i = 0; i < kPuts; ++i) {
          // Keys and values as byte arrays: [t, i].
          const std::string bytes = "[" + std::to_string(t) + "," + std::to_string(i) + "]";
          auto put = run(connection, R"({"type":"kv_put","key":)" + bytes + R"(,"value":)" + bytes + "}");
          EXPECT_TRUE(put.has_value());
          // A concurrent scope change of another session cannot leak here:
          // each command reinstalls this session's scope.
          connection.set_default_space("default");
        }
      });
    }
  }
  EXPECT_EQ(counter->load(), static_cast<uint64_t>(kThreads * kPuts));
  for (int t = 0; t < kThreads; ++t) {
    // A sample: steps of 13 visit i = 0, 13, 26 and 39, so the first and the last put of each
    // thread are among the four checked.
    for (int i = 0; i < kPuts; i += 13) {
      const std::string bytes = "[" + std::to_string(t) + "," + std::to_string(i) + "]";
      ASSERT_OK_AND_ASSIGN(std::string got, run(connection, R"({"type":"kv_exists","key":)" + bytes + "}"));
      EXPECT_EQ(got, R"({"type":"bool","data":true})");
    }
  }
}

TEST(Connection, CloseOfTheLastHolderClosesTheDurableDatabase) {
  testing::ScopedTempDir dir;
  const std::string path = (dir / "db").string();
  {
    ASSERT_OK_AND_ASSIGN(Executor executor, Executor::open_durable_local_with_options(path, {}));
    Connection connection = Connection::local(std::move(executor), SessionAccess::ReadWrite);
    ASSERT_OK(run(connection, kPutKey));
    // Close consumes the connection, hence the move. Calling it here rather than leaving the end
    // to the destructor makes a failure to close visible, before the same path is opened again.
    ASSERT_OK(std::move(connection).close());
  }
  // The directory is free again and holds the write.
  ASSERT_OK_AND_ASSIGN(Executor executor, Executor::open_durable_local_with_options(path, {}));
  Connection connection = Connection::local(std::move(executor), SessionAccess::Read);
  ASSERT_OK_AND_ASSIGN(std::string got, run(connection, kGetKey));
  EXPECT_TRUE(got.starts_with(R"({"type":"kv_versioned_value","data":{"found":true,)")) << got;
  ASSERT_OK(std::move(connection).close());
}

// Durable opens of one directory: the second open in this process finds the
// writer lock held (the lock belongs to the open, not the process), exactly
// as a second process would.
class BrokeredConnectionTest : public ::testing::Test {
 protected:
  // Runs before any open, so a lookup of XDG_RUNTIME_DIR during the test lands in its own
  // temporary directory and not in the user's runtime directory.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "runtime");
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
  }
  // The environment belongs to the whole process; left set, the variable would point later tests
  // at this test's directory.
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
  // Opens through this helper differ only in mode and path: options and limits are the defaults
  // and the session is read-write. Tests that need other limits or a read session call Connection
  // directly.
  error::ExecutorResult<Connection> open(IpcMode mode, const std::filesystem::path& path) {
    return Connection::open_durable_local_brokered(path, {}, mode, SessionAccess::ReadWrite);
  }
  std::filesystem::path db() const { return dir_ / "db"; }

  testing::ScopedTempDir dir_;
};

TEST_F(BrokeredConnectionTest, SecondOpenBrokersToAHostingOwnerAndSharesItsData) {
  ASSERT_OK_AND_ASSIGN(Connection owner, open(IpcMode::host, db()));
  EXPECT_TRUE(owner.hosting());
  EXPECT_FALSE(owner.remote());
  // Sets the owner apart from the defaults, so the checks below can tell a remote session's own
  // starting space from the owner's current one.
  owner.set_default_space("elsewhere");
  for (IpcMode mode : {IpcMode::host, IpcMode::client}) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_OK_AND_ASSIGN(Connection second, open(mode, db()));
    // Well under the 500 milliseconds that an open takes at least when the owner has no socket, as
    // a later test shows; an open that waited out those retries first would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(second.remote());
    EXPECT_FALSE(second.hosting());
    EXPECT_EQ(second.default_branch(), "default");
    EXPECT_EQ(second.default_space(), "default");
    ASSERT_OK(run(second, kPutKey));
    ASSERT_OK(std::move(second).close());
  }
  // The remote puts went to the space "default", so the owner has to switch there to see them.
  owner.set_default_space("default");
  ASSERT_OK_AND_ASSIGN(std::string seen, run(owner, kGetKey));
  EXPECT_TRUE(seen.starts_with(R"({"type":"kv_versioned_value","data":{"found":true,)")) << seen;

  // "off" never brokers.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_ERROR_CODE(open(IpcMode::off, db()), "failed_precondition.engine.writer_lock");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

  ASSERT_OK_AND_ASSIGN(Connection remote, open(IpcMode::client, db()));
  ASSERT_OK_AND_ASSIGN(std::string got, run(remote, kGetKey));
  // Equal to the last character: both sessions read the same executor, and nothing was written in
  // between.
  EXPECT_EQ(got, seen);
  // A read session refuses a write itself; the owner never sees it.
  ASSERT_OK_AND_ASSIGN(Connection reader, Connection::open_brokered(db(), {}, false, SessionAccess::Read));
  EXPECT_TRUE(reader.remote());
  // No other command here writes this key, so had the put got through, the owner's kv_exists would
  // answer true.
  auto refused = run(reader, R"({"type":"kv_put","key":"b3RoZXI=","value":"eA=="})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "`kv_put` is a write command and this session is read-only");
  ASSERT_OK_AND_ASSIGN(std::string other, run(owner, R"({"type":"kv_exists","key":"b3RoZXI="})"));
  EXPECT_EQ(other, R"({"type":"bool","data":false})");
  ASSERT_OK(run(reader, kGetKey));
  ASSERT_OK(std::move(owner).close());
  // Closing a hosting owner removes its socket and pid file. `remote` is still open at this point,
  // which makes it the session whose owner has gone.
  EXPECT_FALSE(std::filesystem::exists(db() / "morvex.sock"));
  EXPECT_FALSE(std::filesystem::exists(db() / "morvex.pid"));
  // The owner is gone: the command is not sent, and the directory is free.
  auto gone = run(remote, kGetKey);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "unavailable.executor.ipc_owner_gone");
  EXPECT_TRUE(gone.error().message().starts_with("the store owner has gone; the command was not sent (connect "))
      << gone.error().message();
  ASSERT_OK_AND_ASSIGN(Connection next, open(IpcMode::host, db()));
  EXPECT_TRUE(next.hosting());
  ASSERT_OK(std::move(next).close());
}

// Sessions sharing one executor each run in their own scope: a remote
// session's command leaves the executor on its own default space, and the
// owner's next command, whose scope did not change meanwhile, runs in the
// owner's space again, not in the one the executor was last left on.
TEST_F(BrokeredConnectionTest, EachSessionRunsInItsOwnScopeAfterAnotherOnesCommand) {
  ASSERT_OK_AND_ASSIGN(Connection owner, open(IpcMode::host, db()));
  owner.set_default_space("elsewhere");
  ASSERT_OK(run(owner, kPutKey));
  ASSERT_OK_AND_ASSIGN(Connection remote, open(IpcMode::client, db()));
  ASSERT_TRUE(remote.remote());
  // The second round is the telling one: the owner's scope is unchanged since its last command,
  // but the remote's get has run in "default" in between. Were the owner's space not installed
  // again, its get would run there and miss.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_OK_AND_ASSIGN(std::string theirs, run(remote, kGetKey));
    EXPECT_EQ(theirs, kMiss);
    ASSERT_OK_AND_ASSIGN(std::string ours, run(owner, kGetKey));
    EXPECT_TRUE(ours.starts_with(R"({"type":"kv_versioned_value","data":{"found":true,)")) << ours;
  }
  // A bad name set on the owner fails only the owner's commands, each time.
  owner.set_default_space("");
  // Alternating twice shows that the bad name is refused again on a second try, and that the
  // remote's commands are still answered between the owner's failures.
  for (int round = 0; round < 2; ++round) {
    EXPECT_ERROR_CODE(run(owner, kGetKey), "invalid_argument.engine.product_space");
    ASSERT_OK_AND_ASSIGN(std::string theirs, run(remote, kGetKey));
    EXPECT_EQ(theirs, kMiss);
  }
  owner.set_default_space("elsewhere");
  ASSERT_OK_AND_ASSIGN(std::string again, run(owner, kGetKey));
  EXPECT_TRUE(again.starts_with(R"({"type":"kv_versioned_value","data":{"found":true,)")) << again;
  ASSERT_OK(std::move(remote).close());
  ASSERT_OK(std::move(owner).close());
}

TEST_F(BrokeredConnectionTest, OwnerThatDoesNotHostOutlastsTheCyclesUnlessItLetsGo) {
  // Client mode still takes the lock when it is free, but hosts no socket, so later opens have
  // nothing to broker to.
  ASSERT_OK_AND_ASSIGN(Connection owner, open(IpcMode::client, db()));
  EXPECT_FALSE(owner.hosting());
  auto start = std::chrono::steady_clock::now();
  EXPECT_ERROR_CODE(open(IpcMode::host, db()), "failed_precondition.engine.writer_lock");
  // The lower bound shows that the open kept trying before it reported the lock, unlike an open
  // with brokering off.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

  // Released during the cycles: the next reopen owns it, and hosts.
  std::optional<Connection> held(std::move(owner));
  // Lets go after 100 milliseconds, well within the 500 or more that the open above kept trying.
  // `held` is declared before the thread and so destroyed after it has joined; in the other order
  // the close could run on a destroyed connection.
  std::jthread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_OK(std::move(*held).close());
  });
  ASSERT_OK_AND_ASSIGN(Connection next, open(IpcMode::host, db()));
  EXPECT_TRUE(next.hosting());
  ASSERT_OK(std::move(next).close());
}

// 128 clients that each had a command answered are all working for as long
// as the owner's working window lasts, so no slot can be freed for another.
TEST_F(BrokeredConnectionTest, OwnerAtCapacityIsReportedOverTheWriterLock) {
  IpcServerLimits limits;
  limits.working_window = std::chrono::minutes(1);
  ASSERT_OK_AND_ASSIGN(Connection owner, Connection::open_durable_local_brokered(db(), {}, IpcMode::host,
                                                                                 SessionAccess::ReadWrite, limits));
  std::vector<int> held;
  for (int i = 0; i < 128; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most one byte less than the array is copied, so the path
    // stays null-terminated.
    std::strncpy(address.sun_path, (db() / "morvex.sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    held.push_back(fd);
    // A connect can succeed while the connection still waits in the backlog; reading an answer
    // proves that the owner has taken this client on before the next one connects.
    ASSERT_OK(write_frame(fd, std::string(R"({"command":)") + kGetKey + "}"));
    FrameReader reader(fd);
    ASSERT_OK(reader.read_frame(std::chrono::seconds(5)));
  }
  EXPECT_ERROR_CODE(open(IpcMode::client, db()), "resource_exhausted.executor.ipc_connections");
  // Kept open until after the refused open, since a client that hangs up no longer occupies its
  // slot.
  for (int fd : held) ::close(fd);
  ASSERT_OK(std::move(owner).close());
}

// The lock is held, a socket is there, and nothing behind it answers: the
// open reports the silent owner instead of sending the user to it.
TEST_F(BrokeredConnectionTest, AnOwnerThatDoesNotAnswerIsReportedOverTheWriterLock) {
  // Holds the lock without hosting, which leaves the socket path free for the sockets bound below.
  ASSERT_OK_AND_ASSIGN(Connection owner, open(IpcMode::client, db()));
  const std::string socket_path = (db() / "morvex.sock").string();
  struct SilentOwner {
    const char* name;
    bool listens;
    std::string detail;
  };
  const SilentOwner cases[] = {
      // One connection already waits in a backlog of one: a flooded owner.
      {"backlog full", true, "connect " + socket_path + ": timed out"},
      {"not listening", false, "connect " + socket_path + ": Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    int queued = -1;
    if (c.listens) {
      // With a backlog of 0, Linux still lets one connection wait. Nothing accepts it, so `queued`
      // fills that place and the open's own connect runs into its time limit. In the other case
      // the socket is bound but never listens, and a connect is refused at once.
      ASSERT_EQ(::listen(listening, 0), 0);
      queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(::connect(queued, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    auto refused = open(IpcMode::host, db());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), kIpcOwnerCode);
    EXPECT_EQ(refused.error().message(), "the owner of " + db().string() + " did not answer: " + c.detail);
    EXPECT_LT(took, kBrokeredOpenPatience + std::chrono::seconds(1));
    // Closing a socket does not remove its file, so the path is unlinked as well; otherwise the
    // next case's bind would find it taken. `queued` is still -1 where nothing listened.
    if (queued >= 0) ::close(queued);
    ::close(listening);
    ::unlink(socket_path.c_str());
  }
  ASSERT_OK(std::move(owner).close());
}

TEST_F(BrokeredConnectionTest, RelocatedSocketIsFoundThroughItsPointerFile) {
  // Too long for a socket address: the 90 characters, the slash before them and "/db/morvex.sock"
  // make 106, and the temporary directory's path in front takes that past the 108 bytes Linux
  // gives sun_path.
  const std::filesystem::path deep = dir_ / std::string(90, 'd') / "db";
  std::filesystem::create_directories(deep.parent_path());
  ASSERT_OK_AND_ASSIGN(Connection owner, open(IpcMode::host, deep));
  EXPECT_TRUE(std::filesystem::exists(deep / "morvex.sock.path"));
  EXPECT_FALSE(std::filesystem::exists(deep / "morvex.sock"));
  // Opened by the same database path as the owner; with no socket in the directory, the pointer
  // file has to lead there.
  ASSERT_OK_AND_ASSIGN(Connection remote, open(IpcMode::host, deep));
  EXPECT_TRUE(remote.remote());
  ASSERT_OK(run(remote, kPutKey));
  ASSERT_OK_AND_ASSIGN(std::string got, run(owner, kGetKey));
  EXPECT_TRUE(got.starts_with(R"({"type":"kv_versioned_value","data":{"found":true,)")) << got;
  ASSERT_OK(std::move(remote).close());
  ASSERT_OK(std::move(owner).close());
}

}  // namespace
}  // namespace morvex::executor::ipc
