// The hub commands against a loopback hub the test starts: each browse
// command's exact result text and the request it sends, the local checks
// that send nothing, the mapping of the hub's failures onto each command's
// codes, a refused connection, the hub URL's password kept out of every text,
// and the clone with its progress sink.
#include "executor/hub/hub_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/database.h"
#include "executor/executor.h"
#include "executor/executor_test_support.h"
#include "fixtures/hub_bundle.h"
#include "fixtures/loopback_http_server.h"
#include "fixtures/scoped_env.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::executor {
namespace hub_handler_test {

namespace fs = std::filesystem;
using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordedRequest;
using morvex::testing::ScriptedResponse;

const std::string kHash = "blake3:" + std::string(64, 'e');

ScriptedResponse answer(uint16_t status, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  if (status >= 400) response.header("Content-Type", "application/problem+json");
  return response;
}

std::string problem(uint16_t status, std::optional<std::string> detail) {
  std::string body = R"({"type":"about:blank","title":"Refused here","status":)" + std::to_string(status) +
                     R"(,"error_code":"MORVEX-API-TEST-REFUSED")";
  if (detail) body += R"(,"detail":")" + *detail + "\"";
  return body + "}";
}

// The command text with `"hub_url":<url>` as its first member.
std::string with_hub(const std::string& text, const std::string& url) {
  return "{\"hub_url\":\"" + url + "\"," + text.substr(1);
}

class HubHandlerTest : public ::testing::Test {
 protected:
  // Paths the hub answers; any other request gets a 404 problem.
  void serve(std::string target, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    answers_[std::move(target)] = std::move(response);
  }

  ScriptedResponse respond(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto found = answers_.find(request.target);
    if (found != answers_.end()) return found->second;
    return answer(404, problem(404, std::nullopt));
  }

  ExecutorResult<Output> run(const std::string& text) { return testing::run(executor_, with_hub(text, hub())); }
  std::string hub() const { return server_.base_url(); }

  std::mutex mutex_;
  std::map<std::string, ScriptedResponse> answers_;
  LoopbackHttpServer server_{[this](const RecordedRequest& r) { return respond(r); }};
  Executor executor_ = testing::open();
};

