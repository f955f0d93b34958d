// A dataset clone against a loopback hub the test starts: two branches of
// every model read back equal to the source, the origin recorded, the exact
// progress; the default branch; resumed downloads; integrity refusals before
// anything exists at the destination; the engine requirement; a time-out of
// 0; and a hub URL's password kept out of the origin, errors and log lines.
#include "hub/clone/dataset_clone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base64.h"
#include "engine/api/database.h"
#include "fixtures/captured_log.h"
#include "fixtures/hub_bundle.h"
#include "fixtures/loopback_http_server.h"
#include "fixtures/scoped_env.h"
#include "fixtures/scoped_temp_dir.h"
#include "hub/client_transport.h"

namespace morvex::hub::clone {
namespace dataset_clone_test {

namespace fs = std::filesystem;
using morvex::testing::HubBundle;
using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordedRequest;
using morvex::testing::ScriptedResponse;

class DatasetCloneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { source_ = morvex::testing::seeded_hub_source().release(); }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

  static HubBundle bundle(morvex::testing::HubBundleOptions options = {}) {
    return morvex::testing::build_hub_bundle(*source_, std::move(options));
  }

  struct Run {
    Result<CloneOutcome, CloneError> outcome;
    std::vector<CloneProgress> reports;
  };

  // One clone of `dataset` (branch `branch` when given) from `url` into dest_.
  Run clone(const std::string& url, std::optional<std::string> branch = std::nullopt, std::string dataset = "trips") {
    auto transport = ClientTransport::create(*core::Url::parse(url));
    EXPECT_TRUE(transport.has_value());
    CloneRequest request{*protocol::DatasetName::parse(dataset), dest_, std::nullopt};
    if (branch) request.branch = *protocol::name::BranchName::parse(*branch);
    std::vector<CloneProgress> reports;
    auto outcome = clone_dataset(**transport, request, [&](CloneProgress p) { reports.push_back(std::move(p)); });
    return {std::move(outcome), std::move(reports)};
  }

  static size_t object_requests(const LoopbackHttpServer& server) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.target.starts_with("/v1/objects/");
    return n;
  }

  static engine::api::Database* source_;
  morvex::testing::ScopedTempDir dir_;
  fs::path dest_ = dir_ / "clone";
};
engine::api::Database* DatasetCloneTest::source_ = nullptr;

// The exact course of a clone of `n` objects.
std::vector<CloneProgress> full_course(const HubBundle& b, const std::string& branch) {
  std::vector<CloneProgress> want = {
      Resolved{*protocol::name::BranchName::parse(branch), b.manifest_hash},
      ManifestFetched{b.manifest.object_count, b.manifest.total_size_bytes}};
  for (size_t i = 0; i < b.objects.size(); ++i) {
    want.push_back(ObjectFetched{i + 1, b.objects.size(), b.objects[i].body.size()});
  }
  // Built in place: g++ 12 read the move out of a temporary variant as a read
  // of its other alternatives' uninitialised bytes.
  want.emplace_back(std::in_place_type<Importing>);
  want.emplace_back(std::in_place_type<Done>);
  return want;
}

