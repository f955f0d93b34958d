// Replaying work items into an in-memory database and reading them back
// through the services: every kind, the commit timestamp of every commit an
// item makes (ontology steps included), replay's own refusals, the lenient
// JSON bodies (collection config, edge body, ontology) and the one-commit
// bound of a KV batch.
#include "engine/artifact/artifact_replay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_writer.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::artifact {
namespace artifact_replay_test {

using Bytes = std::vector<uint8_t>;
using diagnostics::EngineResult;
namespace graph = data::graph;
namespace vector = data::vector;

Bytes b(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The code shared by replay's own refusals. Errors raised by the services behind it keep their own
// codes, and the tests below tell the two apart.
constexpr std::string_view kPayloadCode = "corruption.engine.artifact_payload";
// A prefix: the JSON parser's own text follows it, so tests match with starts_with and do not pin
// the parser's wording.
constexpr std::string_view kDecodeFailed = "artifact payload section is malformed: payload JSON decode failed: ";

// Gives each test its own in-memory database with space `s` created, a source of rising timestamps
// and a way to count commits. Counting works by bracketing an item between two probe commits and
// comparing their versions.
class ArtifactReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::DatabaseOpenSettings settings;
    // 64 MiB, since 64 shifted left by 20 is 67108864 bytes.
    settings.memory_budget_bytes = uint64_t{64} << 20;
    ASSERT_OK_AND_ASSIGN(db_, api::Database::open_cache(settings));
    ASSERT_OK_AND_ASSIGN(auto spaces, db_->spaces(branch_));
    ASSERT_OK(spaces.create(space_));
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // An hour ahead: storage refuses an explicit timestamp below the last commit's.
    next_ = static_cast<uint64_t>(now.count()) + 3'600'000'000;
  }

  // A fresh timestamp above every commit so far (an ordinary commit takes one
  // past the last timestamp; a few of them may come between two calls).
  uint64_t later() { return next_ += 100; }

  // Wraps the payload struct in a work item and hands back the result unchecked, so the same
  // helper serves items that should succeed and items that should be refused.
  template <class Kind>
  EngineResult<void> replay(Kind kind, uint64_t timestamp) {
    return replay_item(*db_, branch_, WorkItem{WorkItemKind{std::move(kind)}, timestamp, 0, 0});
  }
  // For tests that do not compare the exact commit time. The timestamp is drawn even if the item
  // is then refused; the gap this leaves is harmless because timestamps need only rise.
  template <class Kind>
  EngineResult<void> replay(Kind kind) {
    return replay(std::move(kind), later());
  }

  // The version of a fresh commit outside the items, to count their commits.
  uint64_t probe() {
    // Writes to a space of its own, so that counts and lookups in `s` do not see the probe key.
    auto kv = db_->kv(branch_, test::space("probe"));
    EXPECT_TRUE(kv.has_value());
    auto put = kv->put(test::key("probe"), {1});
    EXPECT_TRUE(put.has_value()) << put.error().debug_string();
    // The 0 merely lets the caller go on after a failed put; the expectation above has already
    // failed the test by then.
    return put.has_value() ? put->commit.version.get() : 0;
  }
  // Replays and returns the number of commits the item made.
  template <class Kind>
  uint64_t commits_of(Kind kind, uint64_t timestamp, std::optional<std::string_view> error = std::nullopt) {
    // This probe is a commit too and takes a time one past the last, so the item's timestamp must
    // leave room for it. After an item at t + 10, the closing probe lands on t + 11 and the next
    // opening one on t + 12, still below t + 20.
    const uint64_t before = probe();
    auto replayed = replay(std::move(kind), timestamp);
    if (error) {
      EXPECT_FALSE(replayed.has_value());
      if (!replayed) {
        EXPECT_EQ(replayed.error().message(), *error);
      }
    } else {
      EXPECT_TRUE(replayed.has_value()) << replayed.error().debug_string();
    }
    // The closing probe adds one commit itself, hence the extra 1. With 10 before and an item
    // making five commits, 11 to 15 belong to the item, the probe returns 16, and 16 - 10 - 1
    // gives 5.
    return probe() - before - 1;
  }

