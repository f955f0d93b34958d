// The frame every data model plugs into for branch comparison, preview and
// promotion: one CapabilityBranchAdapter per kind of row that takes part
// (KV entries, JSON documents, vectors, events, graph rows ...). An adapter
// says which rows are its own (tag and row class), turns one stored row into
// an entity with an identity and a value, tells what value a preview or a
// promotion reports for it, and writes an entity's stored state back as one
// row mutation. The workflows compare entities only through this interface.
//
// Adapters hold no state; one shared instance of each serves every call, on
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "engine/data/kv/product_space.h"
#include "engine/persistence/persistence_rows.h"
#include "engine/persistence/row_class.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::branch {

using diagnostics::EngineResult;
using EntityBytes = std::vector<uint8_t>;

// The kinds of entity a comparison, preview or promotion result speaks of;
// every result is ordered by space, then by this number.
enum class ComparedCapability : uint8_t {
  Kv = 0,
  Json = 1,
  Vector = 2,
  VectorCollection = 3,
  Event = 4,
  GraphMetadata = 5,
  GraphNode = 6,
  GraphEdge = 7,
  GraphOntology = 8,
};
inline constexpr size_t kComparedCapabilityCount = 9;

// "kv", "json", "vector", "vector_collection", "event", "graph_metadata",
// "graph_node", "graph_edge", "graph_ontology".
std::string_view name(ComparedCapability capability);

enum class DerivedStateDisposition : uint8_t { Current = 0, RebuildRequired = 1 };

// "current", "rebuild_required".
std::string_view name(DerivedStateDisposition disposition);

// The fixed facts of one capability: its row family and whether promotion
// writes it.
struct CapabilityFacts {
  ComparedCapability capability;
  persistence::RowTag tag;
  persistence::RowClass row_class;
  bool supports_promotion = false;
};

// The nine, in capability order.
const std::array<CapabilityFacts, kComparedCapabilityCount>& capability_facts();
const CapabilityFacts& facts_of(ComparedCapability capability);

// One entity as read from one row.
struct ComparableEntity {
  EntityBytes identity;
  // Absent for a deletion marker.
  std::optional<EntityBytes> value;
  uint64_t version = 0;
  bool operator==(const ComparableEntity&) const = default;
};

// The state of one entity at one read point; no value for a deletion marker.
struct EntitySummary {
  std::optional<EntityBytes> value;
  bool operator==(const EntitySummary&) const = default;
};

class CapabilityBranchAdapter {
 public:
  virtual ~CapabilityBranchAdapter() = default;

  virtual ComparedCapability capability() const = 0;
  persistence::RowClass row_class() const { return facts_of(capability()).row_class; }
  persistence::RowTag row_tag() const { return facts_of(capability()).tag; }
  virtual DerivedStateDisposition derived_disposition() const { return DerivedStateDisposition::Current; }
  bool supports_promotion() const { return facts_of(capability()).supports_promotion; }

  // 0x01, the tag, the space's u16be length and bytes: every row of this kind
  // in the space starts with it.
  EntityBytes space_prefix(const data::kv::ProductSpace& space) const;

  // A row read under `space_prefix`; an error for a damaged row.
  virtual EngineResult<ComparableEntity> interpret_row(const data::kv::ProductSpace& space,
                                                       const persistence::PersistenceReadRow& row) const = 0;

  // What a preview or promotion reports as the value of stored bytes.
  virtual EngineResult<EntityBytes> authored_value(std::span<const uint8_t> stored) const = 0;

  // The inverse of `interpret_row`: the row under the space prefix and the
  // identity, a put of the summary's stored value or a delete. Never fails.
  persistence::RowMutation write_mutation(const core::BranchId& storage_branch, const data::kv::ProductSpace& space,
                                          std::span<const uint8_t> identity, const EntitySummary& summary) const;
};

// Entities by identity (identities order by their bytes).
using EntityMap = std::map<EntityBytes, ComparableEntity>;

// Every row of the adapter's kind in one space of one storage branch at the
// read point, deletion markers included, each interpreted; the first error
// ends the listing.
EngineResult<EntityMap> list_entities(persistence::StoragePersistence& persistence,
                                      const core::BranchId& storage_branch, const CapabilityBranchAdapter& adapter,
                                      const data::kv::ProductSpace& space, const persistence::ReadSelector& selector);

struct CapabilityAdapterSlot {
  ComparedCapability capability;
  // Never null: every capability has its adapter.
  const CapabilityBranchAdapter* adapter = nullptr;
};

// The nine capabilities with their adapters, in capability order.
const std::array<CapabilityAdapterSlot, kComparedCapabilityCount>& capability_adapters();
// The adapter at the capability's number.
const CapabilityBranchAdapter* adapter_of(ComparedCapability capability);

}  // namespace morvex::engine::branch