TEST_F(DatasetCloneTest, ClonesEveryBranchAndRecordsTheOrigin) {
  const auto b = bundle();
  LoopbackHttpServer server([&](const RecordedRequest& r) { return b.answer(r); });
  const auto before = std::chrono::system_clock::now();
  auto run = clone(server.base_url() + "/", "main");
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error().to_string();
  EXPECT_EQ(run.outcome->branch.text(), "main");
  EXPECT_EQ(run.outcome->manifest_hash, b.manifest_hash);
  EXPECT_EQ(run.outcome->object_count, b.objects.size());
  EXPECT_EQ(run.outcome->total_bytes, b.total_bytes());
  EXPECT_EQ(run.reports, full_course(b, "main"));

  auto db = engine::api::Database::open_local(dest_.string(), {}).value();
  ASSERT_FALSE(db->created());
  for (const char* name : {"main", "dev"}) {
    SCOPED_TRACE(name);
    const auto branch = engine::branch::BranchName::create(name).value();
    const auto want = engine::artifact::export_branch(*source_, branch).value();
    const auto got = engine::artifact::export_branch(*db, branch).value();
    EXPECT_EQ(got.spaces, want.spaces);
    EXPECT_EQ(got.sections, want.sections);
    EXPECT_EQ(got.max_row_timestamp, want.max_row_timestamp);
  }
  // A few reads straight through the services.
  const auto main = engine::branch::BranchName::create("main").value();
  const auto places = engine::data::kv::ProductSpace::create("places").value();
  const auto people = engine::data::kv::ProductSpace::create("people").value();
  const auto value =
      db->kv(main, places).value().get_versioned(engine::data::kv::KvKey::from_text("city-3").value()).value();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(std::string(value->value.begin(), value->value.end()), "rewritten 1");
  EXPECT_EQ(db->events(main, places).value().len().value(), 9u);
  const auto node = db->graph(main, people)
                        .value()
                        .nodes().get_node(engine::data::graph::GraphName::create("social").value(),
                                  engine::data::graph::GraphNodeId::create("cy").value())
                        .value();
  EXPECT_TRUE(node.has_value());

  const auto origin = db->remote_origin().value();
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->record_version, 1u);
  EXPECT_EQ(origin->remote_url, server.base_url());  // no trailing `/`
  EXPECT_EQ(origin->dataset, "trips");
  EXPECT_EQ(origin->branch, "main");
  EXPECT_EQ(origin->manifest_hash, b.manifest_hash.text());
  const auto micros = [](auto t) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
  };
  EXPECT_GE(origin->fetched_at_micros, micros(before));
  EXPECT_LE(origin->fetched_at_micros, micros(after));
  ASSERT_EQ(origin->base_frontier.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(origin->base_frontier[i].branch, b.manifest.branches[i].name.text());
    EXPECT_EQ(origin->base_frontier[i].base, b.manifest.branches[i].head_commit);
    EXPECT_FALSE(origin->base_frontier[i].local_version.has_value());
  }
}

// The clone as the Python module opens it: `Handle.open_durable` reads the
// data and `remote_get` reports the origin. Needs the module: the one built
// beside the tests, or the one `MORVEX_PYTHON_MODULE_DIR` names (the
// sanitizer build has none of its own and borrows the normal build's; the
// module runs in a child interpreter, so the two need not match).
TEST_F(DatasetCloneTest, TheCloneOpensFromPython) {
  const char* module_env = std::getenv("MORVEX_PYTHON_MODULE_DIR");
  const char* binary_dir = std::getenv("MORVEX_TEST_BINARY_DIR");
  const fs::path module_dir = module_env != nullptr && *module_env != '\0'
                                  ? fs::path(module_env)
                                  : fs::path(binary_dir != nullptr ? binary_dir : "build") / "python";
  bool module_built = false;
  std::error_code listing;
  for (fs::directory_iterator it(module_dir, fs::directory_options::skip_permission_denied, listing), end;
       !listing && it != end; it.increment(listing)) {
    module_built |= it->path().filename().string().starts_with("_morvexdb");
  }
  if (!module_built) GTEST_SKIP() << "_morvexdb is not built in " << module_dir;
  const auto b = bundle();
  LoopbackHttpServer server([&](const RecordedRequest& r) { return b.answer(r); });
  auto run = clone(server.base_url());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error().to_string();

  const std::string script = R"(
import base64, json, sys
import _morvexdb
h = _morvexdb.Handle.open_durable(sys.argv[1])
try:
    ask = lambda **c: json.loads(h.execute(json.dumps(c)))
    print(json.dumps({"origin": ask(type="remote_get"),
                      "kv": ask(type="kv_get", branch="main", space="places", key=base64.b64encode(b"city-3").decode()),
                      "dev": ask(type="kv_get", branch="dev", space="places", key=base64.b64encode(b"city-3").decode())}))
finally:
    h.close()
)";
  const fs::path script_path = dir_ / "read_clone.py";
  std::ofstream(script_path) << script;
  const std::string command = "PYTHONPATH=" + module_dir.string() + " /usr/bin/python3 " + script_path.string() + " " +
                              dest_.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << output;
  const auto read = nlohmann::json::parse(output, nullptr, false);
  ASSERT_FALSE(read.is_discarded()) << output;
  const auto& origin = read["origin"]["data"]["origin"];
  EXPECT_EQ(origin["remote_url"], server.base_url()) << output;
  EXPECT_EQ(origin["dataset"], "trips");
  EXPECT_EQ(origin["branch"], "main");
  EXPECT_EQ(origin["manifest_hash"], b.manifest_hash.text());
  EXPECT_EQ(origin["base_frontier"].size(), 2u);
  const auto b64 = [](std::string_view text) {
    std::string out;
    core::base64_encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out);
    return out;
  };
  EXPECT_NE(read["kv"].dump().find(b64("rewritten 1")), std::string::npos) << output;
  EXPECT_NE(read["dev"].dump().find(b64("rewritten 2")), std::string::npos) << output;
}