  // These accessors ask the database for the service at each call, so reads after a replay do not
  // go through a handle obtained before it.
  data::kv::KvService kv() { return db_->kv(branch_, space_).value(); }
  data::json::JsonService json() { return db_->json(branch_, space_).value(); }
  data::event::EventService events() { return db_->events(branch_, space_).value(); }
  vector::VectorService vectors() { return db_->vector(branch_, space_).value(); }
  graph::GraphService graphs() { return db_->graph(branch_, space_).value(); }

  // No ontology and an ontology with unusable text are different inputs: nullopt reaches replay as
  // an absent field, while a string is passed on as bytes to be parsed.
  WorkItemKind::Graph graph_item(std::string name, std::optional<std::string_view> ontology) {
    return WorkItemKind::Graph{space_, std::move(name),
                               ontology ? std::optional<Bytes>(b(*ontology)) : std::nullopt};
  }
  WorkItemKind::GraphNode node_item(std::string graph, std::string id, std::string_view body = "{}") {
    return WorkItemKind::GraphNode{space_, std::move(graph), std::move(id), b(body)};
  }
  // The edge type is fixed to `knows`, so two calls with the same graph, source and target address
  // the same edge.
  WorkItemKind::GraphEdge edge_item(std::string graph, std::string source, std::string target,
                                    std::string_view body) {
    return WorkItemKind::GraphEdge{space_, std::move(graph), std::move(source), "knows", std::move(target), b(body)};
  }
  // The timestamp here is the event's own time, a field apart from the work item's commit
  // timestamp. Callers pass the same value for both.
  WorkItemKind::Event event_item(std::string type, uint64_t sequence, uint64_t timestamp) {
    return WorkItemKind::Event{space_, std::move(type), b(R"({"n":1})"), sequence, timestamp};
  }

  // The ontology as its JSON view, commit point left out; "none" without one.
  std::string ontology_text(const std::string& name) {
    auto read = graphs().ontologies().ontology(graph::GraphName::create(name).value());
    EXPECT_TRUE(read.has_value());
    // Covers a failed read as well as a graph without an ontology; the expectation above has
    // already reported the failed read.
    if (!read || !*read) return "none";
    graph::GraphOntology ontology = **read;
    // Versions and times differ between runs, so they are zeroed on a copy. Both keys stay in the
    // text, which is why expected strings end in "version":0,"timestamp":0.
    ontology.version = ontology.timestamp = 0;
    return core::json::to_compact_text(graph::graph_ontology_to_json(ontology));
  }

  std::unique_ptr<api::Database> db_;
  branch::BranchName branch_ = test::name("default");
  data::kv::ProductSpace space_ = test::space("s");
  // The last timestamp handed out, in microseconds since the system clock's epoch; SetUp gives it
  // its real start.
  uint64_t next_ = 0;
};

