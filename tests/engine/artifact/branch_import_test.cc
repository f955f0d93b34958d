/*
 * Tests Database::import_branch_artifacts on in-memory databases. The round trip fills a database,
 * exports a branch, imports it elsewhere and exports again, comparing the two exports record by
 * record. The other tests build artifacts by hand through SectionEncoder and take their timestamps
 * from last_commit, which has to be read after the setup writes because an import may not stamp
 * rows below the database's floor. Failures come in two kinds: a refusal before the first write
 * must leave the content and the next commit timestamp as they were, while a failure during replay
 * keeps the items already written.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/api/database.h"
#include "engine/artifact/artifact_record_iter.h"
#include "engine/artifact/branch_export.h"
#include "engine/artifact/section_encoder.h"
#include "engine/data/event/event_types.h"
#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_node_data.h"
#include "engine/data/graph/graph_properties.h"
#include "engine/data/graph/graph_type_def.h"
#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_embedding.h"
#include "engine/data/vector/vector_metadata.h"
#include "engine/data/vector/vector_names.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::artifact::branch_import_test {

using api::Database;
using Bytes = std::vector<uint8_t>;
using Kind = ArtifactSectionKind;
namespace graph = data::graph;
namespace vector = data::vector;

// The bytes are copied, so the result outlives the text it came from. Inside expect_same_sections
// the parameter b hides this function.
Bytes b(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Each call gives a separate database, which is what lets a test hold a source and a target side
// by side.
std::unique_ptr<Database> open_memory() { return Database::open_cache({}).value(); }

// Everything a branch can hold, written through the services: two spaces,
// KV entries (one rewritten), documents, an event log, a vector collection and
// a graph with an ontology, nodes and edges.
void fill(Database& db, const branch::BranchName& branch) {
  // The content is spread so that both spaces have sections: KV, documents and graphs go to alpha,
  // events and vectors to beta.
  const auto space_a = test::space("alpha");
  const auto space_b = test::space("beta");
  ASSERT_OK(db.spaces(branch).value().create(space_a));
  ASSERT_OK(db.spaces(branch).value().create(space_b));
  auto kv = db.kv(branch, space_a).value();
  ASSERT_OK(kv.put(test::key("k1"), b("one")));
  ASSERT_OK(kv.put(test::key("k2"), b("two")));
  // Replaces "one" under k1. The export holds the current value only, so after an import k1 has
  // one version, "uno".
  ASSERT_OK(kv.put(test::key("k1"), b("uno")));
  auto json = db.json(branch, space_a).value();
  ASSERT_OK(
      json.writes().set_or_create(test::id("doc-1"), test::path("$"), nlohmann::json{{"n", 1}, {"tags", {"a", "b"}}}));
  // The root of this document is an array, so the round trip covers more than objects.
  ASSERT_OK(json.writes().set_or_create(test::id("doc-2"), test::path("$"), nlohmann::json::array({1, 2.5, "x"})));
  auto events = db.events(branch, space_b).value();
  for (int i = 0; i < 3; ++i)
    ASSERT_OK(events.append(data::event::EventType::create("tick").value(),
                            data::event::EventPayload::create(nlohmann::json{{"i", i}}).value()));
  auto vectors = db.vector(branch, space_b).value();
  const auto collection = vector::VectorCollectionName::create("emb").value();
  ASSERT_OK(vectors.collections().create_collection(
      collection, vector::VectorConfig::create(3, vector::VectorDistanceMetric::Euclidean).value()));
  ASSERT_OK(vectors.writes().upsert(collection, vector::VectorKey::create("v1").value(),
                                    vector::VectorEmbedding::create({1.0f, 0.5f, -2.0f}).value(),
                                    vector::VectorMetadata::create(nlohmann::json{{"label", "first"}}).value()));
  // One vector with metadata and one without, so that absence itself has to survive the round
  // trip.
  ASSERT_OK(vectors.writes().upsert(collection, vector::VectorKey::create("v2").value(),
                                    vector::VectorEmbedding::create({0.0f, 0.25f, 3.0f}).value(), std::nullopt));
  auto g = db.graph(branch, space_a).value();
  const auto people = graph::GraphName::create("people").value();
  ASSERT_OK(g.catalog().create_graph(people));
  // The type is defined before the nodes that refer to it. The ontology is left unfrozen.
  ASSERT_OK(g.ontologies().define_object_type(
      people, graph::GraphObjectTypeDef{graph::GraphTypeName::create("Person").value(), graph::GraphPropertyMap{}}));
  graph::GraphNodeData person;
  person.object_type = graph::GraphTypeName::create("Person").value();
  person.properties = graph::GraphProperties::create(nlohmann::json{{"age", 41}}).value();
  for (std::string id : {"ann", "bob", "cy"})
    ASSERT_OK(g.nodes().upsert_node(people, graph::GraphNodeId::create(id).value(), person));
  const auto knows = graph::GraphEdgeType::create("knows").value();
  // The export lists this edge right after ann and so ahead of bob, its target. Its commit came
  // after bob's, so replaying by timestamp finds both ends in place, while replaying in section
  // order would not.
  ASSERT_OK(g.edges().upsert_edge(people, graph::GraphNodeId::create("ann").value(), knows,
                          graph::GraphNodeId::create("bob").value(),
                          graph::GraphEdgeData::create(2.5, std::nullopt).value()));
  // This edge points the other way, to a node listed before its source, and carries properties
  // where the first has none.
  ASSERT_OK(g.edges().upsert_edge(
      people, graph::GraphNodeId::create("cy").value(), knows, graph::GraphNodeId::create("ann").value(),
      graph::GraphEdgeData::create(1.0, graph::GraphProperties::create(nlohmann::json{{"since", 2020}}).value())
          .value()));
  // A graph without ontology or nodes exports as a bare header with no timestamp, so the import
  // has to choose a timestamp for it.
  ASSERT_OK(g.catalog().create_graph(graph::GraphName::create("empty").value()));
}

// Compares everything but the branch name, so an export can be checked against a copy under
// another name.
void expect_same_sections(const BranchArtifact& a, const BranchArtifact& b) {
  EXPECT_EQ(a.spaces, b.spaces);
  // Guards the indexing below. A fatal failure leaves this function only; the calling test goes
  // on.
  ASSERT_EQ(a.sections.size(), b.sections.size());
  for (size_t i = 0; i < a.sections.size(); ++i) {
    SCOPED_TRACE("section " + std::to_string(i));
    EXPECT_EQ(a.sections[i].space.as_str(), b.sections[i].space.as_str());
    EXPECT_EQ(a.sections[i].kind, b.sections[i].kind);
    EXPECT_EQ(a.sections[i].qualifier, b.sections[i].qualifier);
    EXPECT_EQ(a.sections[i].record_count, b.sections[i].record_count);
    // Decoded records are compared, not raw payload bytes, so a mismatch points at record content,
    // timestamps included.
    EXPECT_EQ(decode_section(a.sections[i].payload, a.sections[i].kind).value(),
              decode_section(b.sections[i].payload, b.sections[i].kind).value());
  }
  EXPECT_EQ(a.max_row_timestamp, b.max_row_timestamp);
}

TEST(BranchImport, RoundTripKeepsEveryRecordAndItsTimestamp) {
  auto source = open_memory();
  const auto branch = test::name("default");
  // An ASSERT inside fill returns from fill alone; without this wrapper the test would go on with
  // a half-filled source.
  ASSERT_NO_FATAL_FAILURE(fill(*source, branch));
  ASSERT_OK_AND_ASSIGN(const BranchArtifact exported, export_branch(*source, branch));
  ASSERT_FALSE(exported.sections.empty());

  // Into a new database, twice over: the default branch (empty, so it is the
  // target) and a branch the import creates.
  auto target = open_memory();
  // A full copy under a second name, so the same timestamps occur twice in one import and the
  // items of the two branches have to be interleaved.
  BranchArtifact renamed = exported;
  renamed.name = test::name("copy");
  ASSERT_OK_AND_ASSIGN(const auto counts, target->import_branch_artifacts({exported, renamed}));
  ASSERT_EQ(counts.size(), 2u);
  uint64_t records = 0;
  // Adds up record_count, which includes the collection and graph headers, since the import counts
  // those as records as well.
  for (const auto& section : exported.sections) records += section.record_count;
  // Counts come back in input order, one per artifact, each holding its number of sections and
  // records.
  EXPECT_EQ(counts[0], (ArtifactImportCount{exported.sections.size(), records}));
  EXPECT_EQ(counts[1], counts[0]);

  for (const auto& name : {test::name("default"), test::name("copy")}) {
    SCOPED_TRACE(name.as_str());
    ASSERT_OK_AND_ASSIGN(BranchArtifact again, export_branch(*target, name));
    again.name = exported.name;
    expect_same_sections(exported, again);
  }

  // The services read the rows back, each stamped with its record's timestamp.
  const auto source_k1 = source->kv(branch, test::space("alpha")).value().get_versioned(test::key("k1")).value();
  ASSERT_OK_AND_ASSIGN(auto history,
                       target->kv(test::name("copy"), test::space("alpha")).value().get_versions(test::key("k1")));
  ASSERT_TRUE(history.has_value());
  // One version, although the source wrote k1 twice: the export carried no history.
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].value, source_k1->value);
  // The stored timestamp is the source's own and not the time of the import.
  EXPECT_EQ((*history)[0].timestamp, source_k1->timestamp);
  auto events = target->events(branch, test::space("beta")).value();
  EXPECT_EQ(events.len().value(), 3u);
  auto node = target->graph(branch, test::space("alpha"))
                  .value()
                  .nodes().get_node(graph::GraphName::create("people").value(), graph::GraphNodeId::create("ann").value());
  ASSERT_OK(node);
  ASSERT_TRUE(node->has_value());
}

// Artifacts stamped by hand: KV runs in chosen timestamps.
BranchArtifact kv_artifact(std::string branch, std::vector<std::pair<std::string, uint64_t>> keys,
                           std::string space = "s") {
  // Keys are encoded in the order given, without sorting, and each value is "v-" plus its key, so
  // key a holds "v-a".
  SectionEncoder encoder;
  for (const auto& [key, ts] : keys) encoder.kv(b(key), b("v-" + key), ts);
  // The maximum timestamp stays unset even though the records carry timestamps; the imports below
  // succeed with it that way.
  BranchArtifact artifact{test::name(std::move(branch)), {test::space(space)}, {}, std::nullopt};
  // finish is called on an rvalue, so the encoder is spent afterwards. The section goes into
  // artifact.sections. The check is EXPECT because a function that returns a value cannot use
  // ASSERT.
  EXPECT_TRUE(std::move(encoder).finish(test::space(space), Kind::kv, std::nullopt, artifact.sections).has_value());
  return artifact;
}

// Both the key and the whole text must match exactly; an error with no such detail gives false.
bool has_reason(const diagnostics::EngineError& error, std::string_view reason) {
  for (const auto& detail : error.details())
    if (detail.key == "reason" && detail.value == reason) return true;
  return false;
}

// One below the timestamp the next commit would get. The value is stale as soon as something is
// written, so read it after the setup and before building artifacts.
uint64_t last_commit(const Database& db) { return db.next_commit_timestamp().get() - 1; }

TEST(BranchImport, ArtifactsSharingATimestampReplayInInputOrder) {
  auto db = open_memory();
  // Well above the last commit, so the floor plays no part in this test.
  const uint64_t t = last_commit(*db) + 10;
  ASSERT_OK(db->import_branch_artifacts({kv_artifact("one", {{"a", t}}), kv_artifact("two", {{"b", t}})}));
  const auto a = db->kv(test::name("one"), test::space("s")).value().get_versioned(test::key("a")).value();
  const auto bb = db->kv(test::name("two"), test::space("s")).value().get_versioned(test::key("b")).value();
  // Both lookups return optionals, which must hold a value before they are dereferenced below.
  ASSERT_TRUE(a && bb);
  EXPECT_EQ(a->timestamp.get(), t);
  EXPECT_EQ(bb->timestamp.get(), t);
  // The timestamps are equal, so only the version shows the order: the item of the first artifact
  // was committed before that of the second.
  EXPECT_LT(a->version, bb->version);
}

// A database's whole content as exports of every branch.
std::vector<BranchArtifact> snapshot(Database& db) {
  std::vector<BranchArtifact> out;
  const auto branches = db.branches().value().list().value();
  // Sees just what an export carries, so older versions and the commit clock are not covered;
  // tests that care about the clock compare next_commit_timestamp as well.
  for (const auto& summary : branches) out.push_back(export_branch(db, summary.name).value());
  return out;
}

// Branches are paired by position, so both listings have to come in the same order. A branch left
// behind by a refused import shows up as a size mismatch.
void expect_unchanged(Database& db, const std::vector<BranchArtifact>& before) {
  const auto after = snapshot(db);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].name.as_str(), before[i].name.as_str());
    expect_same_sections(before[i], after[i]);
  }
}

TEST(BranchImport, RefusalsBeforeTheFirstWriteLeaveTheDatabaseUntouched) {
  auto db = open_memory();
  ASSERT_OK(db->spaces(test::name("default")).value().create(test::space("held")));
  // This pair gives the default branch content, which the conflict check at the end of the test
  // depends on.
  ASSERT_OK(db->kv(test::name("default"), test::space("held")).value().put(test::key("x"), b("1")));
  const uint64_t t = last_commit(*db) + 5;
  const auto before = snapshot(*db);
  // Catches a commit that would advance the clock without changing any exported content.
  const uint64_t next_before = db->next_commit_timestamp().get();

  // Wraps a payload in an otherwise ordinary artifact for the new branch "fresh". The record count
  // is 1 and the qualifier is absent whatever the kind.
  auto malformed = [&](Kind kind, Bytes payload) {
    BranchArtifact artifact{test::name("fresh"), {test::space("s")}, {}, std::nullopt};
    artifact.sections.push_back(ArtifactSection{test::space("s"), kind, std::nullopt, 1, std::move(payload)});
    return artifact;
  };
  Bytes truncated = kv_artifact("x", {{"a", t}}).sections[0].payload;
  // One byte short, so the record ends before the length it declares.
  truncated.pop_back();
  Bytes trailing = kv_artifact("x", {{"a", t}}).sections[0].payload;
  // A single byte after a complete record, too short to be the four-byte length of another.
  trailing.push_back(0);
  SectionEncoder graph_encoder;
  // The header comes from the real encoder, so decoding gets past it and stops at the record
  // appended below.
  graph_encoder.graph(std::nullopt);
  std::vector<ArtifactSection> graph_sections;
  ASSERT_OK(std::move(graph_encoder).finish(test::space("s"), Kind::graph, "g", graph_sections));
  Bytes bad_tag = graph_sections[0].payload;
  bad_tag.insert(bad_tag.end(), {2, 0, 0, 0, 0x07, 0x00});  // a record whose tag is neither node nor edge
  // The first length, 12, covers all the bytes after it; the second, 1, covers the id. The byte
  // 0xff cannot occur in valid UTF-8.
  const Bytes bad_utf8{12, 0, 0, 0, 1, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0};  // json id "\xff"

  struct Case {
    std::string label;
    std::vector<BranchArtifact> artifacts;
  };
  std::vector<Case> cases;
  // A valid artifact stands ahead of the broken one. The database can stay unchanged only if all
  // payloads are decoded before anything is written.
  cases.push_back({"truncated body", {kv_artifact("ok", {{"a", t}}), malformed(Kind::kv, truncated)}});
  cases.push_back({"trailing bytes", {malformed(Kind::kv, trailing)}});
  cases.push_back({"unknown graph tag", {malformed(Kind::graph, bad_tag)}});
  cases.push_back({"non-UTF-8 id", {malformed(Kind::json, bad_utf8)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = db->import_branch_artifacts(c.artifacts);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), "corruption.engine.artifact_payload");
    // Only the start of the message is fixed, since the rest differs with the kind of damage.
    EXPECT_TRUE(result.error().message().starts_with("artifact payload section is malformed: "))
        << result.error().message();
    expect_unchanged(*db, before);
    EXPECT_EQ(db->next_commit_timestamp().get(), next_before);
  }

  // The default branch holds a KV pair, so it cannot be a target.
  auto conflict = db->import_branch_artifacts({kv_artifact("default", {{"a", t}}, "other")});
  test::expect_error(conflict, "conflict.engine.artifact_import", "import target branch already holds content");
  expect_unchanged(*db, before);
  EXPECT_EQ(db->next_commit_timestamp().get(), next_before);
}

TEST(BranchImport, ReplayFailureKeepsEarlierItemsOnly) {
  auto db = open_memory();
  const uint64_t t = last_commit(*db) + 1;
  SectionEncoder encoder;
  encoder.graph(std::nullopt);
  encoder.graph_node("a", b("{}"), t + 1);
  encoder.graph_node("b", b("{}"), t + 2);
  // The edge is stamped after nodes a and b but before c, and its target does not exist. Replay
  // therefore writes a and b, fails at t + 3 and never reaches c at t + 4.
  encoder.graph_edge("a", "knows", "missing", b("{}"), t + 3);
  encoder.graph_node("c", b("{}"), t + 4);
  BranchArtifact artifact{test::name("g"), {test::space("s")}, {}, std::nullopt};
  ASSERT_OK(std::move(encoder).finish(test::space("s"), Kind::graph, "net", artifact.sections));
  auto result = db->import_branch_artifacts({artifact});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "invalid_argument.engine.graph_edge_endpoint");
  auto g = db->graph(test::name("g"), test::space("s")).value();
  const auto net = graph::GraphName::create("net").value();
  // The graph and its first two nodes remain although the call returned an error: a failed replay
  // is not rolled back.
  EXPECT_TRUE(g.nodes().get_node(net, graph::GraphNodeId::create("a").value()).value().has_value());
  EXPECT_TRUE(g.nodes().get_node(net, graph::GraphNodeId::create("b").value()).value().has_value());
  EXPECT_FALSE(g.nodes().get_node(net, graph::GraphNodeId::create("c").value()).value().has_value());
  // Nothing stays armed: the next write is stamped as any other.
  const uint64_t next = db->next_commit_timestamp().get();
  // The expected timestamp is read before this write. An explicit timestamp left over from the
  // failed replay would show up here as a different value.
  auto put = db->kv(test::name("g"), test::space("s")).value().put(test::key("after"), b("1"));
  ASSERT_OK(put);
  EXPECT_EQ(
      db->kv(test::name("g"), test::space("s")).value().get_versioned(test::key("after")).value()->timestamp.get(),
      next);
}

TEST(BranchImport, EmptyGraphSectionsImport) {
  auto db = open_memory();
  const uint64_t t = last_commit(*db) + 3;
  // Builds a section of one header record, which has no timestamp to offer.
  auto empty_graph = [](std::string branch, std::string name) {
    SectionEncoder encoder;
    encoder.graph(std::nullopt);
    BranchArtifact artifact{test::name(std::move(branch)), {test::space("s")}, {}, std::nullopt};
    EXPECT_TRUE(
        std::move(encoder).finish(test::space("s"), Kind::graph, std::move(name), artifact.sections).has_value());
    return artifact;
  };
  // Beside other records: stamped with the smallest other timestamp.
  BranchArtifact beside = kv_artifact("with-kv", {{"a", t}, {"b", t + 7}});
  // Only the section is taken over, so the graph joins the KV records in one artifact, where t is
  // the smaller of the timestamps t and t + 7.
  beside.sections.push_back(empty_graph("with-kv", "lone").sections[0]);
  ASSERT_OK(db->import_branch_artifacts({beside}));
  auto g = db->graph(test::name("with-kv"), test::space("s")).value();
  ASSERT_OK_AND_ASSIGN(auto page, g.catalog().list_graphs(std::nullopt, 10));
  ASSERT_EQ(page.names.size(), 1u);
  EXPECT_EQ(page.names[0].as_str(), "lone");
  // Alone: stamped with the database's next commit timestamp.
  ASSERT_OK(db->import_branch_artifacts({empty_graph("alone", "solo")}));
  ASSERT_OK_AND_ASSIGN(auto alone,
                       db->graph(test::name("alone"), test::space("s")).value().catalog().list_graphs(std::nullopt, 10));
  ASSERT_EQ(alone.names.size(), 1u);
}

TEST(BranchImport, EarliestTimestampAtTheFloorLandsOneBelowIsRefused) {
  auto db = open_memory();
  // This write makes a commit, so the floor belongs to a change the test made itself.
  ASSERT_OK(db->spaces(test::name("default")).value().create(test::space("held")));
  const uint64_t floor = last_commit(*db);
  const auto before = snapshot(*db);
  // One below the last commit. The refusal comes before any write, so the branch "under" must not
  // exist afterwards.
  auto below = db->import_branch_artifacts({kv_artifact("under", {{"a", floor - 1}})});
  ASSERT_FALSE(below.has_value());
  EXPECT_EQ(below.error().code(), "invalid_argument.engine.persistence");
  EXPECT_TRUE(has_reason(below.error(), "explicit commit timestamp is before the monotonic floor"))
      << below.error().to_string();
  expect_unchanged(*db, before);
  // The floor itself is allowed: a commit may share the timestamp of the last one but not go below
  // it.
  ASSERT_OK(db->import_branch_artifacts({kv_artifact("at", {{"a", floor}, {"b", floor + 1}})}));
  const auto a = db->kv(test::name("at"), test::space("s")).value().get_versioned(test::key("a")).value();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->timestamp.get(), floor);
}

TEST(BranchImport, KvRunIsOneCommitUpToTheStorageBound) {
  auto db = open_memory();
  // Builds n keys that share t + 1, behind a single key at t. The clock is read on each call, so
  // the second run starts above everything the first import wrote.
  auto run = [&](std::string branch, size_t n) {
    const uint64_t t = last_commit(*db) + 1;
    std::vector<std::pair<std::string, uint64_t>> keys;
    for (size_t i = 0; i < n; ++i) keys.emplace_back("k" + std::to_string(i), t + 1);
    // "first" has a timestamp of its own and so becomes a separate, earlier commit that does not
    // count towards the size of the run.
    keys.insert(keys.begin(), {"first", t});
    return kv_artifact(std::move(branch), std::move(keys));
  };
  ASSERT_OK(db->import_branch_artifacts({run("fits", 4096)}));
  auto kv = db->kv(test::name("fits"), test::space("s")).value();
  ASSERT_OK_AND_ASSIGN(const uint64_t stored, kv.count(std::nullopt));
  // The 4096 keys of the run plus "first".
  EXPECT_EQ(stored, 4097u);
  const auto v0 = kv.get_versioned(test::key("k0")).value();
  const auto vlast = kv.get_versioned(test::key("k4095")).value();
  // Equal versions on the first and last key show that the whole run went in as one commit.
  EXPECT_EQ(v0->version, vlast->version);

  // One key more than fits. The run is refused as a whole and not split into two commits.
  auto over = db->import_branch_artifacts({run("over", 4097)});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code(), "invalid_argument.engine.persistence");
  auto kept = db->kv(test::name("over"), test::space("s")).value();
  EXPECT_EQ(kept.count(std::nullopt).value(), 1u);  // the earlier item, alone
}

}  // namespace morvex::engine::artifact::branch_import_test
