// The durable table catalog: recording tables, the per-branch manifest
// frontier and the manifest sequence counter.
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"

#include <limits>

namespace morvex::storage::lifecycle {

namespace {

// Keeps a one-to-one link between table identities and durable objects, and tracks for each branch
// the object names of its published manifest and of one still pending. A publication reserves a
// sequence number, records its names as pending and is then confirmed, which moves the branch's
// frontier forward. Manifests whose sequence was not reserved here enter through
// note_manifest_published, which also advances the counter.
constexpr std::string_view kConflictingFacts = "table identity has conflicting durable object facts";
constexpr std::string_view kConflictingIdentity = "table object has conflicting durable table identity";

// Rebuilds the object facts from a manifest entry, so that a table read from a manifest compares
// equal to the same table recorded when it was published.
service::TableObjectFacts object_facts_of(const format::table_manifest::TableManifestTableRef& table) {
  const auto& facts = table.facts();
  return service::TableObjectFacts{
      .object = table.table_object(),
      .byte_count = facts.byte_count,
      .row_count = facts.row_count,
      .commit_min = facts.commit_range.smallest,
      .commit_max = facts.commit_range.largest,
      .data_block_count = facts.data_block_count,
  };
}

}  // namespace

ManifestObjectNames manifest_object_names(const TableManifest& manifest) {
  std::set<ObjectName> names;
  for (const auto& table : manifest.tables_in_order()) names.insert(table.get().table_object());
  // The set is shared and immutable, so its pointer can serve as the mark of one particular
  // publication in is_pending_publication().
  return std::make_shared<const std::set<ObjectName>>(std::move(names));
}

LifecycleResult<void> LifecycleDurableTableCatalog::record_table_with_provenance(
    std::string identity, service::TableObjectFacts object_facts, TableManifestTableProvenance provenance) {
  // Recording the same table again succeeds without setting the publish debt; any difference in
  // facts or provenance is refused and leaves the entry as it was.
  if (auto it = tables_.find(identity); it != tables_.end()) {
    const LifecycleDurableTableCatalogEntry& entry = it->second;
    // Field-wise equality covers the object name, every count, both ends of
    // the commit range, and the provenance with its source and fork version.
    if (entry.object_facts == object_facts && entry.table_provenance == provenance) return {};
    return std::unexpected(LifecycleError::table_manifest_publication_failed(kConflictingFacts));
  }
  // The reverse check: if object X belongs to identity "a", recording "b" with X fails. Both
  // checks run before either map is changed, so a refusal leaves the catalog untouched.
  if (auto owner = objects_.find(object_facts.object); owner != objects_.end() && owner->second != identity)
    return std::unexpected(LifecycleError::table_manifest_publication_failed(kConflictingIdentity));

  // Must come before the emplace below, which moves both the facts and the identity away.
  objects_.insert_or_assign(object_facts.object, identity);
  // A separate copy for the key, because the identity itself is moved into the entry within the
  // same call.
  std::string key = identity;
  tables_.emplace(std::move(key), LifecycleDurableTableCatalogEntry{
                                      .table_provenance = provenance,
                                      .table_identity = std::move(identity),
                                      .object_facts = std::move(object_facts),
                                  });
  publish_debt_ = true;
  return {};
}

LifecycleResult<void> LifecycleDurableTableCatalog::record_manifest_tables(const TableManifest& manifest) {
  for (const auto& ref : manifest.tables_in_order()) {
    const auto& table = ref.get();
    // Stops at the first conflict, and the tables recorded before it stay. Repeating the call is
    // harmless for those, since equal records are accepted.
    MORVEX_TRY(record_table_with_provenance(table.table_identity(), object_facts_of(table), table.table_provenance()));
  }
  return {};
}

void LifecycleDurableTableCatalog::record_pending_publication(const core::BranchId& branch,
                                                              ManifestObjectNames object_names) {
  // A branch has at most one pending publication; a newer one replaces it.
  pending_publications_.insert_or_assign(branch, std::move(object_names));
}

void LifecycleDurableTableCatalog::confirm_reserved_manifest_published(const core::BranchId& branch,
                                                                       ManifestObjectNames object_names) {
  publish_debt_ = false;
  // Replaces the branch's previous published names, which are no longer pinned unless another
  // frontier entry still holds them.
  published_frontier_.insert_or_assign(branch, std::move(object_names));
  pending_publications_.erase(branch);
}

void LifecycleDurableTableCatalog::clear_branch_frontier(const core::BranchId& branch) {
  // Drops only the pinned names; the branch's recorded tables and the sequence counter stay.
  published_frontier_.erase(branch);
  pending_publications_.erase(branch);
}

bool LifecycleDurableTableCatalog::is_pending_publication(const core::BranchId& branch,
                                                          const ManifestObjectNames& object_names) const {
  auto it = pending_publications_.find(branch);
  // Compares shared pointers, not contents: a set built separately with the same names does not
  // match. A caller must keep the pointer it recorded to find out whether its publication is still
  // the pending one.
  return it != pending_publications_.end() && it->second == object_names;
}

std::vector<ObjectName> LifecycleDurableTableCatalog::manifest_frontier_pinned_objects() const {
  std::vector<ObjectName> pinned;
  // Takes both maps, so while a publication is pending the objects of the old manifest and of the
  // new one are all listed. A name held by several entries appears more than once.
  for (const Frontier* frontier : {&published_frontier_, &pending_publications_})
    for (const auto& [branch, names] : *frontier)
      if (names) pinned.insert(pinned.end(), names->begin(), names->end());
  return pinned;
}

LifecycleResult<uint64_t> LifecycleDurableTableCatalog::reserve_manifest_sequence() {
  const uint64_t sequence = next_manifest_sequence_;
  // The maximum is never handed out, so the increment below cannot wrap; once the counter reaches
  // it, every further reservation fails.
  if (sequence == std::numeric_limits<uint64_t>::max())
    return std::unexpected(LifecycleError::table_manifest_publication_failed("table manifest sequence overflow"));
  // Advances at reservation, not at confirmation, so a publication that fails leaves a gap instead
  // of having its number reused.
  next_manifest_sequence_ = sequence + 1;
  return sequence;
}

LifecycleResult<void> LifecycleDurableTableCatalog::note_manifest_published(const core::BranchId& branch,
                                                                            uint64_t sequence,
                                                                            ManifestObjectNames object_names) {
  // Checked before anything changes, so a refused sequence leaves both frontier and counter alone.
  if (sequence == std::numeric_limits<uint64_t>::max())
    return std::unexpected(LifecycleError::table_manifest_publication_failed("table manifest sequence overflow"));
  // The counter only moves up: with 5 next, noting 9 makes it 10, while noting 3 leaves it at 5.
  if (next_manifest_sequence_ <= sequence) next_manifest_sequence_ = sequence + 1;
  confirm_reserved_manifest_published(branch, std::move(object_names));
  return {};
}

const LifecycleDurableTableCatalogEntry* LifecycleDurableTableCatalog::find(std::string_view identity) const {
  auto it = tables_.find(identity);
  // The pointer refers into the map, so it must not outlive the catalog or the entry.
  return it == tables_.end() ? nullptr : &it->second;
}

std::string debug_string(const LifecycleDurableTableCatalogEntry& entry) {
  std::string out = "LifecycleDurableTableCatalogEntry { table_provenance: ";
  out += format::table_manifest::name(entry.table_provenance.kind);
  // Source branch and fork version are printed only for a materialized table; other kinds show the
  // kind name alone.
  if (entry.table_provenance.kind == TableManifestTableProvenance::Kind::Materialized) {
    out += "(" + core::to_string(entry.table_provenance.source_branch_id) + ", " +
           std::to_string(entry.table_provenance.materialization_fork_version) + ")";
  }
  out += ", table_identity: \"" + entry.table_identity + "\", object_facts: " + service::debug_string(entry.object_facts) +
         " }";
  return out;
}

}  // namespace morvex::storage::lifecycle
