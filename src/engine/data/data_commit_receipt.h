// DataCommitReceipt: what one commit of a KV, JSON or event service reports:
// the commit's wall-clock instant, version and timestamp and durability as
// storage gave them, and the counts of the caller's own puts and deletes
// (registration rows of a new space are never counted). It is the one
// receipt from the storage summary up to the executor's commit receipt, made
// in one place (`data_commit_receipt`).
#pragma once

#include <cstdint>
#include <optional>

#include "core/time.h"
#include "core/version.h"
#include "storage/api/commit_summary.h"

namespace morvex::engine::data {

// The storage API's durability class, carried up unchanged.
using DataCommitDurability = storage::api::CommitSummaryDurability;

struct DataCommitReceipt {
  std::optional<core::Timestamp> committed_at;
  core::CommitVersion version;
  core::Timestamp timestamp;
  uint64_t put_count = 0;
  uint64_t delete_count = 0;
  DataCommitDurability durability = DataCommitDurability::NotDurable;
  bool operator==(const DataCommitReceipt&) const = default;
};

// The receipt of the commit `summary` reports, with the caller's own counts.
inline DataCommitReceipt data_commit_receipt(const storage::api::CommitSummary& summary, uint64_t puts,
                                             uint64_t deletes) {
  return DataCommitReceipt{.committed_at = summary.committed_at,
                           .version = summary.version,
                           .timestamp = summary.timestamp,
                           .put_count = puts,
                           .delete_count = deletes,
                           .durability = summary.durability_class()};
}

}  // namespace morvex::engine::data
