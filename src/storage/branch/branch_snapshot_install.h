// Snapshot install: turns a flat list of rows (a checkpoint snapshot's rows at
// recovery, or a fork's full-copy rows) into level-0 tables held in memory and
// installs them into fresh states that replace empty branch states. The
// install is all or nothing: the caller's state set changes only in the last
// step, after every group was staged without error. Nothing is written to
// storage here; what the caller publishes later is its own business.
//
// Free functions over values. The install runs during recovery, before any
// reader exists, or under the lifecycle runtime's lock while a fork is made;
// it takes no lock itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_local_state.h"
#include "storage/format/table/block_frame.h"
#include "storage/row.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::branch {

struct BranchSnapshotInstallGroup {
  std::vector<StorageRow> rows;
  core::BranchId branch_id;
};

struct BranchSnapshotInstallRequest {
  // Table build settings. Absent: no bloom filter.
  std::optional<uint64_t> filter_bits_per_key;
  uint64_t rows_per_block = 256;
  uint32_t target_data_block_size = 16'384;
  format::table::TableBlockCodec block_codec = format::table::TableBlockCodec::None;
  // The first component of every output table identity.
  std::string identity_prefix;
  // Sorted by branch id, each group's rows strictly by internal key.
  std::vector<BranchSnapshotInstallGroup> groups;
  uint64_t max_rows_per_output_table = 4096;

  // Groups the rows by the branch of their key (groups by branch id, rows by
  // internal key, both stably; equal keys stay for the install to refuse)
  // under the default settings above. The prefix must be one opaque name
  // component (TableRuntime InvalidConfig "table_identity").
  static Result<BranchSnapshotInstallRequest, BranchRuntimeError> from_rows(std::string identity_prefix,
                                                                           std::vector<StorageRow> rows);
  static Result<BranchSnapshotInstallRequest, BranchRuntimeError> from_rows(std::string_view identity_prefix,
                                                                           std::vector<StorageRow> rows) {
    return from_rows(std::string(identity_prefix), std::move(rows));
  }
  static Result<BranchSnapshotInstallRequest, BranchRuntimeError> from_rows(const char* identity_prefix,
                                                                           std::vector<StorageRow> rows) {
    return from_rows(std::string(identity_prefix), std::move(rows));
  }
};

struct BranchSnapshotInstallOutcome {
  // The largest newest-timestamp over the installed branches.
  std::optional<core::Timestamp> max_timestamp;
  // Groups in order, chunks in order.
  std::vector<table::TableIdentity> table_identities;
  uint64_t installed_rows = 0;
  uint64_t installed_tables = 0;
  uint64_t installed_branches = 0;

  bool operator==(const BranchSnapshotInstallOutcome&) const = default;
};

// "{prefix}-snapshot-{branch id}-{chunk index}-{sha256 of the chunk's rows}":
// the digest covers, per row in order, the internal key, the timestamp and
// expiry (8 bytes LE each), the tombstone byte, the value length (8 bytes LE)
// and the value. The same rows in the same chunk always give the same name.
// A result that is not a valid table identity is TableRuntime InvalidConfig.
Result<table::TableIdentity, BranchRuntimeError> snapshot_output_table_identity(std::string_view prefix,
                                                                                const core::BranchId& branch_id,
                                                                                uint64_t chunk_index,
                                                                                std::span<const StorageRow> rows);

// Builds each group into level-0 tables of at most max_rows_per_output_table
// rows (chunk 0 first in level 0) in a fresh state of the group's branch,
// which must be present in `states` and empty. On success every installed
// branch holds only these tables, an empty memtable and an empty timeline;
// on any failure `states` is exactly as it was.
Result<BranchSnapshotInstallOutcome, BranchRuntimeError> install_snapshot_rows_into_branches(
    std::vector<BranchLocalState>& states, const BranchSnapshotInstallRequest& request);

}  // namespace morvex::storage::branch
