// Branch export over in-memory databases: every section decoded record by
// record against what was written (commit timestamps from the write
// receipts), byte order of spaces, collections and graphs, header-only
// sections, and the page boundaries of KV scans, event ranges and graph nodes.
#include "engine/artifact/branch_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/artifact/artifact_record_iter.h"
#include "engine/data/graph/graph_bulk_insert.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::artifact {
namespace branch_export_test {
namespace {

using data::graph::GraphEdgeData;
using data::graph::GraphNodeData;
using data::graph::GraphService;
using nlohmann::json;
using test::name;
using test::space;
using Records = std::vector<ArtifactRecord>;

// The copy runs over the length of the view, so a zero byte inside it survives. A plain literal
// becomes a view that ends at its first zero byte, which is why the three-byte value "2\0x" is
// passed with an explicit length of 3.
std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Unwraps the result of Name::create without looking at the error, so it suits only text known to
// be valid, such as the fixed names in these tests.
template <class Name>
Name must(std::string text) {
  return Name::create(std::move(text)).value();
}

// The text has to be valid JSON: it is parsed first and only then turned into properties, and
// neither step's failure is handled here.
data::graph::GraphProperties properties(std::string_view text) {
  return data::graph::GraphProperties::create(json::parse(text)).value();
}

// Expected records are whole values, so one comparison covers key, value and timestamp together
// and a failure in any of them shows up.
ArtifactRecord kv_record(std::string_view key, std::string_view value, uint64_t timestamp) {
  return {ArtifactRecord::Kv{bytes(key), bytes(value), timestamp}};
}

ArtifactRecord node_record(std::string id, std::string_view body, uint64_t timestamp) {
  return {ArtifactRecord::GraphNode{std::move(id), bytes(body), timestamp}};
}

// The arguments run source, type, target, which is also the order in which upsert_edge takes them.
ArtifactRecord edge_record(std::string source, std::string type, std::string target, std::string_view body,
                           uint64_t timestamp) {
  return {ArtifactRecord::GraphEdge{std::move(source), std::move(type), std::move(target), bytes(body), timestamp}};
}

// What a test expects of one section besides its records.
struct SectionHead {
  std::string space;
  ArtifactSectionKind kind;
  // Holds the collection name for a vector section and the graph name for a graph section; kv,
  // json and event sections have nullopt.
  std::optional<std::string> qualifier;
  // Compares member by member, which lets whole lists of heads go through ASSERT_EQ. An absent
  // qualifier is not equal to an empty one.
  bool operator==(const SectionHead&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SectionHead. A vector section "c" prints as default/<kind name>/c, and an absent qualifier
// prints as "-".
void PrintTo(const SectionHead& head, std::ostream* os) {
  *os << head.space << "/" << name(head.kind) << "/" << head.qualifier.value_or("-");
}

// Keeps the artifact's own order and does not sort, so comparing the result with a literal list
// tests the order of sections as well as their presence.
std::vector<SectionHead> heads(const BranchArtifact& artifact) {
  std::vector<SectionHead> out;
  for (const auto& section : artifact.sections) {
    out.push_back({section.space.as_str(), section.kind, section.qualifier});
  }
  return out;
}

// Decodes a section and checks its count against the records it holds.
Records records(const ArtifactSection& section) {
  // The kind has to be passed along because the payload is decoded according to it.
  auto decoded = decode_section(section.payload, section.kind);
  // The streamed part is evaluated only when the check fails, so error() is never called on a
  // result that holds a value.
  EXPECT_TRUE(decoded.has_value()) << decoded.error().debug_string();
  // EXPECT_TRUE lets the function run on, so this return keeps the failed result from being
  // dereferenced below.
  if (!decoded) return {};
  // Headers count as records too: a graph with no nodes has a record_count of 1, not 0.
  EXPECT_EQ(section.record_count, decoded->size());
  return std::move(decoded).value();
}

// GoogleTest builds a new fixture for each test, so SetUp gives each one its own database and the
// exact lists of spaces and sections below hold no rows from another test.
class BranchExportTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = test::open_vector_test_database(); }

