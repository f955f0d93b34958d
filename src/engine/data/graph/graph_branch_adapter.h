// The four adapters that bring graph rows into branch comparison: the one
// metadata row of each graph, its node rows, its forward edge rows and its
// ontology row. Reverse edge, type-index and binding rows have no adapter, so
// a comparison sees each edge once, through its forward row. The adapters
// never decode a row value: entities carry the stored bytes as written, and
// since node and edge records are written canonically, equal graph content on
// two branches compares equal. Graph capabilities are compared only: a graph
// is a web of rows (edges in two directions, counts in its metadata, the type
// index) that an entity-by-entity promotion could not keep consistent.
//
// An entity's identity is the row key after the family's space prefix (the
// length-prefixed graph name, node id, edge type and endpoints as the key
// holds them), so identities sort like the row keys and write_mutation
// rebuilds the exact key.
//
// Stateless; any thread.
#pragma once

#include "engine/branch/capability_branch_adapter.h"

namespace morvex::engine::data::graph {

// Shared by the four: everything after the key check. The identity is the
// key without `prefix`; a deletion marker has no value; a live row without a
// value is `missing_value_code` with "stored graph row is present but
// carries no value".
diagnostics::EngineResult<branch::ComparableEntity> interpret_graph_row(const persistence::PersistenceReadRow& row,
                                                                        std::span<const uint8_t> prefix,
                                                                        std::string_view missing_value_code);

// Shared authored value: the stored bytes themselves.
class GraphBranchAdapterBase : public branch::CapabilityBranchAdapter {
 public:
  diagnostics::EngineResult<branch::EntityBytes> authored_value(std::span<const uint8_t> stored) const final;
};

// Key errors are the metadata key decoder's (`engine_codes::kDataLossGraphKey`);
// a live row without a value is `engine_codes::kDataLossGraphMetadata`.
class GraphMetadataBranchAdapter final : public GraphBranchAdapterBase {
 public:
  branch::ComparedCapability capability() const override { return branch::ComparedCapability::GraphMetadata; }
  diagnostics::EngineResult<branch::ComparableEntity> interpret_row(
      const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const override;
};

// Key errors are `engine_codes::kDataLossGraphNodeKey`; a live row without a
// value is `engine_codes::kDataLossGraphNodeRecord`.
class GraphNodeBranchAdapter final : public GraphBranchAdapterBase {
 public:
  branch::ComparedCapability capability() const override { return branch::ComparedCapability::GraphNode; }
  diagnostics::EngineResult<branch::ComparableEntity> interpret_row(
      const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const override;
};

// Forward edge rows only. Key errors are `engine_codes::kDataLossGraphEdgeKey`;
// a live row without a value is `engine_codes::kDataLossGraphEdgeRecord`.
class GraphEdgeBranchAdapter final : public GraphBranchAdapterBase {
 public:
  branch::ComparedCapability capability() const override { return branch::ComparedCapability::GraphEdge; }
  diagnostics::EngineResult<branch::ComparableEntity> interpret_row(
      const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const override;
};

// Key errors are the ontology key decoder's (`engine_codes::kDataLossGraphKey`);
// a live row without a value is `engine_codes::kDataLossGraphOntologyRecord`.
class GraphOntologyBranchAdapter final : public GraphBranchAdapterBase {
 public:
  branch::ComparedCapability capability() const override { return branch::ComparedCapability::GraphOntology; }
  diagnostics::EngineResult<branch::ComparableEntity> interpret_row(
      const kv::ProductSpace& space, const persistence::PersistenceReadRow& row) const override;
};

}  // namespace morvex::engine::data::graph