TEST_F(DatasetCloneTest, WithoutABranchTheCardsDefaultIsCloned) {
  auto options = morvex::testing::HubBundleOptions{};
  options.default_branch = "dev";
  const auto b = bundle(options);
  LoopbackHttpServer server([&](const RecordedRequest& r) { return b.answer(r); });
  auto run = clone(server.base_url());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error().to_string();
  EXPECT_EQ(run.outcome->branch.text(), "dev");
  EXPECT_EQ(run.reports, full_course(b, "dev"));
  EXPECT_EQ(server.requests().front().target, "/v1/datasets/trips");
  auto db = engine::api::Database::open_local(dest_.string(), {}).value();
  EXPECT_EQ(db->remote_origin().value()->branch, "dev");
}

TEST_F(DatasetCloneTest, EveryObjectCutHalfwayIsResumed) {
  const auto b = bundle();
  LoopbackHttpServer server([&](const RecordedRequest& r) {
    auto response = b.answer(r);
    if (r.target.starts_with("/v1/objects/") && !r.header("Range") && response.body.size() > 1) {
      response.cut_after = response.body.size() / 2;
    }
    return response;
  });
  morvex::testing::CapturedLog log;
  auto run = clone(server.base_url());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error().to_string();
  EXPECT_EQ(run.reports, full_course(b, "main"));
  size_t ranged = 0;
  for (const auto& r : server.requests()) ranged += r.header("Range").has_value();
  EXPECT_EQ(ranged, b.objects.size());
  EXPECT_EQ(log.all().size(), b.objects.size());  // one resume warning each
}

