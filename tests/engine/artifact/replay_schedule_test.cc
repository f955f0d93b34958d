// The replay schedule built from encoded sections: KV runs, the graph item's
// place on the timeline, one order across sections, the mapping of every
// record kind into its item, and all-or-nothing on a decode error.
#include "engine/artifact/replay_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/artifact/section_encoder.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::artifact {
namespace replay_schedule_test {

using Bytes = std::vector<uint8_t>;
using Kind = ArtifactSectionKind;

Bytes b(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The variant's index picks the name, so kNames must list the kinds in the order of the variant's
// alternatives. An alternative inserted in the middle shifts the names after it, and one added at
// the end without a name reads past the array.
const char* kind_name(const WorkItem& item) {
  static constexpr const char* kNames[] = {"kv", "json", "event", "collection", "vector", "graph", "node", "edge"};
  return kNames[item.kind.value.index()];
}

// "<kind>@<timestamp>/<section>#<ordinal>", the item's place in the schedule.
std::string place(const WorkItem& item) {
  // For example, graph@30/0#-1 is the graph item of section 0 at time 30. The ordinal is signed:
  // record ordinals start at 0, and the graph item uses -1 to stand before them.
  return std::string(kind_name(item)) + "@" + std::to_string(item.commit_timestamp) + "/" +
         std::to_string(item.section_index) + "#" + std::to_string(item.ordinal);
}

std::vector<std::string> places(const std::vector<WorkItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(place(item));
  return out;
}

// The artifact lists the single space s, the same one add() encodes its sections under.
BranchArtifact artifact_of(std::vector<ArtifactSection> sections) {
  return BranchArtifact{test::name("main"), {test::space("s")}, std::move(sections), std::nullopt};
}

// Finishing consumes the encoder and appends its section, so the order of add() calls decides the
// section_index seen in the expected places.
void add(SectionEncoder encoder, Kind kind, std::optional<std::string> qualifier,
         std::vector<ArtifactSection>& sections) {
  ASSERT_OK(std::move(encoder).finish(test::space("s"), kind, std::move(qualifier), sections));
}

// An item takes the timestamp its run shares and the ordinal of the run's first record. Timestamps
// 5, 7, 5 make three runs: the 7 parts the two fives, and sorting then puts them side by side as
// #0 and #2 without joining them. In 5, 5, 7 the second item is #2 because the first run used
// ordinals 0 and 1.
TEST(ReplayScheduleTest, KvRecordsShareAnItemOnlyWhileConsecutiveTimestampsAreEqual) {
  struct Case {
    std::vector<uint64_t> timestamps;
    std::vector<std::string> places;
    std::vector<size_t> entries;
  };
  const std::vector<Case> cases = {
      {{5, 5, 7}, {"kv@5/0#0", "kv@7/0#2"}, {2, 1}},
      {{5, 7, 5}, {"kv@5/0#0", "kv@5/0#2", "kv@7/0#1"}, {1, 1, 1}},
      {{9, 9, 9, 9}, {"kv@9/0#0"}, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.timestamps));
    SectionEncoder encoder;
    // Keys are k0, k1 and so on, so the entry counts depend on the timestamps alone and not on
    // repeated keys.
    for (size_t i = 0; i < c.timestamps.size(); ++i) encoder.kv(b("k" + std::to_string(i)), b("v"), c.timestamps[i]);
    std::vector<ArtifactSection> sections;
    add(std::move(encoder), Kind::kv, std::nullopt, sections);
    ASSERT_OK_AND_ASSIGN(auto items, build_schedule(artifact_of(std::move(sections))));
    EXPECT_EQ(places(items), c.places);
    std::vector<size_t> entries;
    // std::get throws for another kind, so this also proves that the items are KV batches.
    for (const auto& item : items) entries.push_back(std::get<WorkItemKind::KvBatch>(item.kind.value).entries.size());
    EXPECT_EQ(entries, c.entries);
  }
  // Entries keep record order within their run.
  SectionEncoder encoder;
  // Key b is written before key a, so entries sorted by key would fail the comparison below.
  encoder.kv(b("b"), b("1"), 5);
  encoder.kv(b("a"), b("2"), 5);
  std::vector<ArtifactSection> sections;
  add(std::move(encoder), Kind::kv, std::nullopt, sections);
  ASSERT_OK_AND_ASSIGN(auto items, build_schedule(artifact_of(std::move(sections))));
  ASSERT_EQ(items.size(), 1u);
  const auto& batch = std::get<WorkItemKind::KvBatch>(items[0].kind.value);
  EXPECT_EQ(batch.space, test::space("s"));
  EXPECT_EQ(batch.entries, (decltype(batch.entries){{b("b"), b("1")}, {b("a"), b("2")}}));
}

// The graph record is given no timestamp, so its item takes min(40, 30) = 30. The edge is also at
// 30, and ordinal -1 is what keeps the graph ahead of it. A graph without nodes or edges gets 0
// and leads the schedule, although its section is the second one.
TEST(ReplayScheduleTest, GraphItemTakesTheSmallestNodeOrEdgeTimestampAndSortsFirst) {
  std::vector<ArtifactSection> sections;
  SectionEncoder graph;
  // This record uses up ordinal 0 even though its item shows -1, which is why the node is #1 and
  // the edge #2.
  graph.graph(b(R"({"status":"Frozen"})"));
  graph.graph_node("a", b("{}"), 40);
  graph.graph_edge("a", "knows", "a", b(R"({"weight":2})"), 30);
  add(std::move(graph), Kind::graph, "g", sections);
  SectionEncoder bare;
  bare.graph(std::nullopt);
  add(std::move(bare), Kind::graph, "empty", sections);

  ASSERT_OK_AND_ASSIGN(auto items, build_schedule(artifact_of(std::move(sections))));
  // The edge at 30 precedes the node it names at 40: time decides, and nodes are not moved ahead
  // of their edges.
  EXPECT_EQ(places(items), (std::vector<std::string>{"graph@0/1#-1", "graph@30/0#-1", "edge@30/0#2", "node@40/0#1"}));
  const auto& empty = std::get<WorkItemKind::Graph>(items[0].kind.value);
  EXPECT_EQ(empty.graph, "empty");
  EXPECT_FALSE(empty.ontology.has_value());
  const auto& g = std::get<WorkItemKind::Graph>(items[1].kind.value);
  EXPECT_EQ(g.graph, "g");
  EXPECT_EQ(g.ontology, b(R"({"status":"Frozen"})"));
  // The edge record is encoded without a graph name; g comes from the qualifier passed to add().
  const auto& edge = std::get<WorkItemKind::GraphEdge>(items[2].kind.value);
  EXPECT_EQ((std::vector<std::string>{edge.graph, edge.source, edge.edge_type, edge.target}),
            (std::vector<std::string>{"g", "a", "knows", "a"}));
  EXPECT_EQ(edge.body, b(R"({"weight":2})"));
  const auto& node = std::get<WorkItemKind::GraphNode>(items[3].kind.value);
  EXPECT_EQ(node.graph, "g");
  EXPECT_EQ(node.node_id, "a");
}

// Items order by timestamp, then section index, then ordinal. Three items tie at 20 and come out
// by section: 0, 1, 2. Document e, second in its section, passes d because 10 is below 20, yet
// keeps ordinal 1.
TEST(ReplayScheduleTest, SectionsMergeIntoOneTimelineWithEveryRecordMapped) {
  std::vector<ArtifactSection> sections;
  SectionEncoder json;
  json.json("d", b(R"({"a":1})"), 20);
  json.json("e", b("[]"), 10);
  add(std::move(json), Kind::json, std::nullopt, sections);
  SectionEncoder events;
  // The event sorts by its own time, not by its sequence.
  events.event(0, "click", b(R"({"x":1})"), 20);
  add(std::move(events), Kind::event, std::nullopt, sections);
  SectionEncoder vectors;
  vectors.vector_collection(b(R"({"dimension":2})"), 5);
  vectors.vector("v", std::vector<float>{1.5f, -2.0f}, b(R"({"m":1})"), 20);
  add(std::move(vectors), Kind::vector, "c", sections);

  ASSERT_OK_AND_ASSIGN(auto items, build_schedule(artifact_of(std::move(sections))));
  EXPECT_EQ(places(items), (std::vector<std::string>{"collection@5/2#0", "json@10/0#1", "json@20/0#0",
                                                     "event@20/1#0", "vector@20/2#1"}));
  // The collection name, here and in the vector item, is the section's qualifier, c.
  const auto& collection = std::get<WorkItemKind::VectorCollection>(items[0].kind.value);
  EXPECT_EQ(collection.collection, "c");
  EXPECT_EQ(collection.config, b(R"({"dimension":2})"));
  const auto& document = std::get<WorkItemKind::JsonDocument>(items[2].kind.value);
  EXPECT_EQ(document.document_id, "d");
  EXPECT_EQ(document.document, b(R"({"a":1})"));
  const auto& event = std::get<WorkItemKind::Event>(items[3].kind.value);
  EXPECT_EQ(event.event_type, "click");
  EXPECT_EQ(event.payload, b(R"({"x":1})"));
  EXPECT_EQ(event.sequence, 0u);
  EXPECT_EQ(event.event_timestamp, 20u);
  const auto& vector = std::get<WorkItemKind::Vector>(items[4].kind.value);
  EXPECT_EQ(vector.collection, "c");
  EXPECT_EQ(vector.key, "v");
  EXPECT_EQ(vector.embedding, (std::vector<float>{1.5f, -2.0f}));
  EXPECT_EQ(vector.metadata, b(R"({"m":1})"));
}

TEST(ReplayScheduleTest, EmptyArtifactAndDecodeErrors) {
  // An artifact with no sections is valid input and gives an empty schedule, not an error.
  ASSERT_OK_AND_ASSIGN(auto none, build_schedule(artifact_of({})));
  EXPECT_TRUE(none.empty());

  // A well-formed first section, then a section whose third record is cut short.
  std::vector<ArtifactSection> sections;
  SectionEncoder good;
  good.kv(b("a"), b("1"), 1);
  add(std::move(good), Kind::kv, std::nullopt, sections);
  // Two whole records come before the damaged one, so a build that returned whatever it had
  // decoded up to the error would not pass. The bytes appended below start with a four-byte
  // length, lowest byte first: 3, 0, 0, 0 means 3.
  SectionEncoder damaged;
  damaged.kv(b("b"), b("2"), 2);
  damaged.kv(b("c"), b("3"), 3);
  add(std::move(damaged), Kind::kv, std::nullopt, sections);
  // Third record: a 3-byte body, too short for the key's length field.
  for (uint8_t byte : Bytes{3, 0, 0, 0, 1, 2, 3}) sections[1].payload.push_back(byte);
  auto refused = build_schedule(artifact_of(std::move(sections)));
  test::expect_error(refused, "corruption.engine.artifact_payload",
                     "artifact payload section is malformed: record body is truncated");
}

}  // namespace replay_schedule_test
}  // namespace morvex::engine::artifact
