// Ontology operations: defines and deletes on the draft, the freeze and what
// a frozen ontology refuses (codes and messages as a table, nothing written),
// reads as of versions, and summaries counting the type-index and forward
// edge rows visible at the read point.
#include <gtest/gtest.h>

#include <functional>

#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

// The single property is the same every time, so two definitions of one name differ only in the
// required flag. That is enough for an equality check to tell a replaced definition from the
// earlier one.
GraphObjectTypeDef ontology_object_type(std::string name, bool required_name = false) {
  GraphPropertyMap properties;
  properties.emplace("name", GraphPropertyDef::create(std::string("string"), required_name).value());
  return GraphObjectTypeDef{type_name(std::move(name)), std::move(properties)};
}

// Creation returns a result, and taking its value throws if the definition is refused, so a bad
// test definition cannot pass unnoticed.
GraphLinkTypeDef ontology_link_type(std::string name, std::string source, std::string target) {
  return GraphLinkTypeDef::create(type_name(std::move(name)), type_name(std::move(source)),
                                  type_name(std::move(target)), std::string("many-to-many"), {})
      .value();
}

// Nodes and edges are written through the same service as the ontology, so the type index and edge
// rows that summaries count are the ones ordinary writes leave.
class GraphServiceOntologyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(service_.catalog().create_graph(g_)); }
  // A fatal assertion in a helper returns only from the helper. Callers wrap the call in
  // `ASSERT_NO_FATAL_FAILURE` so that a failed setup write ends the test as well.
  void node(std::string id, std::optional<std::string> type) {
    ASSERT_OK(service_.nodes().upsert_node(g_, node_id(std::move(id)), node_data(std::nullopt, std::move(type))));
  }
  void edge(std::string src, std::string type, std::string dst) {
    ASSERT_OK(service_.edges().upsert_edge(g_, node_id(std::move(src)), edge_type(std::move(type)), node_id(std::move(dst)),
                                   edge_data()));
  }
  // (name, count) of each summarised type, object types then link types.
  static std::vector<std::pair<std::string, uint64_t>> counts(const GraphOntologySummary& summary) {
    std::vector<std::pair<std::string, uint64_t>> out;
    // The two lists are joined without a marker, so the expected values rely on object types
    // coming first; a name used by both kinds would appear twice.
    for (const auto& t : summary.object_types) out.emplace_back(t.definition.name.as_str(), t.node_count);
    for (const auto& t : summary.link_types) out.emplace_back(t.definition.name().as_str(), t.edge_count);
    return out;
  }

  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
};

using GraphOntologyCounts = std::vector<std::pair<std::string, uint64_t>>;

