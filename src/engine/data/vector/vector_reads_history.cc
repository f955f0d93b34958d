// The history of one vector key: every version the storage retains for the
// key's row, writes and deletes alike, newest first, each decoded against the
// collection named by the call and paired with the commit instant of its
// version. A deleted collection keeps its history readable.
#include "engine/data/vector/vector_reads.h"

namespace morvex::engine::data::vector {

namespace vector_history_instants {

// Row i takes instant i; the storage answers one instant per requested version.
void attach_committed_at(std::vector<VectorHistoryRow>& rows, const std::vector<std::optional<uint64_t>>& instants) {
  for (size_t i = 0; i < rows.size() && i < instants.size(); ++i) {
    if (instants[i]) rows[i].committed_at = core::Timestamp(*instants[i]);
  }
}

}  // namespace vector_history_instants

EngineResult<std::optional<VectorHistory>> VectorReads::history(const VectorCollectionName& collection,
                                                                const VectorKey& key) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_collection_config_history(record, collection));
  MORVEX_ASSIGN_OR_RETURN(auto stored,
                          store_.persistence().read_history(store_.vector_address(record, collection, key), true));
  std::vector<VectorHistoryRow> rows;
  std::vector<uint64_t> versions;
  rows.reserve(stored.size());
  versions.reserve(stored.size());
  for (const auto& row : stored) {
    VectorHistoryRow version{.entry = std::nullopt,
                             .version = core::CommitVersion(row.commit_version),
                             .timestamp = core::Timestamp(row.commit_timestamp),
                             .vector_revision = std::nullopt,
                             .tombstone = row.tombstone,
                             .committed_at = std::nullopt};
    if (!row.tombstone) {
      MORVEX_ASSIGN_OR_RETURN(auto entry, store_.entry_from_row(collection, key, row));
      version.vector_revision = entry.vector_revision;
      version.entry = std::move(entry);
    }
    versions.push_back(row.commit_version);
    rows.push_back(std::move(version));
  }
  MORVEX_ASSIGN_OR_RETURN(auto instants,
                          store_.persistence().committed_at_for_versions(record.storage_branch_id, versions));
  vector_history_instants::attach_committed_at(rows, instants);
  return VectorHistory::from_rows(std::move(rows));
}

}  // namespace morvex::engine::data::vector