// The item order matters: the collection must exist before its vectors, the graph before its
// nodes, and both nodes before the edge that joins them.
TEST_F(ArtifactReplayTest, EveryKindReadsBackWithTheItemsCommitTimestamp) {
  // Ten apart: the probes between the items commit at one past the last timestamp.
  const uint64_t t = later();
  // Two entries but one commit, confirmed below by both keys carrying the same version.
  EXPECT_EQ(commits_of(WorkItemKind::KvBatch{space_, {{b("a"), b("1")}, {b("b"), b("2")}}}, t + 10), 1u);
  EXPECT_EQ(commits_of(WorkItemKind::JsonDocument{space_, "doc", b(R"({"x":[1,2]})")}, t + 20), 1u);
  EXPECT_EQ(commits_of(event_item("click", 0, t + 30), t + 30), 1u);
  EXPECT_EQ(commits_of(WorkItemKind::VectorCollection{space_, "c", b(R"({"dimension":2,"metric":"euclidean"})")},
                       t + 40),
            1u);
  EXPECT_EQ(commits_of(WorkItemKind::Vector{space_, "c", "v", {1.0f, 2.0f}, b(R"({"m":1})")}, t + 50), 1u);
  EXPECT_EQ(commits_of(WorkItemKind::Vector{space_, "c", "w", {3.0f, 4.0f}, std::nullopt}, t + 60), 1u);
  // Graph `g0` does not exist yet, so the node is refused with no commit. That leaves t + 70 free
  // for the graph item on the next line.
  EXPECT_EQ(commits_of(node_item("g0", "a", R"({"properties":{"p":1}})"), t + 70,
                       "graph does not exist"),
            0u);
  EXPECT_EQ(commits_of(graph_item("g0", std::nullopt), t + 70), 1u);
  EXPECT_EQ(commits_of(node_item("g0", "a", R"({"properties":{"p":1}})"), t + 80), 1u);
  EXPECT_EQ(commits_of(node_item("g0", "b"), t + 90), 1u);
  EXPECT_EQ(commits_of(edge_item("g0", "a", "b", R"({"weight":2.5,"properties":{"q":true}})"), t + 100), 1u);

  ASSERT_OK_AND_ASSIGN(auto a, kv().get_versioned(test::key("a")));
  ASSERT_OK_AND_ASSIGN(auto kb, kv().get_versioned(test::key("b")));
  EXPECT_EQ(a->value, b("1"));
  EXPECT_EQ(kb->value, b("2"));
  EXPECT_EQ(a->timestamp.get(), t + 10);
  EXPECT_EQ(kb->version, a->version);

  ASSERT_OK_AND_ASSIGN(auto doc, json().reads().get_versioned(test::id("doc"), test::path("$")));
  EXPECT_EQ(core::json::to_compact_text(doc->value.tree()), R"({"x":[1,2]})");
  EXPECT_EQ(doc->timestamp.get(), t + 20);

  ASSERT_OK_AND_ASSIGN(auto event, events().get(0));
  EXPECT_EQ(event->event.event_type.as_str(), "click");
  EXPECT_EQ(event->event.timestamp, t + 30);
  EXPECT_EQ(event->timestamp.get(), t + 30);

  ASSERT_OK_AND_ASSIGN(auto info,
                       vectors().collections().collection_info(vector::VectorCollectionName::create("c").value()));
  EXPECT_EQ(info->dimension, 2u);
  EXPECT_EQ(info->metric, vector::VectorDistanceMetric::Euclidean);
  EXPECT_EQ(info->timestamp.get(), t + 40);
  ASSERT_OK_AND_ASSIGN(auto v, vectors().reads().get_versioned(vector::VectorCollectionName::create("c").value(),
                                                               vector::VectorKey::create("v").value()));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->entry.embedding, (std::vector<float>{1.0f, 2.0f}));
  ASSERT_TRUE(v->entry.metadata.has_value());
  EXPECT_EQ(core::json::to_compact_text(v->entry.metadata->value()), R"({"m":1})");
  // The first write of a key has revision 1.
  EXPECT_EQ(v->entry.vector_revision, 1u);
  EXPECT_EQ(v->timestamp.get(), t + 50);
  ASSERT_OK_AND_ASSIGN(auto w, vectors().reads().get_versioned(vector::VectorCollectionName::create("c").value(),
                                                               vector::VectorKey::create("w").value()));
  ASSERT_TRUE(w.has_value());
  EXPECT_FALSE(w->entry.metadata.has_value());

  const auto g0 = graph::GraphName::create("g0").value();
  ASSERT_OK_AND_ASSIGN(auto graph_info, graphs().catalog().graph_info(g0));
  ASSERT_TRUE(graph_info.has_value());
  // The creation point stays at the graph item's time although two node commits and an edge commit
  // followed it.
  EXPECT_EQ(graph_info->created.timestamp, t + 70);
  EXPECT_EQ(graph_info->node_count, 2u);
  EXPECT_EQ(graph_info->edge_count, 1u);
  ASSERT_OK_AND_ASSIGN(auto node, graphs().nodes().get_node(g0, graph::GraphNodeId::create("a").value()));
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(core::json::to_compact_text(node->data.properties->value()), R"({"p":1})");
  EXPECT_EQ(node->timestamp, t + 80);
  ASSERT_OK_AND_ASSIGN(auto edge, graphs().edges().get_edge(g0, graph::GraphNodeId::create("a").value(),
                                                    graph::GraphEdgeType::create("knows").value(),
                                                    graph::GraphNodeId::create("b").value()));
  ASSERT_TRUE(edge.has_value());
  // The body is split on replay: weight becomes a field of its own, and just the inner object of
  // "properties" is kept as properties.
  EXPECT_EQ(edge->data.weight(), 2.5);
  EXPECT_EQ(core::json::to_compact_text(edge->data.properties()->value()), R"({"q":true})");
  EXPECT_EQ(edge->timestamp, t + 100);
}