TEST_F(GraphServiceOntologyTest, DefinesReplaceDeletesAndReadsAsOfVersions) {
  // Read before any ontology write. It serves later as the baseline for unchanged metadata, and
  // its creation version is a point at which no ontology existed yet.
  ASSERT_OK_AND_ASSIGN(auto info_before, service_.catalog().graph_info(g_));
  ASSERT_TRUE(info_before);
  // A graph without an ontology is a normal state: the read succeeds and returns an empty
  // optional.
  ASSERT_OK_AND_ASSIGN(auto none, service_.ontologies().ontology(g_));
  EXPECT_FALSE(none);

  ASSERT_OK_AND_ASSIGN(auto first, service_.ontologies().define_object_type(g_, ontology_object_type("Person")));
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.id, "Person");
  EXPECT_EQ(first.commit.put_count, 1u);
  // Same name, but the property is now required. The definition is replaced and not merged, and it
  // is not reported as created because the name was already declared.
  ASSERT_OK_AND_ASSIGN(auto replaced, service_.ontologies().define_object_type(g_, ontology_object_type("Person", true)));
  EXPECT_FALSE(replaced.created);
  EXPECT_GT(replaced.commit.version, first.commit.version);
  // The same definition again still writes the row.
  ASSERT_OK_AND_ASSIGN(auto again, service_.ontologies().define_object_type(g_, ontology_object_type("Person", true)));
  EXPECT_GT(again.commit.version, replaced.commit.version);
  // A link type may share an object type's name and precede its endpoints.
  ASSERT_OK_AND_ASSIGN(auto link, service_.ontologies().define_link_type(g_, ontology_link_type("Person", "Person", "Robot")));
  // The object type `Person` does not make this a replacement: object and link types are looked up
  // separately. `Robot` is declared nowhere, which a draft allows.
  EXPECT_TRUE(link.created);
  ASSERT_OK_AND_ASSIGN(auto link_again,
                       service_.ontologies().define_link_type(g_, ontology_link_type("Person", "Person", "Person")));
  EXPECT_FALSE(link_again.created);

  // The graph's own metadata row is never rewritten by ontology changes.
  ASSERT_OK_AND_ASSIGN(auto info_after, service_.catalog().graph_info(g_));
  EXPECT_EQ(info_after, info_before);

  ASSERT_OK_AND_ASSIGN(auto read, service_.ontologies().ontology(g_));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->graph, g_);
  EXPECT_EQ(read->status, GraphOntologyStatus::Draft);
  EXPECT_EQ(read->object_types, std::vector<GraphObjectTypeDef>{ontology_object_type("Person", true)});
  EXPECT_EQ(read->link_types, std::vector<GraphLinkTypeDef>{ontology_link_type("Person", "Person", "Person")});
  // The ontology has one version and timestamp for all its types, those of its latest write, so
  // changing a link type moves them for the object types too.
  EXPECT_EQ(read->version, link_again.commit.version.get());
  EXPECT_EQ(read->timestamp, link_again.commit.timestamp.get());

  // As of a version: before the first write there is none; between defines, the earlier state.
  ASSERT_OK_AND_ASSIGN(auto before_any,
                       service_.ontologies().ontology_at(g_, core::CommitVersion(info_before->created.version)));
  EXPECT_FALSE(before_any);
  ASSERT_OK_AND_ASSIGN(auto at_first, service_.ontologies().ontology_at(g_, first.commit.version));
  ASSERT_TRUE(at_first);
  // The later redefinition does not reach back: at this version the property is still optional and
  // no link type exists.
  EXPECT_EQ(at_first->object_types, std::vector<GraphObjectTypeDef>{ontology_object_type("Person")});
  EXPECT_TRUE(at_first->link_types.empty());
  EXPECT_EQ(at_first->version, first.commit.version.get());
  EXPECT_EQ(at_first->timestamp, first.commit.timestamp.get());

  // Deleting one of the two same-named types leaves the other.
  ASSERT_OK_AND_ASSIGN(auto deleted, service_.ontologies().delete_object_type(g_, type_name("Person")));
  EXPECT_TRUE(deleted.deleted);
  ASSERT_TRUE(deleted.commit);
  // Only the object type is gone. The remaining link type now names an undeclared type at both
  // ends, which is accepted as long as the ontology is a draft.
  ASSERT_OK_AND_ASSIGN(read, service_.ontologies().ontology(g_));
  EXPECT_TRUE(read->object_types.empty());
  EXPECT_EQ(read->link_types.size(), 1u);
  // Deleting what is not declared commits nothing.
  const auto rows = store_.graph_rows();
  ASSERT_OK_AND_ASSIGN(auto absent, service_.ontologies().delete_object_type(g_, type_name("Person")));
  EXPECT_FALSE(absent.deleted);
  EXPECT_FALSE(absent.commit);
  ASSERT_OK_AND_ASSIGN(auto absent_link, service_.ontologies().delete_link_type(g_, type_name("Robot")));
  EXPECT_FALSE(absent_link.deleted);
  EXPECT_EQ(store_.graph_rows().size(), rows.size());
  // The name deleted above as an object type is still declared as a link type, so this second
  // delete finds it and commits.
  ASSERT_OK_AND_ASSIGN(auto link_gone, service_.ontologies().delete_link_type(g_, type_name("Person")));
  EXPECT_TRUE(link_gone.deleted);
}