TEST_F(HubHandlerTest, BrowseCommandsAnswerTheHubsRecordsAsExactTexts) {
  struct Case {
    std::string command;
    std::string target;
    std::string body;
    std::string result;
  };
  const std::vector<Case> cases = {
      {R"({"type":"hub_info"})", "/v1/info",
       R"({"protocol_version":"1","server_implementation":"hubd","server_version":"2","hash_algorithm":"blake3",)"
       R"("max_object_size_bytes":1,"max_manifest_size_bytes":2,"max_dataset_size_bytes":3,)"
       R"("supported_object_content_types":["b","a"],"telemetry_endpoint_enabled":true,"region":"eu"})",
       R"({"type":"hub_info","data":{"protocol_version":"1","server_implementation":"hubd","server_version":"2",)"
       R"("hash_algorithm":"blake3","max_object_size_bytes":1,"max_manifest_size_bytes":2,)"
       R"("max_dataset_size_bytes":3,"supported_object_content_types":["b","a"],)"
       R"("telemetry_endpoint_enabled":true}})"},
      {R"({"type":"hub_list_datasets"})", "/v1/datasets",
       R"({"total":7,"offset":0,"limit":1,"items":[{"name":"trips","description":"d","size_bytes":1,)"
       R"("downloads":2,"primitives":["kv","graph"],"tasks":[],"tags":[],"license":"mit","default_branch":"main",)"
       R"("last_updated":"2024-05-01T10:00:00.000+00:00","badge":"official","extra":1}]})",
       R"({"type":"hub_datasets","data":{"total":7,"offset":0,"limit":1,"items":[{"name":"trips","description":"d",)"
       R"("size_bytes":1,"downloads":2,"primitives":["kv","graph"],"tasks":[],"tags":[],"license":"mit",)"
       R"("default_branch":"main","last_updated":"2024-05-01T10:00:00Z","badge":"official"}]}})"},
      {R"({"type":"hub_get_dataset","name":"trips"})", "/v1/datasets/trips",
       R"({"name":"trips","description":"d","size_bytes":10,"downloads":0,"primitives":["kv"],"tasks":[],"tags":[],)"
       R"("license":"mit","default_branch":"main","last_updated":"2024-05-01T10:00:00Z","owner":"ana",)"
       R"("summary_excerpt":"s","created":"2024-04-01T08:00:00.000+00:00","manifest_hash":")" + kHash +
       R"(","engine_version_required":">=0.3","format_version":"1","capability_registry_version":4,)"
       R"("clone_command":"morvex clone trips","readme":"# trips","unknown_top":{"deep":[1]},)"
       R"("schema":{"json":{"fields":{"b":"int","a":"text"}}}})",
       R"({"type":"hub_dataset","data":{"name":"trips","description":"d","size_bytes":10,"downloads":0,)"
       R"("primitives":["kv"],"tasks":[],"tags":[],"license":"mit","default_branch":"main",)"
       R"("last_updated":"2024-05-01T10:00:00Z","owner":"ana","summary_excerpt":"s","created":"2024-04-01T08:00:00Z",)"
       R"("manifest_hash":")" + kHash + R"(","engine_version_required":">=0.3","format_version":"1",)"
       R"("capability_registry_version":4,"clone_command":"morvex clone trips","readme":"# trips",)"
       R"("schema":{"json":{"fields":{"a":"text","b":"int"}}}}})"},
      {R"({"type":"hub_list_refs","dataset":"trips"})", "/v1/datasets/trips/refs",
       R"({"dataset":"trips","default_branch":"main","refs":[{"branch":"team/main","manifest_hash":")" + kHash +
       R"(","last_updated":"2024-05-01T10:00:00+02:00"}]})",
       R"({"type":"hub_refs","data":{"dataset":"trips","default_branch":"main","refs":[{"branch":"team/main",)"
       R"("manifest_hash":")" + kHash + R"(","last_updated":"2024-05-01T10:00:00+02:00"}]}})"},
      {R"({"type":"hub_list_yanked","since":"2026-09-02T00:00:00Z"})", "/v1/yanked?since=2026-09-02T00%3A00%3A00Z",
       R"({"generated_at":"2024-06-01T00:00:00+02:00","total":0,"items":[]})",
       R"({"type":"hub_yanked","data":{"generated_at":"2024-06-01T00:00:00+02:00","total":0,"items":[]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    serve(c.target, answer(200, c.body));
    const size_t before = server_.request_count();
    auto result = run(c.command);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(result->to_text(), c.result);
    // The one request, to its endpoint.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().target, c.target);
  }
}