  // Each call exports the state at that moment, so a test that writes more has to call it again.
  // The branch can be chosen here, but the service helpers below write to "default" alone.
  BranchArtifact exported(std::string branch = "default") {
    auto artifact = export_branch(*db_, name(branch));
    EXPECT_TRUE(artifact.has_value()) << artifact.error().debug_string();
    EXPECT_EQ(artifact->name, name(branch));
    return std::move(artifact).value();
  }

  // The branch is fixed and only the space varies; writing through the service is all these tests
  // do to make a new space appear in the export.
  data::kv::KvService kv(std::string in = "default") { return db_->kv(name("default"), space(std::move(in))).value(); }
  data::vector::VectorService vectors(std::string in = "default") { return test::vector_service_of(*db_, in); }
  GraphService graphs(std::string in = "default") { return db_->graph(name("default"), space(std::move(in))).value(); }

  std::unique_ptr<api::Database> db_;
};

TEST_F(BranchExportTest, AllFiveModelsDecodeRecordByRecord) {
  auto kvs = kv();
  // Key b is written before a, so the expected order a, b can come only from the keys and not from
  // the order of the writes. The zero byte in the value shows that values are not cut off at it.
  ASSERT_OK_AND_ASSIGN(auto put_b, kvs.put(test::key("b"), bytes(std::string_view("2\0x", 3))));
  ASSERT_OK_AND_ASSIGN(auto put_a, kvs.put(test::key("a"), bytes("1")));
  // Written and then removed: c must leave no record at all, neither its old value nor a mark of
  // the removal.
  ASSERT_OK(kvs.put(test::key("c"), bytes("gone")));
  ASSERT_OK(kvs.remove(test::key("c")));

  auto docs = db_->json(name("default"), space("default")).value();
  // The members are given as b, a on purpose; the exported body lists them as a, b.
  ASSERT_OK(docs.writes().set_or_create(test::id("d1"), test::path("$"), json::parse(R"({"b":1.5,"a":[true,null]})")));
  // This second write to d1 adds one member by path. The export then holds a single record with
  // the whole merged document, stamped with this later commit and not with the first one.
  ASSERT_OK_AND_ASSIGN(auto doc_latest, docs.writes().set_or_create(test::id("d1"), test::path("$.c"), json("x")));

  // Replayed events carry their own timestamps, far from any commit's.
  auto events = db_->events(name("default"), space("default")).value();
  using data::event::EventPayload;
  using data::event::EventType;
  // The batch is numbered from 0 in the order given, so click becomes sequence 0 and view becomes
  // sequence 1.
  ASSERT_OK(events.replay_append(
      {{EventType::create("click").value(), EventPayload::create(json::parse(R"({"y":2,"x":[1]})")).value(), 1000},
       {EventType::create("view").value(), EventPayload::create(json::object()).value(), 2000}}));

  auto vec = vectors();
  const auto c = test::vector_collection("c");
  ASSERT_OK(
      vec.collections().create_collection(c, test::vector_config(2, data::vector::VectorDistanceMetric::Euclidean)));
  // Declaring the model changes the collection after its creation, and the exported collection
  // header carries the timestamp of this change. The receipt is therefore taken from here and not
  // from create_collection.
  ASSERT_OK_AND_ASSIGN(auto config_info,
                       vec.collections().declare_embedding_model(c, must<data::vector::EmbeddingModelId>("m1")));
  ASSERT_OK_AND_ASSIGN(
      auto k2, vec.writes().upsert(c, test::vector_key("k2"), test::vector_embedding({0.1f, -2.0f}), std::nullopt));
  // k1 is written after k2 yet comes first in the section, because vectors are ordered by key.
  ASSERT_OK_AND_ASSIGN(auto k1, vec.writes().upsert(c, test::vector_key("k1"), test::vector_embedding({1.5f, 3.0f}),
                                                    test::vector_metadata(R"({"z":1,"a":"x"})")));
  ASSERT_OK(vec.writes().upsert(c, test::vector_key("k3"), test::vector_embedding({1, 1}), std::nullopt));
  // As with the KV key c, a removed vector leaves no trace in the section.
  ASSERT_OK(vec.writes().remove(c, test::vector_key("k3")));

  auto graph = graphs();
  const auto g = must<data::graph::GraphName>("g");
  const auto person = must<data::graph::GraphTypeName>("Person");
  ASSERT_OK(graph.catalog().create_graph(g));
  data::graph::GraphPropertyMap person_properties;
  person_properties.emplace("name", data::graph::GraphPropertyDef::create(std::string("string"), true).value());
  // Person is defined before the link type, which names it as both source and target.
  ASSERT_OK(graph.ontologies().define_object_type(g, {person, person_properties}));
  ASSERT_OK(graph.ontologies().define_link_type(
      g, data::graph::GraphLinkTypeDef::create(must<data::graph::GraphTypeName>("knows"), person, person,
                                               std::string("many-to-many"), {})
             .value()));
  // Freezing follows both definitions and shows up in the expected header as the status "Frozen".
  ASSERT_OK(graph.ontologies().freeze_ontology(g));
  // The name is pasted into JSON text without escaping, so it must contain no quote or backslash.
  auto person_node = [&](std::string_view who) {
    return GraphNodeData{properties(std::string(R"({"name":")") + std::string(who) + "\"}"), std::nullopt, person};
  };
  // Node b goes in before a, again to tell key order from write order. The edge is written last,
  // when both of its ends exist.
  ASSERT_OK_AND_ASSIGN(auto node_b, graph.nodes().upsert_node(g, must<data::graph::GraphNodeId>("b"), person_node("Bo")));
  ASSERT_OK_AND_ASSIGN(auto node_a, graph.nodes().upsert_node(g, must<data::graph::GraphNodeId>("a"), person_node("Al")));
  auto since = GraphEdgeData::create(0.5, properties(R"({"since":2020})")).value();
  ASSERT_OK_AND_ASSIGN(auto edge, graph.edges().upsert_edge(g, must<data::graph::GraphNodeId>("a"),
                                                    must<data::graph::GraphEdgeType>("knows"),
                                                    must<data::graph::GraphNodeId>("b"), since));

  const BranchArtifact artifact = exported();
  ASSERT_EQ(artifact.spaces, std::vector{space("default")});
  // Within one space the kinds come in the order kv, json, event, vector, graph, which differs
  // from alphabetical order.
  const std::vector<SectionHead> expected_heads = {{"default", ArtifactSectionKind::kv, std::nullopt},
                                                   {"default", ArtifactSectionKind::json, std::nullopt},
                                                   {"default", ArtifactSectionKind::event, std::nullopt},
                                                   {"default", ArtifactSectionKind::vector, "c"},
                                                   {"default", ArtifactSectionKind::graph, "g"}};
  // Fatal on purpose: the checks below index sections 0 to 4 and would read past the end if one
  // were absent.
  ASSERT_EQ(heads(artifact), expected_heads);

  EXPECT_EQ(records(artifact.sections[0]),
            (Records{kv_record("a", "1", put_a.commit.timestamp.get()),
                     kv_record("b", std::string_view("2\0x", 3), put_b.commit.timestamp.get())}));
  // The body is compact JSON with its members in byte order, so the comparison can be made on
  // exact bytes.
  EXPECT_EQ(records(artifact.sections[1]),
            (Records{{ArtifactRecord::Json{"d1", bytes(R"({"a":[true,null],"b":1.5,"c":"x"})"),
                                           doc_latest.commit.timestamp.get()}}}));
  EXPECT_EQ(records(artifact.sections[2]),
            (Records{{ArtifactRecord::Event{0, "click", bytes(R"({"x":[1],"y":2})"), 1000}},
                     {ArtifactRecord::Event{1, "view", bytes("{}"), 2000}}}));
  // The collection header precedes its vectors. The floats are compared exactly, so 0.1f has to
  // come back unrounded, and k2, written without metadata, has to come back with none and not with
  // an empty object.
  EXPECT_EQ(records(artifact.sections[3]),
            (Records{{ArtifactRecord::VectorCollection{
                         bytes(R"({"dimension":2,"metric":"euclidean","embedding_model":"m1"})"),
                         config_info.timestamp.get()}},
                     {ArtifactRecord::Vector{"k1", {1.5f, 3.0f}, bytes(R"({"a":"x","z":1})"),
                                             k1.commit.timestamp.get()}},
                     {ArtifactRecord::Vector{"k2", {0.1f, -2.0f}, std::nullopt, k2.commit.timestamp.get()}}}));
  // One JSON text split over adjacent literals, which the compiler joins; no separators may be
  // added between the pieces.
  const std::string ontology =
      R"({"graph":"g","link_types":[{"cardinality":"many-to-many","name":"knows","properties":{},"source":"Person",)"
      R"("target":"Person"}],"object_types":[{"name":"Person","properties":{"name":{"required":true,)"
      R"("value_type":"string"}}}],"status":"Frozen"})";
  // An edge follows its source node directly, before the next node: a, then a to b, then b. The
  // graph header is the one record here without a timestamp.
  EXPECT_EQ(records(artifact.sections[4]),
            (Records{{ArtifactRecord::Graph{bytes(ontology)}},
                     node_record("a", R"({"properties":{"name":"Al"},"object_type":"Person"})",
                                 node_a.commit.timestamp.get()),
                     edge_record("a", "knows", "b", R"({"weight":0.5,"properties":{"since":2020}})",
                                 edge.commit.timestamp.get()),
                     node_record("b", R"({"properties":{"name":"Bo"},"object_type":"Person"})",
                                 node_b.commit.timestamp.get())}));
  // The replayed events' own timestamps lie above every commit's here.
  ASSERT_LT(edge.commit.timestamp.get(), 2000u);
  // The maximum is taken over the timestamps of the records, so the second event's 2000 wins
  // although the edge was the last thing written.
  EXPECT_EQ(artifact.max_row_timestamp, 2000u);
}

TEST_F(BranchExportTest, SpacesCollectionsAndGraphsComeInByteOrder) {
  // In bytes B is 0x42, b is 0x62 and d is 0x64, so B, b, default is the expected order. Writing b
  // first means that write order would give a different result.
  for (const char* in : {"b", "B", "default"}) ASSERT_OK(kv(in).put(test::key("k"), bytes("v")));
  auto vec = vectors();
  auto graph = graphs();
  for (const char* item : {"b", "B"}) {
    ASSERT_OK(vec.collections().create_collection(test::vector_collection(item), test::vector_config(1)));
    ASSERT_OK(graph.catalog().create_graph(must<data::graph::GraphName>(item)));
  }
  const BranchArtifact artifact = exported();
  EXPECT_EQ(artifact.spaces, (std::vector{space("B"), space("b"), space("default")}));
  // Sections are ordered by space, then kind, then name: in the default space both collections, B
  // and b, come before graph B.
  const std::vector<SectionHead> expected = {{"B", ArtifactSectionKind::kv, std::nullopt},
                                             {"b", ArtifactSectionKind::kv, std::nullopt},
                                             {"default", ArtifactSectionKind::kv, std::nullopt},
                                             {"default", ArtifactSectionKind::vector, "B"},
                                             {"default", ArtifactSectionKind::vector, "b"},
                                             {"default", ArtifactSectionKind::graph, "B"},
                                             {"default", ArtifactSectionKind::graph, "b"}};
  EXPECT_EQ(heads(artifact), expected);
}

TEST_F(BranchExportTest, EmptyBranchAndHeaderOnlySections) {
  BranchArtifact artifact = exported();
  // A branch with no content still lists its default space, so an empty section list does not mean
  // an empty space list.
  EXPECT_EQ(artifact.spaces, std::vector{space("default")});
  EXPECT_TRUE(artifact.sections.empty());
  EXPECT_EQ(artifact.max_row_timestamp, std::nullopt);

  // A bare graph is its one-byte header and carries no timestamp.
  ASSERT_OK(graphs().catalog().create_graph(must<data::graph::GraphName>("g")));
  artifact = exported();
  ASSERT_EQ(artifact.sections.size(), 1u);
  // A four-byte little-endian length of 1, followed by the single header byte.
  EXPECT_EQ(artifact.sections[0].payload, (std::vector<uint8_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(artifact.sections[0].record_count, 1u);
  // Without a timestamped record the maximum is absent, not zero.
  EXPECT_EQ(artifact.max_row_timestamp, std::nullopt);

  // An empty collection still yields its header, whose timestamp counts.
  ASSERT_OK_AND_ASSIGN(auto info,
                       vectors().collections().create_collection(test::vector_collection("c"), test::vector_config(3)));
  artifact = exported();
  // The collection now takes index 0 and moves the graph to index 1, although the graph was
  // created first.
  ASSERT_EQ(heads(artifact), (std::vector<SectionHead>{{"default", ArtifactSectionKind::vector, "c"},
                                                       {"default", ArtifactSectionKind::graph, "g"}}));
  // No embedding model was declared, so the member is left out of the header and not written as
  // null.
  EXPECT_EQ(records(artifact.sections[0]),
            (Records{{ArtifactRecord::VectorCollection{bytes(R"({"dimension":3,"metric":"cosine"})"),
                                                       info.timestamp.get()}}}));
  EXPECT_EQ(artifact.max_row_timestamp, info.timestamp.get());

  test::expect_error(export_branch(*db_, name("missing")), "not_found.engine.branch",
                     "branch `missing` does not exist");
}

// A full first page restarts at its last key plus 0x00, which is itself a key
// in the second case: each key comes out once either way.
TEST_F(BranchExportTest, KvPagesMeetAtTheContinuationKey) {
  struct Case {
    std::string space;
    std::vector<std::string> keys;
  };
  // The keys are sized around a page of 1024. The first case has exactly 1024 keys, 0000 to 1023,
  // so the scan after the full page finds nothing more. The second has 1023 numbers and then "a"
  // as its 1024th key, with "a\0" left over as the 1025th.
  std::vector<std::string> full, boundary;
  for (int i = 0; i < 1024; ++i) {
    char text[8];
    // Zero padding makes byte order match numeric order: without it "10" would sort before "9".
    // Four digits and the terminator fit the buffer of 8.
    std::snprintf(text, sizeof text, "%04d", i);
    full.emplace_back(text);
    if (i < 1023) boundary.emplace_back(text);
  }
  boundary.push_back("a");
  // The length of 2 is needed, or the string would end before its zero byte and repeat the key
  // "a". This key equals the restart key exactly, so a scan that skipped its starting key would
  // lose it.
  boundary.push_back(std::string("a\0", 2));
  const Case cases[] = {{"full", full}, {"boundary", boundary}};
  for (const auto& c : cases) {
    std::vector<std::pair<data::kv::KvKey, data::kv::KvValue>> pairs;
    for (const auto& k : c.keys) pairs.emplace_back(data::kv::KvKey::from_text(k).value(), bytes("v"));
    ASSERT_OK(kv(c.space).put_batch(std::move(pairs)));
  }
  const BranchArtifact artifact = exported();
  ASSERT_EQ(heads(artifact), (std::vector<SectionHead>{{"boundary", ArtifactSectionKind::kv, std::nullopt},
                                                       {"full", ArtifactSectionKind::kv, std::nullopt}}));
  for (size_t i = 0; i < 2; ++i) {
    std::vector<std::string> keys;
    for (const auto& record : records(artifact.sections[i])) {
      const auto& key = std::get<ArtifactRecord::Kv>(record.value).key;
      keys.emplace_back(key.begin(), key.end());
    }
    // Sections come sorted by space, boundary before full, while cases lists them the other way
    // round; hence section 0 is compared with cases[1] and section 1 with cases[0].
    EXPECT_EQ(keys, cases[1 - i].keys) << cases[1 - i].space;
  }
}

TEST_F(BranchExportTest, EventLogSpansSeveralPages) {
  constexpr uint64_t kEvents = 2500;
  auto events = db_->events(name("default"), space("default")).value();
  // Two commits: one of all events would pass the storage's commit bound.
  for (uint64_t half = 0; half < 2; ++half) {
    std::vector<data::event::ReplayedEvent> batch;
    // The end of one half is the start of the next, so no event is skipped or doubled: the first
    // batch covers 0 to 1249, the second 1250 to 2499.
    for (uint64_t i = half * kEvents / 2; i < (half + 1) * kEvents / 2; ++i) {
      batch.push_back({data::event::EventType::create("e").value(),
                       data::event::EventPayload::create(json{{"i", i}}).value(), 100 + i});
    }
    ASSERT_OK(events.replay_append(batch));
  }
  const BranchArtifact artifact = exported();
  ASSERT_EQ(artifact.sections.size(), 1u);
  const Records decoded = records(artifact.sections[0]);
  ASSERT_EQ(decoded.size(), kEvents);
  for (uint64_t i = 0; i < kEvents; ++i) {
    const auto& event = std::get<ArtifactRecord::Event>(decoded[i].value);
    // Numbering runs on across the two commits, so the first event of the second batch has
    // sequence 1250. A fatal check stops at the first gap and spares the log thousands of
    // follow-up failures.
    ASSERT_EQ(event.sequence, i);
    ASSERT_EQ(event.timestamp, 100 + i);
  }
  // The last event has i = 2499 and so the timestamp 2599.
  EXPECT_EQ(artifact.max_row_timestamp, 100 + kEvents - 1);
}

TEST_F(BranchExportTest, EdgeToALaterNodePageFollowsItsSource) {
  constexpr int kNodes = 1025;
  // The padding keeps byte order equal to index order, so the first and last nodes of the vector
  // are also the first and last in the section.
  auto node_name = [](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "n%04d", i);
    return std::string(text);
  };
  std::vector<data::graph::GraphBulkNode> nodes;
  for (int i = 0; i < kNodes; ++i) nodes.push_back({must<data::graph::GraphNodeId>(node_name(i)), GraphNodeData{}});
  const auto to = must<data::graph::GraphEdgeType>("to");
  const auto data = GraphEdgeData::create(1.0, std::nullopt).value();
  // One edge runs from the first node to the last and one runs back, so each crosses the whole
  // node range and neither may be delayed or moved to its target.
  std::vector<data::graph::GraphBulkEdge> edges = {
      {nodes.front().node_id, to, nodes.back().node_id, data},
      {nodes.back().node_id, to, nodes.front().node_id, data},
  };
  auto graph = graphs();
  const auto g = must<data::graph::GraphName>("g");
  ASSERT_OK(graph.catalog().create_graph(g));
  ASSERT_OK(graph.writes().bulk_insert(g, nodes, edges, std::nullopt));

  const BranchArtifact artifact = exported();
  ASSERT_EQ(artifact.sections.size(), 1u);
  const Records decoded = records(artifact.sections[0]);
  // One header, 1025 nodes and 2 edges make 1028 records.
  ASSERT_EQ(decoded.size(), 1u + kNodes + 2u);
  // Header, n0000, its edge, n0001 ... n1024, its edge.
  std::vector<std::string> order;
  // Starts at 1 to pass over the graph header, which is neither a node nor an edge and would make
  // the std::get below throw.
  for (size_t i = 1; i < decoded.size(); ++i) {
    if (const auto* node = std::get_if<ArtifactRecord::GraphNode>(&decoded[i].value)) {
      order.push_back(node->node_id);
    } else {
      const auto& edge = std::get<ArtifactRecord::GraphEdge>(decoded[i].value);
      order.push_back(edge.source + "->" + edge.target);
    }
  }
  EXPECT_EQ(order[0], "n0000");
  EXPECT_EQ(order[1], "n0000->n1024");
  EXPECT_EQ(order[2], "n0001");
  // The list has 1027 entries, so this is index 1025: n1024 stands one place past its own number
  // because the edge of n0000 came before it.
  EXPECT_EQ(order[order.size() - 2], "n1024");
  EXPECT_EQ(order.back(), "n1024->n0000");
}

}  // namespace
}  // namespace branch_export_test
}  // namespace morvex::engine::artifact