TEST_F(ArtifactReplayTest, EveryOntologyStepCommitsAtTheGraphItemsTimestamp) {
  const uint64_t t = later();
  // The body names another graph and lists status and link types ahead of the object types.
  // Neither matters: the name comes from the work item, and the freeze still finds the types its
  // link refers to.
  const std::string_view ontology =
      R"({"graph":"ignored","status":"Frozen",)"
      R"("link_types":[{"name":"knows","source":"Person","target":"Place","cardinality":"many-to-one"}],)"
      R"("object_types":[{"name":"Person","properties":{"name":{"value_type":"string","required":true}}},)"
      R"({"name":"Place"}]})";
  EXPECT_EQ(commits_of(graph_item("g", ontology), t), 5u);  // graph, two object types, one link type, freeze
  const auto g = graph::GraphName::create("g").value();
  ASSERT_OK_AND_ASSIGN(auto latest, graphs().ontologies().ontology(g));
  ASSERT_TRUE(latest.has_value());
  // The five commits are consecutive and the last one, the freeze, is the version the ontology
  // reports. If that is 7, the graph was created at 3 and the loop visits 3 to 7. The closing
  // probe is a later version but does not touch the ontology.
  const uint64_t created = latest->version - 4;
  for (uint64_t version = created; version <= latest->version; ++version) {
    SCOPED_TRACE(version);
    ASSERT_OK_AND_ASSIGN(auto info, graphs().catalog().graph_info_at(g, core::CommitVersion(version)));
    ASSERT_TRUE(info.has_value());
    // Seen from any of the five versions, the creation point is the same; later steps do not move
    // it.
    EXPECT_EQ(info->created, (graph::GraphCommitPoint{created, t}));
    // At the creating commit the graph has no ontology yet, so there is nothing to read at that
    // version.
    if (version == created) continue;
    ASSERT_OK_AND_ASSIGN(auto at, graphs().ontologies().ontology_at(g, core::CommitVersion(version)));
    ASSERT_TRUE(at.has_value());
    // Each step stamps the ontology with its own version, while the timestamp checked next is
    // shared by the whole item.
    EXPECT_EQ(at->version, version);
    EXPECT_EQ(at->timestamp, t);
  }
  // Shows what replay fills in and fixes: the item's name in place of "ignored", object types
  // ahead of link types, and empty properties for `Place` and `knows`, which gave none.
  EXPECT_EQ(ontology_text("g"),
            R"({"graph":"g","status":"Frozen","object_types":[{"name":"Person","properties":{"name":)"
            R"({"value_type":"string","required":true}}},{"name":"Place","properties":{}}],"link_types":[{"name":)"
            R"("knows","source":"Person","target":"Place","cardinality":"many-to-one","properties":{}}],)"
            R"("version":0,"timestamp":0})");
}