TEST_F(HubHandlerTest, ListingFiltersReachTheHubAsTheExactQuery) {
  const std::string page = R"({"total":0,"offset":0,"limit":20,"items":[]})";
  struct Case {
    std::string command;
    std::string target;
  };
  const std::vector<Case> cases = {
      {R"({"type":"hub_list_datasets","tasks":[],"tags":[],"primitives":[]})", "/v1/datasets"},
      {R"({"type":"hub_list_datasets","offset":4294967295,"limit":200,"sort":{"size":null},"size_max_bytes":10,)"
       R"("size_min_bytes":10,"license":"cc by","primitives":["kv","graph"],"tags":["a&b"],"tasks":["qa","ner"]})",
       "/v1/datasets?task=qa&task=ner&tag=a%26b&primitive=kv&primitive=graph&license=cc+by&size_min_bytes=10&"
       "size_max_bytes=10&sort=size&limit=200&offset=4294967295"},
      {R"({"type":"hub_list_datasets","limit":1,"sort":"recent"})", "/v1/datasets?sort=recent&limit=1"},
      {R"({"type":"hub_list_datasets","size_max_bytes":0})", "/v1/datasets?size_max_bytes=0"},
      {R"({"type":"hub_list_yanked"})", "/v1/yanked"},
      {R"({"type":"hub_list_yanked","since":"2026-09-02T01:02:03.5+02:00"})",
       "/v1/yanked?since=2026-09-02T01%3A02%3A03.5%2B02%3A00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const bool yanked = c.target.starts_with("/v1/yanked");
    serve(c.target, answer(200, yanked ? R"({"generated_at":"2024-06-01T00:00:00Z","total":0,"items":[]})" : page));
    auto result = run(c.command);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(server_.requests().back().target, c.target);
  }
}

struct Refusal {
  std::string command;
  std::string code;
  std::string message;
};

void expect_refusal(const ExecutorResult<Output>& result, const Refusal& want) {
  ASSERT_FALSE(result.has_value()) << want.command << " answered " << result->to_text();
  EXPECT_EQ(result.error().code(), want.code) << want.command;
  EXPECT_EQ(result.error().message(), want.message) << want.command;
  EXPECT_TRUE(result.error().status().details.empty()) << want.command;
  EXPECT_TRUE(result.error().status().hints.empty()) << want.command;
  EXPECT_EQ(result.error().status().retryable(), want.code == "unavailable.executor.hub_transport") << want.command;
}

// Judged before the hub URL is resolved: the same refusal with a reachable
// hub and with a hub URL that does not resolve, and no request either way.
TEST_F(HubHandlerTest, LocalChecksFailBeforeTheHubIsResolvedOrAsked) {
  const std::string limit = "hub dataset list limit must be in the range 1..=200";
  const std::string sizes = "hub dataset size_min_bytes must be less than or equal to size_max_bytes";
  const std::vector<Refusal> cases = {
      {R"({"type":"hub_list_datasets","limit":0})", "invalid_argument.executor.hub_filter", limit},
      {R"({"type":"hub_list_datasets","limit":201})", "invalid_argument.executor.hub_filter", limit},
      {R"({"type":"hub_list_datasets","size_min_bytes":10,"size_max_bytes":9})", "invalid_argument.executor.hub_filter",
       sizes},
      // The limit is judged first.
      {R"({"type":"hub_list_datasets","size_min_bytes":10,"size_max_bytes":9,"limit":201})",
       "invalid_argument.executor.hub_filter", limit},
      {R"({"type":"hub_get_dataset","name":"-abc"})", "invalid_argument.executor.hub_dataset",
       "dataset name is invalid: dataset name must not start with `-`"},
      {R"({"type":"hub_list_refs","dataset":""})", "invalid_argument.executor.hub_dataset",
       "dataset name is invalid: dataset name is empty"},
      {R"({"type":"hub_list_yanked","since":"2026-09-02"})", "invalid_argument.executor.hub_since",
       "since timestamp must be RFC 3339: "},
  };
  for (const Refusal& c : cases) {
    for (const std::string& url : {hub(), std::string("")}) {
      auto result = testing::run(executor_, with_hub(c.command, url));
      ASSERT_FALSE(result.has_value()) << c.command;
      if (c.code == "invalid_argument.executor.hub_since") {
        EXPECT_EQ(result.error().code(), c.code);
        EXPECT_TRUE(std::string(result.error().message()).starts_with(c.message)) << result.error().message();
        EXPECT_GT(result.error().message().size(), c.message.size());
      } else {
        expect_refusal(result, c);
      }
    }
  }
  EXPECT_EQ(server_.request_count(), 0u);
  // The bounds themselves pass.
  serve("/v1/datasets?size_min_bytes=10&size_max_bytes=10&limit=1",
        answer(200, R"({"total":0,"offset":0,"limit":1,"items":[]})"));
  EXPECT_TRUE(run(R"({"type":"hub_list_datasets","limit":1,"size_min_bytes":10,"size_max_bytes":10})").has_value());
}

TEST_F(HubHandlerTest, HubFailuresBecomeEachCommandsCodes) {
  const std::string with_detail = "hub returned MORVEX-API-TEST-REFUSED: the detail";
  const std::string with_title = "hub returned MORVEX-API-TEST-REFUSED: Refused here";
  struct Case {
    std::string command;
    std::string target;
    uint16_t status;
    std::optional<std::string> detail;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"type":"hub_get_dataset","name":"trips"})", "/v1/datasets/trips", 404, "the detail",
       "not_found.executor.hub_dataset", with_detail},
      {R"({"type":"hub_list_refs","dataset":"trips"})", "/v1/datasets/trips/refs", 404, std::nullopt,
       "not_found.executor.hub_dataset", with_title},
      {R"({"type":"hub_info"})", "/v1/info", 404, std::nullopt, "not_found.executor.hub_resource", with_title},
      {R"({"type":"hub_list_datasets"})", "/v1/datasets", 404, "the detail", "not_found.executor.hub_resource",
       with_detail},
      {R"({"type":"hub_list_yanked"})", "/v1/yanked", 404, std::nullopt, "not_found.executor.hub_resource",
       with_title},
      {R"({"type":"hub_list_datasets"})", "/v1/datasets", 400, "the detail", "invalid_argument.executor.hub_filter",
       with_detail},
      {R"({"type":"hub_info"})", "/v1/info", 400, std::nullopt, "invalid_argument.executor.hub_filter", with_title},
      {R"({"type":"hub_get_dataset","name":"trips"})", "/v1/datasets/trips", 400, std::nullopt,
       "invalid_argument.executor.hub_filter", with_title},
      {R"({"type":"hub_list_refs","dataset":"trips"})", "/v1/datasets/trips/refs", 400, "the detail",
       "invalid_argument.executor.hub_filter", with_detail},
      {R"({"type":"hub_list_yanked"})", "/v1/yanked", 400, "the detail", "invalid_argument.executor.hub_since",
       with_detail},
      // Every other refusal is the transport's, with the client's text.
      {R"({"type":"hub_info"})", "/v1/info", 500, "boom", "unavailable.executor.hub_transport",
       "server error 500 Internal Server Error: boom"},
      {R"({"type":"hub_get_dataset","name":"trips"})", "/v1/datasets/trips", 405, std::nullopt,
       "unavailable.executor.hub_transport", "405 Method Not Allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + std::to_string(c.status));
    serve(c.target, answer(c.status, problem(c.status, c.detail)));
    expect_refusal(run(c.command), Refusal{c.command, c.code, c.message});
  }
  // A body the client cannot read is the transport's too.
  serve("/v1/info", answer(200, R"({"protocol_version":1})"));
  auto unreadable = run(R"({"type":"hub_info"})");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code(), "unavailable.executor.hub_transport");
  EXPECT_TRUE(unreadable.error().status().retryable());
}

