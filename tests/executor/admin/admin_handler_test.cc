// The system and admin commands end to end through Executor::execute: the
// database questions answered from the engine's admin view (exact texts where
// the answer is fixed, counts of what the test wrote for describe), the
// IPC hosting status with and without an installed host state, the stop that
// takes it out once and raises the listener's flag, and which of them still
// answer on a closed database.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/api/database.h"
#include "engine/artifact/provenance.h"
#include "executor/executor.h"
#include "executor/executor_test_support.h"
#include "executor/ipc/ipc_host_state.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

using testing::open;
using testing::run;
using testing::run_ok;

// Runs a command that has to succeed and returns a copy of its reply's "data", for tests that look
// at single fields instead of the exact text.
nlohmann::json data_of(Executor& executor, std::string_view text) {
  return nlohmann::json::parse(run_ok(executor, text))["data"];
}

// Commands come in two forms, an object with "type" or an array starting with the command's name.
// Both are used here and must reach the same handler.
TEST(AdminHandlers, PingConfigAndKeysOfACacheDatabase) {
  Executor executor = open();
  EXPECT_EQ(run_ok(executor, R"({"type":"ping"})"), R"({"type":"pong","data":{"version":"1.2.5"}})");
  // Only "created" is taken from this first reply. The exact text below then fixes the other
  // values and the order of the fields.
  const nlohmann::json config = data_of(executor, R"(["config_get"])");
  EXPECT_EQ(run_ok(executor, R"({"type":"config_get"})"),
            std::string(R"({"type":"config","data":{"target":"cache","created":)") +
                (config["created"].get<bool>() ? "true" : "false") +
                R"(,"durable":false,"default_branch":"default"}})");
  // The key is trimmed and its case ignored, so " DURABLE " finds "durable". The answer is the
  // string "false", not a JSON boolean.
  EXPECT_EQ(run_ok(executor, R"({"type":"configure_get_key","key":" DURABLE "})"),
            R"({"type":"config_value","data":"false"})");
  EXPECT_EQ(run_ok(executor, R"({"type":"configure_get_key","key":"target"})"),
            R"({"type":"config_value","data":"cache"})");
  // An unknown key is a valid question answered with null, while the empty key below is an error.
  EXPECT_EQ(run_ok(executor, R"({"type":"configure_get_key","key":"colour"})"),
            R"({"type":"config_value","data":null})");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"configure_get_key","key":""})"), "invalid_argument.engine.config_key");
}

// The provenance record is copied field by field; an absent frontier version
// is left out and the record's own version is never reported.
TEST(AdminHandlers, RemoteGetReportsTheDatabasesProvenance) {
  // Without a recorded origin the reply carries an explicit null and does not leave the field out.
  Executor never_cloned = open();
  EXPECT_EQ(run_ok(never_cloned, R"({"type":"remote_get"})"),
            R"({"type":"remote_origin_result","data":{"origin":null}})");

  auto database = engine::api::Database::open_cache(engine::api::DatabaseOpenSettings{});
  ASSERT_TRUE(database.has_value()) << database.error().to_string();
  engine::artifact::RemoteOrigin origin;
  origin.remote_url = "https://hub.example";
  origin.dataset = "films";
  origin.branch = "main";
  origin.manifest_hash = "ab12";
  origin.fetched_at_micros = 1700000000000001;
  // One entry with a version and one without, to show that "local_version" appears for the first
  // and is missing from the second.
  origin.base_frontier = {{"main", "c1", 7}, {"dev", "c2", std::nullopt}};
  ASSERT_TRUE((*database)->set_remote_origin(origin).has_value());
  // The executor takes the database over, so the origin has to be recorded before this move.
  Executor cloned = Executor::from_database(std::move(*database));
  EXPECT_EQ(run_ok(cloned, R"(["remote_get"])"),
            R"({"type":"remote_origin_result","data":{"origin":{"remote_url":"https://hub.example",)"
            R"("dataset":"films","branch":"main","manifest_hash":"ab12","fetched_at_micros":1700000000000001,)"
            R"("base_frontier":[{"branch":"main","base":"c1","local_version":7},{"branch":"dev","base":"c2"}]}}})");
}