// These refusals arise while a body is being decoded, so they carry the corruption code, and for
// kinds that make a single commit they come before it.
TEST_F(ArtifactReplayTest, OwnRefusalsWriteNothing) {
  struct Case {
    const char* label;
    WorkItemKind kind;
    std::string message;
  };
  // Collection `c` is absent throughout, yet bad vector metadata is reported as a decode failure:
  // the body is parsed before the collection is missed. An unknown metric name is refused, whereas
  // a metric that is not a string falls back to the default in the config test. Edge properties of
  // null are refused too, although a null weight is accepted. The ontology case uses `g2` because
  // `g` already exists and would be refused for that.
  const std::vector<Case> cases = {
      {"document", {WorkItemKind::JsonDocument{space_, "doc", b("{oops")}}, std::string(kDecodeFailed)},
      {"event payload", {WorkItemKind::Event{space_, "t", b(""), 0, 1}}, std::string(kDecodeFailed)},
      {"collection config", {WorkItemKind::VectorCollection{space_, "c", b("[")}}, std::string(kDecodeFailed)},
      {"unknown metric",
       {WorkItemKind::VectorCollection{space_, "c", b(R"({"dimension":3,"metric":"manhattan"})")}},
       "artifact payload section is malformed: unknown vector metric `manhattan`"},
      {"vector metadata", {WorkItemKind::Vector{space_, "c", "v", {1.0f}, b("nul")}}, std::string(kDecodeFailed)},
      {"node body", {WorkItemKind::GraphNode{space_, "g", "n", b(R"({"properties":5})")}},
       std::string(kDecodeFailed)},
      {"edge body", {WorkItemKind::GraphEdge{space_, "g", "a", "knows", "b", b("}")}}, std::string(kDecodeFailed)},
      {"edge properties null",
       {WorkItemKind::GraphEdge{space_, "g", "a", "knows", "b", b(R"({"properties":null})")}},
       std::string(kDecodeFailed)},
      {"edge properties array",
       {WorkItemKind::GraphEdge{space_, "g", "a", "knows", "b", b(R"({"properties":[1]})")}},
       std::string(kDecodeFailed)},
      {"ontology", {WorkItemKind::Graph{space_, "g2", b("{")}}, std::string(kDecodeFailed)},
  };
  // The graph and both endpoints exist, so the node and edge cases can fail through their bodies
  // alone.
  ASSERT_OK(replay(graph_item("g", std::nullopt)));
  ASSERT_OK(replay(node_item("g", "a")));
  ASSERT_OK(replay(node_item("g", "b")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const uint64_t t = later();
    const uint64_t before = probe();
    auto refused = replay_item(*db_, branch_, WorkItem{c.kind, t, 0, 0});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), kPayloadCode);
    EXPECT_EQ(refused.error().error_class(), diagnostics::ErrorClass::Corruption);
    EXPECT_TRUE(refused.error().message().starts_with(c.message)) << refused.error().message();
    // The message must be longer than the prefix, which proves that the parser's detail was
    // appended.
    if (c.message == kDecodeFailed) {
      EXPECT_GT(refused.error().message().size(), c.message.size());
    }
    // The graph item alone commits before its ontology is read.
    EXPECT_EQ(probe() - before - 1, std::string_view(c.label) == "ontology" ? 1u : 0u);
  }
  // Counting commits shows that nothing was written during each case; these reads confirm that the
  // targets themselves are still absent.
  EXPECT_EQ(json().reads().exists(test::id("doc")).value(), false);
  EXPECT_EQ(events().len().value(), 0u);
  EXPECT_FALSE(
      vectors().collections().collection_info(vector::VectorCollectionName::create("c").value()).value().has_value());
}

// Replay appends to a log that numbers events itself, so the number carried by the artifact must
// equal the next one, and the event time must lie above the last event's.
TEST_F(ArtifactReplayTest, EventsMustContinueTheLogDenselyAndMoveForwardInTime) {
  const uint64_t t = later();
  ASSERT_OK(replay(event_item("click", 0, t), t));
  // Time t + 1 would be acceptable, so the sequence is the sole reason for refusal here and in the
  // next check. A repeat and a skip are both reported as a gap.
  test::expect_error(replay(event_item("click", 0, t + 1), t + 1), kPayloadCode,
                     "event sequence gap: expected 1, artifact carries 0");
  test::expect_error(replay(event_item("click", 5, t + 1), t + 1), kPayloadCode,
                     "event sequence gap: expected 1, artifact carries 5");
  // Equal event times are refused even across event types.
  test::expect_error(replay(event_item("view", 1, t), t), kPayloadCode,
                     "replayed event timestamp regresses below the log's monotonic floor");
  // Sequence 1 is still expected, so the refused attempts used up no number. It is accepted for
  // `view` after a `click` at 0: the types share one sequence.
  ASSERT_OK(replay(event_item("view", 1, t + 2), t + 2));
  EXPECT_EQ(events().len().value(), 2u);
}