TEST_F(HubHandlerTest, HubUrlsThatDoNotResolveOrCannotBeSpokenTo) {
  std::string closed;
  {
    LoopbackHttpServer gone;
    closed = gone.base_url();
  }
  // A refused connection: retryable, with the client's text.
  auto refused = testing::run(executor_, with_hub(R"({"type":"hub_info"})", closed));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "unavailable.executor.hub_transport");
  EXPECT_TRUE(refused.error().status().retryable());
  EXPECT_FALSE(refused.error().message().empty());

  expect_refusal(testing::run(executor_, with_hub(R"({"type":"hub_info"})", "")),
                 {"", "invalid_argument.executor.hub_url", "--hub: not a valid URL: relative URL without a base"});
  // Resolved, but no hub client speaks its scheme.
  expect_refusal(testing::run(executor_, with_hub(R"({"type":"hub_info"})", "ftp://127.0.0.1/")),
                 {"", "unavailable.executor.hub_transport",
                  "hub transport failed: invalid URL: base URL scheme must be http or https; got `ftp`"});
  // Without a hub_url of its own the command takes MORVEX_HUB_URL.
  morvex::testing::ScopedEnv env("MORVEX_HUB_URL", "   ");
  expect_refusal(testing::run(executor_, R"({"type":"hub_info"})"),
                 {"", "invalid_argument.executor.hub_url", "MORVEX_HUB_URL: value is whitespace-only"});
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HubHandlerTest, APasswordInTheHubUrlIsInNoResultOrError) {
  const std::string secret_hub = "http://ana:s3cr3t@127.0.0.1:" + std::to_string(server_.port()) + "/";
  serve("/v1/datasets/trips", answer(404, problem(404, std::nullopt)));
  serve("/v1/info", answer(500, problem(500, std::nullopt)));
  std::string closed;
  {
    LoopbackHttpServer gone;
    closed = "http://ana:s3cr3t@127.0.0.1:" + std::to_string(gone.port()) + "/";
  }
  for (const auto& [url, text] : std::vector<std::pair<std::string, std::string>>{
           {secret_hub, R"({"type":"hub_get_dataset","name":"trips"})"},
           {secret_hub, R"({"type":"hub_info"})"},
           {secret_hub, R"({"type":"hub_list_refs","dataset":"nothing"})"},
           {closed, R"({"type":"hub_info"})"},
           {closed, R"({"type":"hub_clone","dataset":"trips","dest":"x"})"},
           {"http://ana:s3cr3t@[::1", R"({"type":"hub_info"})"}}) {
    auto result = testing::run(executor_, with_hub(text, url));
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().to_string().find("s3cr3t"), std::string::npos) << result.error().to_string();
  }
}