TEST_F(DatasetCloneTest, IntegrityRefusalsLeaveNothingAtTheDestination) {
  const auto b = bundle();
  // Each case serves one thing wrong; `objects` is how many object requests
  // the clone may make before it fails.
  struct Case {
    std::string name;
    std::function<void(const RecordedRequest&, ScriptedResponse&)> spoil;
    std::string want_prefix;
    std::optional<size_t> object_requests;
  };
  const auto& flipped = b.objects[1];
  const std::vector<Case> cases = {
      {"manifest bytes changed",
       [&](const RecordedRequest& r, ScriptedResponse& s) {
         if (r.target.starts_with("/v1/manifests/")) s.body += " ";
       },
       "hub transport failed: integrity mismatch on `" + b.manifest_hash.text() + "`: server bytes hash to `", 0},
      {"one byte flipped",
       [&](const RecordedRequest& r, ScriptedResponse& s) {
         if (r.target == "/v1/objects/" + flipped.hash.text()) s.body[0] = static_cast<char>(s.body[0] ^ 0x20);
       },
       "reconstitution failed: object body does not match its declared hash " + flipped.hash.text(), b.objects.size()},
      // A body longer than the manifest declares is refused as it arrives,
      // before any later object is asked for; a shorter one by the import.
      {"one byte more",
       [&](const RecordedRequest& r, ScriptedResponse& s) {
         if (r.target == "/v1/objects/" + flipped.hash.text()) s.body += "!";
       },
       "hub transport failed: download sink write failed: object body is longer than its declared " +
           std::to_string(flipped.body.size()) + " bytes",
       2},
      {"one byte less",
       [&](const RecordedRequest& r, ScriptedResponse& s) {
         if (r.target == "/v1/objects/" + flipped.hash.text()) s.body.pop_back();
       },
       "reconstitution failed: object body does not match its declared hash " + flipped.hash.text(), b.objects.size()},
      {"a path climbing out",
       [&](const RecordedRequest& r, ScriptedResponse& s) {
         if (!r.target.starts_with("/v1/manifests/")) return;
         const auto at = s.body.find("sections/0/0/0");
         s.body.replace(at, 14, "a/../b");
       },
       "hub transport failed: ", 0},
      {"the third object not found",
       [&](const RecordedRequest& r, ScriptedResponse& s) {
         if (r.target == "/v1/objects/" + b.objects[2].hash.text()) {
           s.status = 404;
           s.body = "{}";
         }
       },
       "hub transport failed: ", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The spoilt manifest is served under the hash the ref names, so the
    // clone's own check must catch it.
    LoopbackHttpServer server([&](const RecordedRequest& r) {
      auto response = b.answer(r);
      c.spoil(r, response);
      return response;
    });
    auto run = clone(server.base_url());
    ASSERT_FALSE(run.outcome.has_value());
    EXPECT_TRUE(run.outcome.error().to_string().starts_with(c.want_prefix)) << run.outcome.error().to_string();
    EXPECT_FALSE(fs::exists(dest_));
    if (c.object_requests) {
      EXPECT_EQ(object_requests(server), *c.object_requests);
    }
    EXPECT_TRUE(std::holds_alternative<Resolved>(run.reports.front()));
    EXPECT_FALSE(std::holds_alternative<Done>(run.reports.back()));
  }
}

TEST_F(DatasetCloneTest, TheThirdObjectFailingStopsAfterTwoReports) {
  const auto b = bundle();
  LoopbackHttpServer server([&](const RecordedRequest& r) {
    if (r.target == "/v1/objects/" + b.objects[2].hash.text()) {
      ScriptedResponse gone;
      gone.status = 404;
      return gone;
    }
    return b.answer(r);
  });
  auto run = clone(server.base_url());
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_EQ(run.outcome.error().kind(), CloneError::Kind::transport);
  auto want = full_course(b, "main");
  want.resize(4);  // Resolved, ManifestFetched, objects 1 and 2
  EXPECT_EQ(run.reports, want);
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(DatasetCloneTest, AnUnmetEngineRequirementDownloadsNothing) {
  for (const auto& [required, want] : std::vector<std::pair<std::string, std::string>>{
           {"^2.0", "bundle requires engine ^2.0; this engine is 1.2.5"},
           {"^1.3", "bundle requires engine ^1.3; this engine is 1.2.5"},
           {"latest", "hub transport failed: manifest carries a malformed engine requirement: "}}) {
    SCOPED_TRACE(required);
    auto options = morvex::testing::HubBundleOptions{};
    options.required_engine_version = required;
    const auto b = bundle(options);
    LoopbackHttpServer server([&](const RecordedRequest& r) { return b.answer(r); });
    auto run = clone(server.base_url());
    ASSERT_FALSE(run.outcome.has_value());
    EXPECT_TRUE(run.outcome.error().to_string().starts_with(want)) << run.outcome.error().to_string();
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Resolved>(run.reports[0]));
    EXPECT_EQ(object_requests(server), 0u);
  }
}

TEST_F(DatasetCloneTest, ZeroTimeoutFailsAtOnce) {
  const auto b = bundle();
  LoopbackHttpServer server([&](const RecordedRequest& r) {
    auto late = b.answer(r);
    late.delay_before_head = std::chrono::milliseconds(2000);
    return late;
  });
  morvex::testing::ScopedEnv env(kHubTimeoutVariable, "0");
  const auto start = std::chrono::steady_clock::now();
  auto run = clone(server.base_url());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_EQ(run.outcome.error().to_string(), "hub transport failed: request timed out after 0ns");
  EXPECT_TRUE(run.reports.empty());
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(DatasetCloneTest, AHubPasswordIsNeverStoredShownOrLogged) {
  const auto b = bundle();
  const auto flaky_object = b.objects[0].hash.text();
  std::atomic<bool> fail_objects = true;
  LoopbackHttpServer server([&](const RecordedRequest& r) {
    if (fail_objects && r.target == "/v1/objects/" + flaky_object) {
      ScriptedResponse busy;
      busy.status = 503;
      busy.body = R"({"type":"about:blank","title":"busy","status":503,"error_code":"MORVEX-API-TEST-BUSY"})";
      busy.header("Content-Type", "application/problem+json");
      return busy;
    }
    return b.answer(r);
  });
  const std::string url = "http://user:secret@127.0.0.1:" + server.base_url().substr(server.base_url().rfind(':') + 1) + "/";
  morvex::testing::CapturedLog log;
  // First every attempt at one object fails (warnings and a final error),
  // then a clone that succeeds.
  auto failed = clone(url);
  ASSERT_FALSE(failed.outcome.has_value());
  EXPECT_EQ(failed.outcome.error().to_string().find("secret"), std::string::npos)
      << failed.outcome.error().to_string();
  fail_objects = false;
  auto run = clone(url);
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error().to_string();
  auto db = engine::api::Database::open_local(dest_.string(), {}).value();
  EXPECT_EQ(db->remote_origin().value()->remote_url, server.base_url());
  const auto events = log.all();
  size_t warnings = 0;
  for (const auto& event : events) warnings += event.message == "stream error; will Range-resume after backoff";
  EXPECT_EQ(warnings, 4u);  // attempts 1 to 4 of 5
  for (const auto& event : events) {
    EXPECT_EQ(event.message.find("secret"), std::string::npos) << event.message;
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find("secret"), std::string::npos) << field.name;
  }
  // Nor does any request line.
  for (const auto& r : server.requests()) EXPECT_EQ(r.target.find("secret"), std::string::npos);
}

}  // namespace dataset_clone_test
}  // namespace morvex::hub::clone