TEST(AdminHandlers, InfoHealthAndMetricsOfTheDefaultBranch) {
  Executor executor = open();
  const nlohmann::json info = data_of(executor, R"({"type":"info"})");
  EXPECT_EQ(info["version"], "1.2.5");
  EXPECT_EQ(info["target"], "cache");
  EXPECT_EQ(info["durable"], false);
  EXPECT_EQ(info["open"], true);
  EXPECT_EQ(info["default_branch"], "default");
  // A fresh database has just its default branch.
  EXPECT_EQ(info["branch_count"], 1);
  const nlohmann::json& budget = info["memory_budget"];
  EXPECT_GT(budget["total_bytes"].get<uint64_t>(), 0u);
  // The host's usable bytes are reported exactly when the budget was derived from the host. The
  // test accepts either source, so it does not depend on how the budget was chosen.
  EXPECT_EQ(budget.contains("usable_host_bytes"), budget["source"] == "derived_from_host") << budget.dump();
  // An empty branch name is refused. It does not fall back to the default branch as a missing one
  // does.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"info","branch":""})"), "invalid_argument.engine.branch_name");

  EXPECT_EQ(run_ok(executor, R"({"type":"health"})"),
            R"({"type":"health","data":{"status":"healthy","identity":"healthy","registry":"healthy",)"
            R"("branch_catalog":"healthy","space_catalog":"healthy","default_branch":"default","branch_count":1}})");
  const nlohmann::json metrics = data_of(executor, R"({"type":"metrics"})");
  EXPECT_EQ(metrics["control_status"], "healthy");
  EXPECT_EQ(metrics["target"], "cache");
  // The number of spaces is compared between the two replies and not fixed, since this test
  // creates none itself.
  EXPECT_EQ(metrics["space_count"], info["space_count"]);
}

// A failed branch-operation catalog update degrades the control plane: the
// data commands refuse with its error, health still answers and says so.
TEST(AdminHandlers, HealthAnswersWhileTheControlPlaneIsDegraded) {
  auto database = engine::api::Database::open_cache(engine::api::DatabaseOpenSettings{});
  ASSERT_TRUE(database.has_value()) << database.error().to_string();
  (*database)->record_control_plane_error(engine::diagnostics::EngineError::build(
      "unavailable.engine.control_plane",
      "engine control plane is unavailable after branch operation catalog update failed: disk gone"));
  // The error is recorded on the database beforehand, because the handle is given up here.
  Executor executor = Executor::from_database(std::move(*database));
  const nlohmann::json health = data_of(executor, R"({"type":"health"})");
  EXPECT_EQ(health["status"], "degraded");
  // The fault shows on the branch catalog, and the overall status drops to "degraded", not to
  // "unavailable".
  EXPECT_EQ(health["branch_catalog"], "unavailable");
  // Metrics also answer in this state and repeat the overall status.
  EXPECT_EQ(data_of(executor, R"({"type":"metrics"})")["control_status"], "degraded");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"kv_put","space":"default","key":"YQ==","value":"dg=="})"),
                    "unavailable.engine.control_plane");
  // Describe is refused although it only reads, so the refusal is not limited to writes.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"describe"})"), "unavailable.engine.control_plane");
}

TEST(AdminHandlers, DescribeCountsWhatTheSpaceHolds) {
  Executor executor = open();
  run_ok(executor, R"({"type":"space_create","space":"s"})");
  // The branch is created before anything is written to "s", which is why describing it later
  // finds only zeros.
  run_ok(executor, R"({"type":"branch_create","branch":"b"})");
  run_ok(executor, R"({"type":"kv_put","space":"s","key":"YQ==","value":"dg=="})");
  // A second, different key brings `kv_count` to 2. Writing the first key again would leave it at
  // 1.
  run_ok(executor, R"({"type":"kv_put","space":"s","key":"Yg==","value":"dg=="})");
  run_ok(executor, R"({"type":"json_set","space":"s","key":"d","path":"$","value":{"n":1}})");
  run_ok(executor, R"({"type":"event_append","space":"s","event_type":"t","payload":{"x":1}})");
  run_ok(executor,
         R"({"type":"vector_create_collection","space":"s","collection":"v","dimension":2,"metric":"euclidean"})");
  run_ok(executor, R"({"type":"vector_upsert","space":"s","collection":"v","key":"p","vector":[1,0]})");
  run_ok(executor, R"({"type":"graph_create","space":"s","graph":"g"})");
  run_ok(executor, R"({"type":"graph_add_node","space":"s","graph":"g","node_id":"a"})");
  run_ok(executor, R"({"type":"graph_add_node","space":"s","graph":"g","node_id":"b"})");
  // Both end nodes exist by now, so the graph ends with two nodes and one edge.
  run_ok(executor, R"({"type":"graph_add_edge","space":"s","graph":"g","src":"a","edge_type":"knows","dst":"b"})");

  const nlohmann::json described = data_of(executor, R"({"type":"describe","space":"s"})");
  EXPECT_EQ(described["branch"], "default");
  // The branch names are listed in alphabetical order, not with the default branch first.
  EXPECT_EQ(described["branches"], nlohmann::json::parse(R"(["b","default"])"));
  // The parsed object keeps its keys sorted, so the dumped text does not depend on the order in
  // which the reply wrote them. Arrays keep the reply's order.
  EXPECT_EQ(described["primitives"].dump(),
            R"({"event_count":1,"graphs":[{"edge_count":1,"name":"g","node_count":2}],"json_count":1,"kv_count":2,)"
            R"("vector_collections":[{"count":1,"dimension":2,"metric":"euclidean","name":"v"}]})");
  EXPECT_EQ(described["capabilities"].dump(),
            R"({"arrow":true,"event":true,"graph_core":true,"inference":true,"json":true,"kv":true,"vector":true,)"
            R"("vector_index":true})");
  // The target appears at the top level and within the config, and the two must agree.
  EXPECT_EQ(described["target"], described["config"]["target"]);
  // The other branch and an unused space hold nothing.
  const nlohmann::json empty = data_of(executor, R"(["describe","b","s"])");
  EXPECT_EQ(empty["primitives"].dump(),
            R"({"event_count":0,"graphs":[],"json_count":0,"kv_count":0,"vector_collections":[]})");
  // A null branch means the default one. The space "unused" was never created, yet it gives the
  // same zeros as an empty space and no error, whereas an unknown branch below is refused.
  EXPECT_EQ(data_of(executor, R"(["describe",null,"unused"])")["primitives"], empty["primitives"]);
  EXPECT_ERROR_CODE(run(executor, R"({"type":"describe","branch":"nope"})"), "not_found.engine.branch");
}

