/*
 * Holds the fixed tables that tie each compared capability to its row family and its adapter, and
 * the row reading and writing that the adapters share. Both tables are indexed by the capability's
 * enum number, and an adapter finds its tag and row class by looking up its own `capability()` in
 * the facts. Reading scans the rows under a space prefix and lets the adapter interpret each one;
 * writing rebuilds the same prefix and appends the identity. The two directions agree only while
 * both use `space_prefix`.
 */
#include "engine/branch/capability_branch_adapter.h"

#include "engine/data/event/event_branch_adapter.h"
#include "engine/data/graph/graph_branch_adapter.h"
#include "engine/data/json/json_branch_adapter.h"
#include "engine/data/kv/kv_branch_adapter.h"
#include "engine/data/vector/vector_branch_adapter.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::branch {

using persistence::RowClass;
using persistence::RowTag;

std::string_view name(ComparedCapability capability) {
  switch (capability) {
    case ComparedCapability::Kv: return "kv";
    case ComparedCapability::Json: return "json";
    case ComparedCapability::Vector: return "vector";
    case ComparedCapability::VectorCollection: return "vector_collection";
    case ComparedCapability::Event: return "event";
    case ComparedCapability::GraphMetadata: return "graph_metadata";
    case ComparedCapability::GraphNode: return "graph_node";
    case ComparedCapability::GraphEdge: return "graph_edge";
    case ComparedCapability::GraphOntology: return "graph_ontology";
  }
  // Reached only by a value outside the enumerators. The switch has no default case, which lets a
  // compiler warn when a new enumerator lacks its name.
  return "kv";
}

std::string_view name(DerivedStateDisposition disposition) {
  return disposition == DerivedStateDisposition::Current ? "current" : "rebuild_required";
}

// Row order is part of the contract, because `facts_of` takes the row at the enum's number without
// comparing the `capability` field. A row put in the wrong place would give one capability the tag
// and row class of another. A forgotten row still compiles and leaves a default-valued last entry.
const std::array<CapabilityFacts, kComparedCapabilityCount>& capability_facts() {
  static const std::array<CapabilityFacts, kComparedCapabilityCount> kFacts = {{
      {ComparedCapability::Kv, RowTag::Kv, RowClass::Kv, true},
      {ComparedCapability::Json, RowTag::JsonDocument, RowClass::JsonDocument, true},
      {ComparedCapability::Vector, RowTag::Vector, RowClass::Vector, true},
      {ComparedCapability::VectorCollection, RowTag::VectorCollection, RowClass::VectorCollection, false},
      {ComparedCapability::Event, RowTag::Event, RowClass::Event, false},
      {ComparedCapability::GraphMetadata, RowTag::GraphMetadata, RowClass::GraphMetadata, false},
      {ComparedCapability::GraphNode, RowTag::GraphNode, RowClass::GraphNode, false},
      // Forward edges only: the reverse rows mirror them.
      {ComparedCapability::GraphEdge, RowTag::GraphEdge, RowClass::GraphEdge, false},
      {ComparedCapability::GraphOntology, RowTag::GraphOntology, RowClass::GraphOntology, false},
  }};
  return kFacts;
}

const CapabilityFacts& facts_of(ComparedCapability capability) {
  // No range check: the argument must be a declared enumerator. GraphNode is 6, so it takes the
  // seventh row.
  return capability_facts()[static_cast<size_t>(capability)];
}

EntityBytes CapabilityBranchAdapter::space_prefix(const data::kv::ProductSpace& space) const {
  // An empty identity leaves just the part of the key that all rows of the space share. The length
  // ahead of the name keeps spaces apart: "a" encodes as 00 01 61 and "ab" as 00 02 61 62, so a
  // scan of "a" never picks up rows of "ab".
  return persistence::encode_user_key(row_tag(), space.as_str(), {});
}

persistence::RowMutation CapabilityBranchAdapter::write_mutation(const core::BranchId& storage_branch,
                                                                 const data::kv::ProductSpace& space,
                                                                 std::span<const uint8_t> identity,
                                                                 const EntitySummary& summary) const {
  persistence::Bytes key = space_prefix(space);
  // The identity is appended as raw bytes, so it must be exactly what follows the space prefix in
  // the row's key.
  key.insert(key.end(), identity.begin(), identity.end());
  persistence::RowAddress address{std::move(key), storage_branch, row_class()};
  // Presence decides, not length: a value of zero bytes is still a put, and only an absent value
  // becomes a delete.
  if (summary.value) return persistence::RowPut{std::move(address), *summary.value};
  return persistence::RowDelete{std::move(address)};
}

EngineResult<EntityMap> list_entities(persistence::StoragePersistence& persistence,
                                      const core::BranchId& storage_branch, const CapabilityBranchAdapter& adapter,
                                      const data::kv::ProductSpace& space, const persistence::ReadSelector& selector) {
  const persistence::Bytes prefix = adapter.space_prefix(space);
  MORVEX_ASSIGN_OR_RETURN(auto rows, persistence.scan_prefix_inner(storage_branch, adapter.row_class(), prefix,
                                                                   selector, std::nullopt, std::nullopt));
  EntityMap entities;
  for (const auto& row : rows) {
    MORVEX_ASSIGN_OR_RETURN(ComparableEntity entity, adapter.interpret_row(space, row));
    // The identity is needed twice, as the map key and inside the entity, so it is copied before
    // the entity is moved.
    EntityBytes identity = entity.identity;
    // Should two rows give the same identity, the later one in scan order wins. Deletion markers
    // enter the map as entities without a value, which lets a caller tell a deleted entity from
    // one that never existed.
    entities.insert_or_assign(std::move(identity), std::move(entity));
  }
  return entities;
}

// The adapters are function-local statics, built once on first use, so the slots' pointers stay
// valid between calls and callers must not delete them. Slot order has to follow the enum, as
// `adapter_of` indexes by number.
const std::array<CapabilityAdapterSlot, kComparedCapabilityCount>& capability_adapters() {
  static const data::kv::KvBranchAdapter kKv;
  static const data::json::JsonBranchAdapter kJson;
  static const data::vector::VectorBranchAdapter kVector;
  static const data::vector::VectorCollectionBranchAdapter kVectorCollection;
  static const data::event::EventBranchAdapter kEvent;
  static const data::graph::GraphMetadataBranchAdapter kGraphMetadata;
  static const data::graph::GraphNodeBranchAdapter kGraphNode;
  static const data::graph::GraphEdgeBranchAdapter kGraphEdge;
  static const data::graph::GraphOntologyBranchAdapter kGraphOntology;
  static const std::array<CapabilityAdapterSlot, kComparedCapabilityCount> kSlots = {{
      {ComparedCapability::Kv, &kKv},
      {ComparedCapability::Json, &kJson},
      {ComparedCapability::Vector, &kVector},
      {ComparedCapability::VectorCollection, &kVectorCollection},
      {ComparedCapability::Event, &kEvent},
      {ComparedCapability::GraphMetadata, &kGraphMetadata},
      {ComparedCapability::GraphNode, &kGraphNode},
      {ComparedCapability::GraphEdge, &kGraphEdge},
      {ComparedCapability::GraphOntology, &kGraphOntology},
  }};
  return kSlots;
}

const CapabilityBranchAdapter* adapter_of(ComparedCapability capability) {
  return capability_adapters()[static_cast<size_t>(capability)].adapter;
}

}  // namespace morvex::engine::branch