// The clone against a hub serving a bundle of both branches.
class HubCloneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { source_ = morvex::testing::seeded_hub_source().release(); }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

  void publish(morvex::testing::HubBundleOptions options = {}) {
    std::lock_guard lock(mutex_);
    bundle_ = morvex::testing::build_hub_bundle(*source_, std::move(options));
  }
  ScriptedResponse respond(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    return bundle_->answer(request);
  }

  // Every event's text, as a host would write it.
  struct Recorder : HubCloneProgressSink {
    void on_progress(const Output& event) override { texts.push_back(event.to_text()); }
    std::vector<std::string> texts;
  };

  std::string progress(const std::string& rest) const {
    return R"({"type":"hub_clone_progress","data":{"stage":)" + rest + "}}";
  }

  static engine::api::Database* source_;
  std::mutex mutex_;
  std::optional<morvex::testing::HubBundle> bundle_;
  LoopbackHttpServer server_{[this](const RecordedRequest& r) { return respond(r); }};
  morvex::testing::ScopedTempDir dir_;
  Executor executor_ = testing::open();
};
engine::api::Database* HubCloneTest::source_ = nullptr;

TEST_F(HubCloneTest, TheSinkReceivesEveryStepInOrderAndTheResultNamesTheClone) {
  publish();
  const auto& b = *bundle_;
  Recorder sink;
  const std::string dest = (dir_ / "clone").string();
  auto result = executor_.execute_hub_clone_with_progress("trips", "dev", dest, server_.base_url(), &sink);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  const std::string hash = b.manifest_hash.text();
  std::vector<std::string> want = {
      progress(R"("resolved","dataset":"trips","branch":"dev","manifest_hash":")" + hash + "\""),
      progress(R"("manifest_fetched","dataset":"trips","object_count":)" + std::to_string(b.objects.size()) +
               R"(,"total_bytes":)" + std::to_string(b.total_bytes()))};
  for (size_t i = 0; i < b.objects.size(); ++i) {
    want.push_back(progress(R"("object_fetched","dataset":"trips","object_count":)" +
                            std::to_string(b.objects.size()) + R"(,"index":)" + std::to_string(i + 1) +
                            R"(,"bytes":)" + std::to_string(b.objects[i].body.size())));
  }
  want.push_back(progress(R"("importing","dataset":"trips")"));
  want.push_back(progress(R"("done","dataset":"trips")"));
  EXPECT_EQ(sink.texts, want);
  EXPECT_EQ(result->to_text(), R"({"type":"hub_clone_result","data":{"dataset":"trips","branch":"dev","dest":")" +
                                   dest + R"(","manifest_hash":")" + hash + R"(","object_count":)" +
                                   std::to_string(b.objects.size()) + R"(,"total_bytes":)" +
                                   std::to_string(b.total_bytes()) + "}}");
  // The new database holds the hub's branches and its origin.
  auto cloned = Executor::open_durable_local_with_options(dest, {});
  ASSERT_TRUE(cloned.has_value()) << cloned.error().to_string();
  const std::string origin = testing::run_ok(*cloned, R"({"type":"remote_get"})");
  EXPECT_NE(origin.find(R"("dataset":"trips")"), std::string::npos) << origin;
  EXPECT_NE(origin.find(R"("branch":"dev")"), std::string::npos) << origin;
  EXPECT_NE(testing::run_ok(*cloned, R"({"type":"branch_list"})").find(R"("dev")"), std::string::npos);
  EXPECT_TRUE(cloned->close().has_value());
}