TEST_F(GraphServiceOntologyTest, FreezeChecksTheDraftAndAFrozenOntologyRefusesEveryChange) {
  const std::string kFreeze = "failed_precondition.engine.graph_ontology_freeze";
  // Nothing has been defined yet, so the freeze is refused for lack of types and not as a missing
  // ontology.
  test::expect_error(service_.ontologies().freeze_ontology(g_), kFreeze,
                     "ontology cannot freeze: ontology declares no object or link types");
  ASSERT_OK(service_.ontologies().define_link_type(g_, ontology_link_type("knows", "Person", "Place")));
  // With `Person` declared, the source of `knows` resolves and only its target `Place` is open, so
  // the error names the target.
  ASSERT_OK(service_.ontologies().define_object_type(g_, ontology_object_type("Person")));
  test::expect_error(service_.ontologies().freeze_ontology(g_), kFreeze,
                     "ontology cannot freeze: link type `knows` target references undeclared object type `Place`");
  ASSERT_OK(service_.ontologies().define_object_type(g_, ontology_object_type("Place")));
  // Data written before the freeze is left as it is.
  ASSERT_NO_FATAL_FAILURE(node("r", "Robot"));
  // The stored `Robot` node does not block the freeze although its type is undeclared; the freeze
  // checks the definitions against each other, not the data.
  ASSERT_OK_AND_ASSIGN(auto frozen, service_.ontologies().freeze_ontology(g_));
  EXPECT_EQ(frozen.graph, g_);
  EXPECT_EQ(frozen.object_types, 2u);
  EXPECT_EQ(frozen.link_types, 1u);
  ASSERT_OK_AND_ASSIGN(auto read, service_.ontologies().ontology(g_));
  EXPECT_EQ(read->status, GraphOntologyStatus::Frozen);
  EXPECT_EQ(read->version, frozen.commit.version.get());
  ASSERT_OK_AND_ASSIGN(auto robot, service_.nodes().get_node(g_, node_id("r")));
  EXPECT_TRUE(robot);

  struct OntologyRefusalCase {
    std::string label;
    std::function<EngineResult<void>(const GraphName&)> call;
  };
  // The operations return different result types. Dropping the value and keeping the error lets
  // all of them share one function type in the table.
  auto as_void = [](auto result) -> EngineResult<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const GraphService& service = service_;
  // Deleting an undeclared type succeeds on a draft with nothing deleted, but is refused here, so
  // the frozen state has to be checked before the type is looked up. Freezing a second time is
  // refused in the same way.
  const std::vector<OntologyRefusalCase> cases = {
      {"define object",
       [&](const GraphName& g) { return as_void(service.ontologies().define_object_type(g, ontology_object_type("X"))); }},
      {"define link",
       [&](const GraphName& g) {
         return as_void(service.ontologies().define_link_type(g, ontology_link_type("k", "Person", "Place")));
       }},
      {"delete declared object",
       [&](const GraphName& g) { return as_void(service.ontologies().delete_object_type(g, type_name("Person"))); }},
      {"delete undeclared object",
       [&](const GraphName& g) { return as_void(service.ontologies().delete_object_type(g, type_name("Nope"))); }},
      {"delete declared link",
       [&](const GraphName& g) { return as_void(service.ontologies().delete_link_type(g, type_name("knows"))); }},
      {"delete undeclared link",
       [&](const GraphName& g) { return as_void(service.ontologies().delete_link_type(g, type_name("nope"))); }},
      {"freeze", [&](const GraphName& g) { return as_void(service.ontologies().freeze_ontology(g)); }},
      {"read", [&](const GraphName& g) { return as_void(service.ontologies().ontology(g)); }},
      {"summary", [&](const GraphName& g) { return as_void(service.ontologies().ontology_summary(g)); }},
  };
  const auto rows = store_.graph_rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Reads are the two operations that a frozen ontology still answers, so they are told apart by
    // label.
    const bool read_only = c.label == "read" || c.label == "summary";
    if (read_only) {
      EXPECT_OK(c.call(g_));
    } else {
      test::expect_error(c.call(g_), "failed_precondition.engine.graph_ontology_frozen",
                         "graph ontology is frozen and cannot change");
    }
    // Reads and changes alike must report a missing graph as an error, and not as an empty
    // ontology.
    test::expect_error(c.call(graph_name("missing")), "not_found.engine.graph", "graph does not exist");
  }
  EXPECT_EQ(store_.graph_rows().size(), rows.size());
  ASSERT_OK_AND_ASSIGN(auto unchanged, service_.ontologies().ontology(g_));
  // Equality covers the version and timestamp as well as the types, so even a write that stored
  // the same definitions would show.
  EXPECT_EQ(unchanged, read);
}

