// LifecycleDurableTableCatalog: the durable runtime's in-memory record of every
// immutable table object that became durable in this open database, with the
// object facts and provenance each will be written under in branch table
// manifests. It is the only source of those facts for a manifest, it refuses
// contradictions (one identity with two sets of facts, one object under two
// identities), it keeps per branch the object names of the last published and
// of a reserved manifest (both pin their objects against the table-object
// sweep), it hands out manifest sequences, and it carries the publish-debt
// flag that holds back background checkpoints while tables exist that no
// published manifest accounts for.
//
// Never written to disk: it starts empty at open and is rebuilt from the
// branch table manifests during recovery.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/format/table_manifest.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/object.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::branch {
class BranchLocalState;
}

namespace morvex::storage::lifecycle {

using format::table_manifest::TableManifest;
using format::table_manifest::TableManifestTableProvenance;

// The object names one manifest references: built once per manifest, then
// only shared.
using ManifestObjectNames = std::shared_ptr<const std::set<ObjectName>>;

// The `table_object` names of every table reference of `manifest`, owned
// levels and inherited layers alike (duplicates collapse).
ManifestObjectNames manifest_object_names(const TableManifest& manifest);

struct LifecycleDurableTableCatalogEntry {
  TableManifestTableProvenance table_provenance;
  std::string table_identity;
  service::TableObjectFacts object_facts;

  bool operator==(const LifecycleDurableTableCatalogEntry&) const = default;
};

// Plain data owned by the durable runtime and touched only while the runtime
// is held exclusively; it has no lock of its own. A copy deep-copies both
// table maps and shares the (immutable) object-name sets, so an install can
// record into a copy and adopt it only when every step succeeded.
class LifecycleDurableTableCatalog {
 public:
  using Tables = std::map<std::string, LifecycleDurableTableCatalogEntry, std::less<>>;
  using Objects = std::map<ObjectName, std::string>;
  using Frontier = std::map<core::BranchId, ManifestObjectNames>;

  // Empty, first manifest sequence 1, no debt.
  LifecycleDurableTableCatalog() = default;

  // Records one table. The same identity again with equal facts and
  // provenance changes nothing (the debt flag included); anything different is
  // TableManifestPublicationFailed "table identity has conflicting durable
  // object facts"; a new identity whose object another identity holds is
  // "table object has conflicting durable table identity". A refusal leaves
  // the catalog as it was; a new entry sets the debt flag.
  LifecycleResult<void> record_table_with_provenance(std::string identity, service::TableObjectFacts object_facts,
                                                     TableManifestTableProvenance provenance);
  // Records every reference of `manifest`: owned levels, then each inherited
  // layer's levels, in manifest order. Stops at the first refusal; what was
  // recorded before it stays.
  LifecycleResult<void> record_manifest_tables(const TableManifest& manifest);

  // The branch's reserved manifest, replacing any earlier reserved set.
  void record_pending_publication(const core::BranchId& branch, ManifestObjectNames object_names);
  // The reserved manifest was persisted: its set becomes the branch's
  // published set, the pending entry goes, the debt clears.
  void confirm_reserved_manifest_published(const core::BranchId& branch, ManifestObjectNames object_names);
  // Both sets of the branch go; its table entries stay.
  void clear_branch_frontier(const core::BranchId& branch);
  // Whether `object_names` is still the branch's reserved set: a clear or a
  // delete of the branch drops it while its manifest is being written.
  bool is_pending_publication(const core::BranchId& branch, const ManifestObjectNames& object_names) const;
  // Every name of every published set, then of every pending set (branches
  // in id order, names in name order); a name in several sets repeats.
  std::vector<ObjectName> manifest_frontier_pinned_objects() const;

  // --- manifest sequences ---
  // Takes the next sequence and advances the counter past it at once (a
  // reserved sequence is never reused, confirmed or not). The largest u64 is
  // refused with "table manifest sequence overflow" and changes nothing.
  LifecycleResult<uint64_t> reserve_manifest_sequence();
  // A manifest of `sequence` was published on the lock (or recovered): the
  // counter becomes at least sequence + 1, the debt clears, the names become
  // the branch's published set and its pending set goes. The largest u64 is
  // refused with "table manifest sequence overflow" and changes nothing.
  LifecycleResult<void> note_manifest_published(const core::BranchId& branch, uint64_t sequence,
                                                ManifestObjectNames object_names);

  // The branch's next table manifest at `sequence`: its own levels and
  // inherited layers with the facts, objects and provenance recorded here,
  // and the retained-history and row-split sections. Reads the catalog only.
  // (table_manifest_publication.cc)
  LifecycleResult<TableManifest> build_manifest_with_sequence(const branch::BranchLocalState& branch_state,
                                                              uint64_t sequence) const;

  // --- lookups ---
  const LifecycleDurableTableCatalogEntry* find(std::string_view identity) const;
  bool contains(std::string_view identity) const { return find(identity) != nullptr; }
  bool publish_debt() const { return publish_debt_; }
  uint64_t next_manifest_sequence() const { return next_manifest_sequence_; }
  const Tables& tables() const { return tables_; }
  const Objects& objects() const { return objects_; }
  const Frontier& published_frontier() const { return published_frontier_; }
  const Frontier& pending_publications() const { return pending_publications_; }

 private:
  Tables tables_;
  Objects objects_;
  uint64_t next_manifest_sequence_ = 1;
  Frontier published_frontier_;
  Frontier pending_publications_;
  bool publish_debt_ = false;
};

std::string debug_string(const LifecycleDurableTableCatalogEntry& entry);

}  // namespace morvex::storage::lifecycle