// The config is read leniently and a missing or unusable dimension is left to the engine's own
// range rule. Those cases therefore fail as invalid_argument and not as payload corruption.
TEST_F(ArtifactReplayTest, CollectionConfigDefaultsAndRefusals) {
  struct Case {
    std::string config;
    std::optional<uint64_t> dimension;  // none: refused by the configuration's dimension rule
  };
  // A metric of the wrong type gives the default, Cosine, and an embedding model in the body is
  // not carried over. For the dimension, a negative number, 3.0 and a body that is not an object
  // count as no usable value.
  const std::vector<Case> cases = {
      {R"({"dimension":3})", 3},
      {R"({"dimension":3,"metric":7})", 3},
      {R"({"dimension":4,"embedding_model":"m"})", 4},
      {R"({"metric":"dot_product"})", std::nullopt},
      {R"({"dimension":-3})", std::nullopt},
      {R"({"dimension":3.0})", std::nullopt},
      {"[3]", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    // A new name per case keeps them from colliding. The checks after the loop reuse `c0`, the
    // first case, so that one must succeed with dimension 3.
    const std::string name = "c" + std::to_string(n++);
    auto replayed = replay(WorkItemKind::VectorCollection{space_, name, b(c.config)});
    // Read before the outcome is examined, because both branches need it: absent after a refusal,
    // filled in after a success.
    ASSERT_OK_AND_ASSIGN(auto info,
                         vectors().collections().collection_info(vector::VectorCollectionName::create(name).value()));
    if (!c.dimension) {
      test::expect_error(replayed, "invalid_argument.engine.vector_dimension",
                         "vector collection dimension is outside the supported range");
      EXPECT_FALSE(info.has_value());
      continue;
    }
    ASSERT_OK(replayed);
    EXPECT_EQ(info->dimension, *c.dimension);
    EXPECT_EQ(info->metric, vector::VectorDistanceMetric::Cosine);
    EXPECT_FALSE(info->embedding_model.has_value());
  }
  // From here on the errors come from the vector service and pass through replay with their own
  // codes.
  test::expect_error(replay(WorkItemKind::VectorCollection{space_, "c0", b(R"({"dimension":3})")}),
                     "already_exists.engine.vector_collection", "vector collection already exists");
  test::expect_error(replay(WorkItemKind::Vector{space_, "c0", "v", {1.0f, 2.0f}, std::nullopt}),
                     "invalid_argument.engine.vector_dimension", "vector dimension mismatch: expected 3, got 2");
  test::expect_error(replay(WorkItemKind::Vector{space_, "none", "v", {1.0f}, std::nullopt}),
                     "not_found.engine.vector_collection", "vector collection does not exist");
}

// Each case replays onto the same self-loop from `a` to `a`, so the cases also show that a later
// item replaces the stored edge.
TEST_F(ArtifactReplayTest, EdgeBodyWeightAndProperties) {
  ASSERT_OK(replay(graph_item("g", std::nullopt)));
  ASSERT_OK(replay(node_item("g", "a")));
  struct Case {
    std::string body;
    double weight;
    std::string properties;  // "none" when the edge has none
  };
  // The weight may be any JSON number, integer or negative included; a string, a null or a body
  // that is not an object gives 1.0. The last case follows one with properties and must read
  // "none", so old properties are replaced and not merged.
  const std::vector<Case> cases = {
      {"{}", 1.0, "none"},
      {R"({"weight":2})", 2.0, "none"},
      {R"({"weight":-3})", -3.0, "none"},
      {R"({"weight":0.5})", 0.5, "none"},
      {R"({"weight":"2"})", 1.0, "none"},
      {R"({"weight":null,"properties":{"k":[1]}})", 1.0, R"({"k":[1]})"},
      {"[7]", 1.0, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_OK(replay(edge_item("g", "a", "a", c.body)));
    ASSERT_OK_AND_ASSIGN(auto edge, graphs().edges().get_edge(graph::GraphName::create("g").value(),
                                                      graph::GraphNodeId::create("a").value(),
                                                      graph::GraphEdgeType::create("knows").value(),
                                                      graph::GraphNodeId::create("a").value()));
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->data.weight(), c.weight);
    EXPECT_EQ(edge->data.properties() ? core::json::to_compact_text(edge->data.properties()->value()) : "none",
              c.properties);
  }
  // The body is fine here; the graph service refuses the edge because node `missing` was not
  // created.
  test::expect_error(replay(edge_item("g", "a", "missing", "{}")), "invalid_argument.engine.graph_edge_endpoint",
                     "graph edge endpoints must exist before an edge can be written");
  // Seven replays of one edge and one refusal leave a count of 1.
  ASSERT_OK_AND_ASSIGN(auto info, graphs().catalog().graph_info(graph::GraphName::create("g").value()));
  EXPECT_EQ(info->edge_count, 1u);
}

// Ontology steps are separate commits with no rollback. A failing step ends the item with an
// error, but the graph and the types declared before it remain, and each case states how many
// commits and what ontology that leaves.
TEST_F(ArtifactReplayTest, OntologyCases) {
  struct Case {
    std::string ontology;
    uint64_t commits;
    std::optional<std::string> code;
    std::string message;
    std::string after;  // the ontology the graph is left with
  };
  // The stored form of a type given by name alone: the empty properties are filled in.
  const std::string person = R"({"name":"Person","properties":{}})";
  // The commit count includes the graph itself: in the `Ghost` case graph, `Person` and `knows`
  // make 3 before the freeze fails. Status matches by case, so "frozen" leaves a draft. A missing
  // name, or an entry that is not an object, is treated as an empty name and refused. Wrongly
  // typed property fields become null or false, but an empty hint string is refused; likewise a
  // null cardinality is accepted and an unknown word is not.
  const std::vector<Case> cases = {
      {R"({"status":"Draft"})", 1, std::nullopt, "", "none"},
      {R"({"status":"frozen","object_types":[{"name":"Person"}]})", 2, std::nullopt, "",
       R"({"status":"Draft","object_types":[)" + person + R"(],"link_types":[]})"},
      {R"({"status":"Frozen"})", 1, "failed_precondition.engine.graph_ontology_freeze",
       "ontology cannot freeze: ontology declares no object or link types", "none"},
      {R"({"status":"Frozen","object_types":[{"name":"Person"}],)"
       R"("link_types":[{"name":"knows","source":"Ghost","target":"Person"}]})",
       3, "failed_precondition.engine.graph_ontology_freeze",
       "ontology cannot freeze: link type `knows` source references undeclared object type `Ghost`",
       R"({"status":"Draft","object_types":[)" + person + R"(],"link_types":[{"name":"knows","source":"Ghost",)"
       R"("target":"Person","cardinality":null,"properties":{}}]})"},
      {R"({"object_types":[{"properties":{}}]})", 1, "invalid_argument.engine.graph_type_name",
       "graph type name must not be empty", "none"},
      {R"({"object_types":[7]})", 1, "invalid_argument.engine.graph_type_name", "graph type name must not be empty",
       "none"},
      {R"({"object_types":[{"name":"P","properties":{"a":{"required":"yes","value_type":5},"b":[1],)"
       R"("c":{"required":true}}},{"name":"Q","properties":[1]}]})",
       3, std::nullopt, "",
       R"({"status":"Draft","object_types":[{"name":"P","properties":{"a":{"value_type":null,"required":false},)"
       R"("b":{"value_type":null,"required":false},"c":{"value_type":null,"required":true}}},)"
       R"({"name":"Q","properties":{}}],"link_types":[]})"},
      {R"({"object_types":[{"name":"P","properties":{"a":{"value_type":""}}}]})", 1,
       "invalid_argument.engine.graph_type_hint", "graph property value-type hint must not be empty", "none"},
      {R"({"link_types":[{"name":"l","source":"A","target":"B","cardinality":null}]})", 2, std::nullopt, "",
       R"({"status":"Draft","object_types":[],"link_types":[{"name":"l","source":"A","target":"B",)"
       R"("cardinality":null,"properties":{}}]})"},
      {R"({"link_types":[{"name":"l","source":"A","target":"B","cardinality":"some"}]})", 1,
       "invalid_argument.engine.graph_type_hint",
       "graph link cardinality must be one of one-to-one, one-to-many, many-to-one, many-to-many", "none"},
      {R"({"link_types":[{"name":"l","target":"B"}]})", 1, "invalid_argument.engine.graph_type_name",
       "graph type name must not be empty", "none"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ontology);
    // Numbered names give each case a fresh graph, since replaying onto an existing one is
    // refused, as the check after the loop shows with `g0`.
    const std::string name = "g" + std::to_string(n++);
    const uint64_t before = probe();
    auto replayed = replay(graph_item(name, c.ontology));
    // Counted straight after the replay and before success or failure is looked at, because failed
    // items commit too.
    EXPECT_EQ(probe() - before - 1, c.commits);
    if (c.code) {
      test::expect_error(replayed, *c.code, c.message);
    } else {
      EXPECT_OK(replayed);
    }
    // The graph stays whatever the ontology did.
    ASSERT_OK_AND_ASSIGN(auto info, graphs().catalog().graph_info(graph::GraphName::create(name).value()));
    EXPECT_TRUE(info.has_value());
    std::string expected = c.after;
    // The expected text omits what the loop knows. This puts the name behind the opening brace and
    // the next line puts the zeroed commit point before the closing one: {"status":"Draft",...}
    // becomes {"graph":"g1","status":"Draft",...,"version":0,"timestamp":0}.
    if (expected != "none") expected.insert(1, R"("graph":")" + name + R"(",)");
    if (expected != "none") expected.insert(expected.size() - 1, R"(,"version":0,"timestamp":0)");
    EXPECT_EQ(ontology_text(name), expected);
  }
  test::expect_error(replay(graph_item("g0", std::nullopt)), "already_exists.engine.graph", "graph already exists");
}

TEST_F(ArtifactReplayTest, KvBatchIsOneCommitWithinTheStorageBoundAndRefusedWholeAbove) {
  // Keys are the prefix and a running number, so they are distinct within a batch and one prefix
  // count finds them all.
  auto batch = [&](size_t count, std::string prefix) {
    WorkItemKind::KvBatch out{space_, {}};
    for (size_t i = 0; i < count; ++i) out.entries.emplace_back(b(prefix + std::to_string(i)), b("v"));
    return out;
  };
  auto count = [&](std::string_view prefix) { return kv().count(b(prefix)).value(); };
  const uint64_t t = later();
  // Exactly at the bound: keys a0 to a4095, one row each, in a single commit.
  EXPECT_EQ(commits_of(batch(4'096, "a"), t), 1u);
  EXPECT_EQ(count("a"), 4'096u);
  EXPECT_EQ(kv().get_versioned(test::key("a4095")).value()->timestamp.get(), t);

  // One entry more is refused and not split over two commits, which would break the rule of one
  // timestamped commit per batch.
  test::expect_error(replay(batch(4'097, "b")), "invalid_argument.engine.persistence",
                     "persistence request was invalid: a commit of 4097 row mutations exceeds the bound of 4096");
  EXPECT_EQ(count("b"), 0u);

  // The faulty entry comes last, behind two good ones, so a batch applied entry by entry would
  // leave c0 and c1 behind.
  auto empty_key = batch(2, "c");
  empty_key.entries.emplace_back(Bytes{}, b("v"));
  test::expect_error(replay(std::move(empty_key)), "invalid_argument.engine.kv_key", "KV key must not be empty");
  // The repeated key carries a different value. It is refused instead of letting the last entry
  // win.
  auto duplicate = batch(2, "c");
  duplicate.entries.emplace_back(b("c0"), b("w"));
  test::expect_error(replay(std::move(duplicate)), "invalid_argument.engine.kv_batch_duplicate_key",
                     "KV batch contains duplicate keys");
  // Covers both refused batches, which share the prefix `c`.
  EXPECT_EQ(count("c"), 0u);
}

// An item's timestamp must apply to that item's commit and not linger when the item fails before
// committing.
TEST_F(ArtifactReplayTest, FailedItemLeavesNoTimestampArmedAndMissingBranchIsRefused) {
  // Drawn first and used last: t ends up 200 above it, so by the time the failing item carries it,
  // it lies below the last commit.
  const uint64_t stale = later();
  later();
  const uint64_t t = later();
  ASSERT_OK(replay(WorkItemKind::KvBatch{space_, {{b("a"), b("1")}}}, t));
  // The item fails before its commit; the next ordinary commit keeps its own time.
  EXPECT_FALSE(replay(WorkItemKind::JsonDocument{space_, "doc", b("{")}, stale).has_value());
  ASSERT_OK_AND_ASSIGN(auto put, kv().put(test::key("after"), {1}));
  // Had the stale time stayed in force, the put would have been refused or stamped 200 below t.
  EXPECT_GE(put.commit.timestamp.get(), t);

  // The entry itself is valid and the same as the one replayed above, so the unknown branch is
  // what gets it refused.
  test::expect_error(replay_item(*db_, test::name("elsewhere"),
                                 WorkItem{WorkItemKind{WorkItemKind::KvBatch{space_, {{b("a"), b("1")}}}}, later(), 0,
                                          0}),
                     "not_found.engine.branch", "branch `elsewhere` does not exist");
}

}  // namespace artifact_replay_test
}  // namespace morvex::engine::artifact