TEST_F(GraphServiceOntologyTest, SummariesCountIndexAndForwardEdgeRowsAtTheReadPoint) {
  // As with the plain read, a graph without an ontology gives an empty summary and no error.
  ASSERT_OK_AND_ASSIGN(auto no_summary, service_.ontologies().ontology_summary(g_));
  EXPECT_FALSE(no_summary);
  ASSERT_OK(service_.ontologies().define_object_type(g_, ontology_object_type("Person")));
  ASSERT_OK(service_.ontologies().define_object_type(g_, ontology_object_type("Place")));
  // `Pers` is a prefix of `Person` and no node has it, so its count must stay 0 while `Person`
  // counts three.
  ASSERT_OK(service_.ontologies().define_object_type(g_, ontology_object_type("Pers")));
  ASSERT_OK(service_.ontologies().define_link_type(g_, ontology_link_type("knows", "Person", "Person")));
  ASSERT_OK_AND_ASSIGN(auto last_define,
                       service_.ontologies().define_link_type(g_, ontology_link_type("visits", "Person", "Place")));
  for (const char* id : {"a", "b", "c"}) ASSERT_NO_FATAL_FAILURE(node(id, "Person"));
  ASSERT_NO_FATAL_FAILURE(node("r", "Robot"));
  // Neither `r`, whose type is undeclared, nor the untyped `u` belongs to a declared object type,
  // so they add to no count.
  ASSERT_NO_FATAL_FAILURE(node("u", std::nullopt));
  ASSERT_NO_FATAL_FAILURE(edge("a", "knows", "b"));
  ASSERT_NO_FATAL_FAILURE(edge("b", "knows", "c"));
  ASSERT_NO_FATAL_FAILURE(edge("a", "knows", "a"));
  // `likes` is stored as an edge but not declared as a link type, so the summary leaves it out.
  ASSERT_NO_FATAL_FAILURE(edge("a", "likes", "b"));
  ASSERT_NO_FATAL_FAILURE(edge("r", "knows", "u"));  // endpoint types do not matter
  // Captures the version after all the writes above. With the edge from r to u, `knows` stands at
  // 4 there: a to b, b to c, a to a and r to u.
  ASSERT_OK_AND_ASSIGN(auto earlier, service_.catalog().graph_info(g_));

  ASSERT_OK_AND_ASSIGN(auto summary, service_.ontologies().ontology_summary(g_));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->graph, g_);
  EXPECT_EQ(summary->status, GraphOntologyStatus::Draft);
  // Node and edge writes came after the last define, yet the summary keeps the version of the
  // ontology itself.
  EXPECT_EQ(summary->version, last_define.commit.version.get());
  EXPECT_EQ(summary->timestamp, last_define.commit.timestamp.get());
  // Types come in name order: `Pers` was defined last of the three object types and is listed
  // first.
  EXPECT_EQ(summary->object_types[0].definition, ontology_object_type("Pers"));
  EXPECT_EQ(summary->link_types[1].definition, ontology_link_type("visits", "Person", "Place"));
  EXPECT_EQ(counts(*summary),
            (GraphOntologyCounts{{"Pers", 0}, {"Person", 3}, {"Place", 0}, {"knows", 4}, {"visits", 0}}));

  // Retyping, deleting a node with its edges, and freezing move the counts; the earlier version keeps its own.
  ASSERT_NO_FATAL_FAILURE(node("c", "Place"));
  // Deleting `r` takes its edge to `u` with it, so `knows` falls from 4 to 3. Retyping `c` moved
  // one node from `Person` to `Place`, giving 2 and 1.
  ASSERT_OK(service_.nodes().delete_node(g_, node_id("r")));
  ASSERT_NO_FATAL_FAILURE(edge("b", "visits", "c"));
  ASSERT_OK(service_.ontologies().freeze_ontology(g_));
  ASSERT_OK_AND_ASSIGN(summary, service_.ontologies().ontology_summary(g_));
  EXPECT_EQ(summary->status, GraphOntologyStatus::Frozen);
  EXPECT_EQ(counts(*summary),
            (GraphOntologyCounts{{"Pers", 0}, {"Person", 2}, {"Place", 1}, {"knows", 3}, {"visits", 1}}));
  // Definitions, status and counts are all read at the one earlier version, so neither the freeze
  // nor the later writes show through.
  ASSERT_OK_AND_ASSIGN(auto then, service_.ontologies().ontology_summary_at(g_, core::CommitVersion(earlier->updated.version)));
  EXPECT_EQ(then->status, GraphOntologyStatus::Draft);
  EXPECT_EQ(counts(*then),
            (GraphOntologyCounts{{"Pers", 0}, {"Person", 3}, {"Place", 0}, {"knows", 4}, {"visits", 0}}));

  // A malformed forward edge key under the graph ends the summary.
  RowBytes bad = persistence::encode_graph_edge_prefix(service_.space(), g_);
  // One byte after the edge prefix keeps the key within the rows scanned for this graph but is too
  // little to form an edge key.
  bad.push_back(0x00);
  store_.put_raw(bad, RowClass::GraphEdge, {1});
  // The call fails as a whole instead of skipping the row, because counts that left it out could
  // not be told from complete ones.
  EXPECT_ERROR_CODE(service_.ontologies().ontology_summary(g_), "data_loss.engine.graph_edge_key");
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