// Even ping, which reads no stored data, fails once the database is closed.
TEST(AdminHandlers, DatabaseQuestionsFailOnAClosedDatabase) {
  Executor executor = open();
  ASSERT_OK(executor.close());
  for (const char* text : {R"({"type":"ping"})", R"({"type":"info"})", R"({"type":"health"})",
                           R"({"type":"config_get"})", R"({"type":"describe"})"}) {
    EXPECT_ERROR_CODE(run(executor, text), "failed_precondition.engine.runtime_closed");
  }
}

// The whole reply when no host is installed: socket path, owner pid and client list are left out,
// not sent as null or empty.
constexpr const char* kNotHosting =
    R"({"type":"ipc_status","data":{"is_owner":true,"hosting":false,"client_count":0}})";

TEST(IpcHostingHandlers, StatusListsClientsAndStopTakesTheHostOutOnce) {
  Executor executor = open();
  EXPECT_EQ(run_ok(executor, R"({"type":"ipc_status"})"), kNotHosting);

  auto registry = std::make_shared<ipc::IpcClientRegistry>();
  // Each entry gets a connection id of its own, so the two count as separate clients.
  registry->upsert(ipc::next_connection_id(), ipc::IpcClientEntry{"tool", "0.3", 41, 2, ipc::SessionAccess::Read});
  // Name, version and pid are unset here, and the expected reply leaves them out for this client
  // while access and protocol stay.
  registry->upsert(ipc::next_connection_id(), ipc::IpcClientEntry{{}, {}, {}, 2, ipc::SessionAccess::ReadWrite});
  // The flag is shared between the test and the host state, so the test can still read it after
  // the stop has taken the host out.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Not valid UTF-8 in the path: shown as U+FFFD.
  executor.set_ipc_host(ipc::IpcHostState{"/tmp/d\xff/morvex.sock", registry, stop, 4242});
  EXPECT_EQ(run_ok(executor, R"({"type":"ipc_status"})"),
            "{\"type\":\"ipc_status\",\"data\":{\"is_owner\":true,\"hosting\":true,"
            "\"socket_path\":\"/tmp/d\xEF\xBF\xBD/morvex.sock\",\"owner_pid\":4242,\"client_count\":2,\"clients\":["
            R"({"name":"tool","version":"0.3","pid":41,"access":"read","protocol":2},)"
            R"({"access":"read_write","protocol":2}]}})");

  // The counter is read just before the stops, so the check below measures these two commands
  // alone.
  const uint64_t writes = executor.write_counter()->load();
  EXPECT_EQ(run_ok(executor, R"({"type":"ipc_stop"})"), R"({"type":"ipc_stop","data":{"stopped":true}})");
  EXPECT_TRUE(stop->load());
  // The first stop removed the host, so a repeat finds nothing to stop. It still succeeds and says
  // so with false.
  EXPECT_EQ(run_ok(executor, R"({"type":"ipc_stop"})"), R"({"type":"ipc_stop","data":{"stopped":false}})");
  // Both stops count as writes, the one that changed nothing included.
  EXPECT_EQ(executor.write_counter()->load(), writes + 2);
  EXPECT_EQ(run_ok(executor, R"({"type":"ipc_status"})"), kNotHosting);

  ASSERT_OK(executor.close());
  // Unlike the database questions, the hosting commands still answer after closing, with the same
  // replies as when no host is installed.
  EXPECT_EQ(run_ok(executor, R"({"type":"ipc_status"})"), kNotHosting);
  EXPECT_EQ(run_ok(executor, R"({"type":"ipc_stop"})"), R"({"type":"ipc_stop","data":{"stopped":false}})");
}

}  // namespace
}  // namespace morvex::executor::executor
