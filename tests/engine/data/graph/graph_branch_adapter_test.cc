/*
 * Checks the adapters through which branch comparison sees stored graph rows. Reading turns a row
 * into an entity whose identity is the row key without its space prefix; writing puts that prefix
 * back and makes a put or a delete for the given storage branch. Values pass through as plain
 * bytes in both directions. One table of well-formed keys drives the shared checks for metadata,
 * nodes, edges and ontologies, and a second table holds keys that must be refused.
 */
#include "engine/data/graph/graph_branch_adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "graph_record_test_support.h"

namespace morvex::engine::data::graph {
namespace {

using branch::ComparedCapability;
using branch::EntityBytes;
using graph_test::edge_type;
using graph_test::graph_name;
using graph_test::node_id;
using persistence::PersistenceReadRow;
using persistence::RowClass;
using persistence::RowTag;

EntityBytes graph_adapter_bytes(std::string_view text) { return EntityBytes(text.begin(), text.end()); }

// A row that is not a tombstone. The value stays optional so that a test can build the damaged
// case of a present row without a value. The version 41 is what the entity is expected to carry.
PersistenceReadRow graph_adapter_live(EntityBytes key, std::optional<EntityBytes> value) {
  return PersistenceReadRow{std::move(key), std::move(value), 41, 1000, false};
}

// The case tables hold pointers to these adapters, so they live at namespace scope and outlast
// each table.
const GraphMetadataBranchAdapter kGraphAdapterMetadata;
const GraphNodeBranchAdapter kGraphAdapterNode;
const GraphEdgeBranchAdapter kGraphAdapterEdge;
const GraphOntologyBranchAdapter kGraphAdapterOntology;

// One well-formed key per family in space `s`.
struct GraphAdapterCase {
  const branch::CapabilityBranchAdapter* adapter;
  ComparedCapability capability;
  // Kept as a plain number instead of the enumerator, so that renumbering the enum fails the test.
  // Stored rows depend on the number staying the same.
  uint8_t row_class;
  EntityBytes key;
  std::string missing_value_code;
};

// Each family has its own code for a missing value, which lets a caller tell which kind of row was
// damaged.
std::vector<GraphAdapterCase> graph_adapter_cases() {
  const auto s = test::space("s");
  return {
      {&kGraphAdapterMetadata, ComparedCapability::GraphMetadata, 8,
       persistence::encode_graph_metadata_key(s, graph_name("g")), "data_loss.engine.graph_metadata"},
      {&kGraphAdapterNode, ComparedCapability::GraphNode, 9,
       persistence::encode_graph_node_key(s, graph_name("g"), node_id("a")), "data_loss.engine.graph_node_record"},
      {&kGraphAdapterEdge, ComparedCapability::GraphEdge, 10,
       persistence::encode_graph_edge_key(s, graph_name("g"), node_id("a"), edge_type("knows"), node_id("b")),
       "data_loss.engine.graph_edge_record"},
      {&kGraphAdapterOntology, ComparedCapability::GraphOntology, 13,
       persistence::encode_graph_ontology_key(s, graph_name("g")), "data_loss.engine.graph_ontology_record"},
  };
}

TEST(GraphBranchAdapterTest, NodeIdentityIsTheKeyAfterTheSpacePrefix) {
  // The prefix ends with the space name behind its two-byte length, here 7 for "default". The
  // length keeps one space from being a prefix of another with a longer name.
  EXPECT_EQ(kGraphAdapterNode.space_prefix(test::space("default")),
            (EntityBytes{0x01, 'n', 0x00, 0x07, 'd', 'e', 'f', 'a', 'u', 'l', 't'}));
  const auto key = persistence::encode_graph_node_key(test::space("default"), graph_name("g"), node_id("a"));
  ASSERT_OK_AND_ASSIGN(auto entity, kGraphAdapterNode.interpret_row(test::space("default"),
                                                                    graph_adapter_live(key, graph_adapter_bytes("v"))));
  // What is left is graph and node, each again behind a two-byte length. The space is not part of
  // the identity, which is why writing back has to be told the space.
  EXPECT_EQ(entity.identity, (EntityBytes{0x00, 0x01, 'g', 0x00, 0x01, 'a'}));
  EXPECT_EQ(entity.version, 41u);
}

// Every family: facts, a value carried as bytes (never decoded), a deletion
// marker without value bytes, the missing-value refusal, and write_mutation
// rebuilding the very key the entity came from.
TEST(GraphBranchAdapterTest, EachFamilyInterpretsAndWritesBackItsRows) {
  // A branch id unlike an empty one, so an adapter that dropped the storage branch would give a
  // different address below.
  core::BranchId::Bytes raw;
  raw.fill(0x5A);
  const core::BranchId storage_branch(raw);
  const auto s = test::space("s");
  for (const auto& c : graph_adapter_cases()) {
    SCOPED_TRACE(std::string(branch::name(c.capability)));
    EXPECT_EQ(c.adapter->capability(), c.capability);
    EXPECT_EQ(static_cast<uint8_t>(c.adapter->row_class()), c.row_class);
    EXPECT_FALSE(c.adapter->supports_promotion());
    EXPECT_EQ(c.adapter->derived_disposition(), branch::DerivedStateDisposition::Current);
    // The lookup by capability must find an adapter for each family; the check for null comes
    // first because the next line dereferences the result.
    ASSERT_NE(branch::adapter_of(c.capability), nullptr);
    EXPECT_EQ(branch::adapter_of(c.capability)->capability(), c.capability);

    // Not JSON at all, still carried unchanged.
    const EntityBytes stored = graph_adapter_bytes("\x01{not json");
    ASSERT_OK_AND_ASSIGN(auto entity, c.adapter->interpret_row(s, graph_adapter_live(c.key, stored)));
    EXPECT_EQ(entity.value, stored);
    const EntityBytes prefix = c.adapter->space_prefix(s);
    EXPECT_EQ(entity.identity, EntityBytes(c.key.begin() + static_cast<ptrdiff_t>(prefix.size()), c.key.end()));

    // No value is right for a tombstone, which still yields the same identity and its own version.
    // The same absence on a live row is data loss, as the next check shows, so the tombstone flag
    // has to be looked at before the value.
    ASSERT_OK_AND_ASSIGN(auto deleted,
                         c.adapter->interpret_row(s, PersistenceReadRow{c.key, std::nullopt, 43, 1, true}));
    EXPECT_EQ(deleted.identity, entity.identity);
    EXPECT_FALSE(deleted.value.has_value());
    EXPECT_EQ(deleted.version, 43u);

    test::expect_error(c.adapter->interpret_row(s, graph_adapter_live(c.key, std::nullopt)), c.missing_value_code,
                       "stored graph row is present but carries no value");

    // A summary with a value becomes a put, and an empty one becomes a delete at the same address.
    // The address must equal the key the entity was read from, or a write would land on another
    // row.
    auto put = c.adapter->write_mutation(storage_branch, s, entity.identity, branch::EntitySummary{stored});
    ASSERT_TRUE(std::holds_alternative<persistence::RowPut>(put));
    EXPECT_EQ(std::get<persistence::RowPut>(put).address,
              (persistence::RowAddress{c.key, storage_branch, static_cast<RowClass>(c.row_class)}));
    EXPECT_EQ(std::get<persistence::RowPut>(put).value, stored);
    auto removal = c.adapter->write_mutation(storage_branch, s, entity.identity, branch::EntitySummary{});
    ASSERT_TRUE(std::holds_alternative<persistence::RowDelete>(removal));
    EXPECT_EQ(std::get<persistence::RowDelete>(removal).address,
              (persistence::RowAddress{c.key, storage_branch, static_cast<RowClass>(c.row_class)}));

    // The stored bytes come back as they are, including the version byte and text that is not
    // JSON. Empty input gives empty output, not an error.
    ASSERT_OK_AND_ASSIGN(auto authored, c.adapter->authored_value(stored));
    EXPECT_EQ(authored, stored);
    ASSERT_OK_AND_ASSIGN(auto empty, c.adapter->authored_value({}));
    EXPECT_TRUE(empty.empty());
  }
}

// Keys that are not their family's in the space fail with the key decoders'
// errors, before the value is looked at.
TEST(GraphBranchAdapterTest, MalformedKeysFailWithTheDecodersErrors) {
  const auto s = test::space("s");
  // A valid key with one extra byte. The decoder must consume the key to its end, or two different
  // keys would read as the same node.
  auto node_key = persistence::encode_graph_node_key(s, graph_name("g"), node_id("a"));
  node_key.push_back(0x00);
  // The same edge as seen from its destination. Reverse rows have keys of their own, and the
  // forward edge adapter must not take one for an edge.
  const auto reverse_key =
      persistence::encode_graph_reverse_edge_key(s, graph_name("g"), node_id("b"), edge_type("knows"), node_id("a"));
  // Well formed, but in space t while the adapter is asked about s.
  const auto other_space_meta = persistence::encode_graph_metadata_key(test::space("t"), graph_name("g"));
  // The right tag and the right space, but nothing after the prefix, so no graph is named.
  const auto bare_ontology = persistence::encode_user_key(RowTag::GraphOntology, "s", {});
  const struct {
    const branch::CapabilityBranchAdapter* adapter;
    EntityBytes key;
    std::string code;
    std::string message;
  } cases[] = {
      {&kGraphAdapterNode, node_key, "data_loss.engine.graph_node_key", "stored graph node row key has trailing bytes"},
      {&kGraphAdapterEdge, reverse_key, "data_loss.engine.graph_edge_key",
       "stored graph edge row key is not valid for the selected product space"},
      {&kGraphAdapterMetadata, other_space_meta, "data_loss.engine.graph_key",
       "stored graph metadata row key is not valid for the selected product space"},
      {&kGraphAdapterOntology, bare_ontology, "data_loss.engine.graph_key",
       "stored graph ontology row key is not valid for the selected product space"},
  };
  for (const auto& c : cases) {
    // Each row is live and has no value, which would be an error by itself. Getting the key error
    // instead shows that the key is checked first.
    test::expect_error(c.adapter->interpret_row(s, graph_adapter_live(c.key, std::nullopt)), c.code, c.message);
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