TEST_F(HubCloneTest, TheCommandAnswersOnlyItsResultWithTheDefaultBranch) {
  morvex::testing::HubBundleOptions options;
  options.default_branch = "dev";
  publish(options);
  const std::string dest = (dir_ / "clone").string();
  auto result = testing::run(executor_, R"({"type":"hub_clone","dataset":"trips","dest":")" + dest +
                                            R"(","hub_url":")" + server_.base_url() + "\"}");
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(result->kind(), output::OutputKind::hub_clone_result);
  EXPECT_NE(result->to_text().find(R"("branch":"dev","dest":")" + dest + "\""), std::string::npos)
      << result->to_text();
  EXPECT_TRUE(fs::exists(dest));
  // A null sink is the command's course.
  auto again = executor_.execute_hub_clone_with_progress("trips", std::nullopt, (dir_ / "second").string(),
                                                         server_.base_url(), nullptr);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
}

TEST_F(HubCloneTest, RefusalsOfTheCloneAndTheStepsDeliveredBeforeThem) {
  morvex::testing::HubBundleOptions options;
  options.required_engine_version = "^2.0";
  publish(options);
  const std::string dest = (dir_ / "clone").string();
  Recorder sink;
  auto unmet = executor_.execute_hub_clone_with_progress("trips", std::nullopt, dest, server_.base_url(), &sink);
  expect_refusal(unmet, {"", "failed_precondition.executor.hub_clone",
                         "bundle requires engine ^2.0; this engine is 1.2.5"});
  // Only the resolved step: the requirement is checked before the manifest
  // is reported fetched.
  EXPECT_EQ(sink.texts, std::vector<std::string>{progress(R"("resolved","dataset":"trips","branch":"main",)"
                                                          R"("manifest_hash":")" +
                                                          bundle_->manifest_hash.text() + "\"")});
  EXPECT_FALSE(fs::exists(dest));

  // The hub is resolved before the names are judged.
  const std::vector<Refusal> cases = {
      {R"({"type":"hub_clone","dataset":"-abc","dest":"x","hub_url":""})", "invalid_argument.executor.hub_url",
       "--hub: not a valid URL: relative URL without a base"},
      {R"({"type":"hub_clone","dataset":"-abc","dest":"x","hub_url":")" + server_.base_url() + "\"}",
       "invalid_argument.executor.hub_dataset", "dataset name is invalid: dataset name must not start with `-`"},
      {R"({"type":"hub_clone","dataset":"trips","branch":"/x","dest":"x","hub_url":")" + server_.base_url() +
           "\"}",
       "invalid_argument.executor.hub_branch", "branch name is invalid: branch name must not start with `/`"},
      {R"({"type":"hub_clone","dataset":"gone","dest":"x","hub_url":")" + server_.base_url() + "\"}",
       "unavailable.executor.hub_transport",
       "hub transport failed: protocol violation: error body didn't parse as ProblemDetails: missing field "
       "`error_code`; status=404 Not Found; body={\"type\":\"about:blank\",\"title\":\"Not Found\",\"status\":404}"},
  };
  const size_t before = server_.request_count();
  for (size_t i = 0; i < 3; ++i) expect_refusal(testing::run(executor_, cases[i].command), cases[i]);
  EXPECT_EQ(server_.request_count(), before);
  expect_refusal(testing::run(executor_, cases[3].command), cases[3]);
}

}  // namespace hub_handler_test
}  // namespace morvex::executor::executor
