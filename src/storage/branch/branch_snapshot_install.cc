// Grouping snapshot rows by branch, naming and building their level-0 tables,
// and installing them all or nothing.
#include "storage/branch/branch_snapshot_install.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>

#include "core/hex.h"
#include "core/sha256.h"
#include "storage/branch/branch_identity.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_table_descriptor.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {

namespace {

using table::TableIdentity;
using table::TableInternalKeyBytes;
using table::TableRuntimeError;

void append_le64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// SHA-256 over the rows' digest input, as 64 lowercase hex digits. Each row's
// fixed fields go through one small buffer; the key and value are fed as is.
Result<core::Sha256Digest, core::Sha256Error> chunk_digest(std::span<const StorageRow> rows) {
  MORVEX_ASSIGN_OR_RETURN(core::Sha256Hasher hasher, core::Sha256Hasher::create());
  std::vector<uint8_t> fields;
  for (const StorageRow& row : rows) {
    const TableInternalKeyBytes key = TableInternalKeyBytes::from_row(row);
    fields.clear();
    append_le64(fields, row.timestamp.get());
    append_le64(fields, row.expiry.get());
    fields.push_back(row.is_tombstone ? 1 : 0);
    append_le64(fields, row.value.size());
    MORVEX_TRY(hasher.update(key.span()));
    MORVEX_TRY(hasher.update(fields));
    MORVEX_TRY(hasher.update(row.value));
  }
  return hasher.finish();
}

// OpenSSL fails only on its own resources, never on the rows; Publish is the
// variant that carries any lower error as its (unprinted) source.
Result<std::string, BranchRuntimeError> chunk_digest_hex(std::span<const StorageRow> rows) {
  auto digest = chunk_digest(rows);
  if (!digest) {
    return std::unexpected(branch_error::Publish{"snapshot table identity digest failed",
                                                 core::make_error_source(digest.error())});
  }
  return core::hex_bytes(*digest);
}

// A group built and installed into a fresh state, waiting for the others.
struct StagedSnapshotBranch {
  BranchLocalState state;
  std::optional<core::Timestamp> timestamp_max;
  std::vector<TableIdentity> identities;
  core::BranchId branch_id;
  uint64_t row_count = 0;
  uint64_t table_count = 0;
};

// Any own table of any state, or any table of any inherited layer of any
// state whatever its status.
bool reachable_from_set(const std::vector<BranchLocalState>& states, std::string_view identity) {
  for (const auto& state : states) {
    if (branch_reachable_table_identity_exists(identity, state.levels(), state.inherited())) return true;
  }
  return false;
}

Result<void, BranchRuntimeError> check_request(const BranchSnapshotInstallRequest& request) {
  if (request.target_data_block_size == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("target_data_block_size", "must be nonzero"));
  }
  if (request.rows_per_block == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("rows_per_block", "must be nonzero"));
  }
  if (request.filter_bits_per_key && *request.filter_bits_per_key == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("filter_bits_per_key", "must be nonzero"));
  }
  if (request.max_rows_per_output_table == 0) {
    return std::unexpected(branch_error::InvalidSnapshotInstall{"max rows per output table must be nonzero"});
  }
  std::set<core::BranchId> seen;
  const core::BranchId* previous_branch = nullptr;
  for (const BranchSnapshotInstallGroup& group : request.groups) {
    if (previous_branch && group.branch_id < *previous_branch) {
      return std::unexpected(
          branch_error::InvalidSnapshotInstall{"snapshot install branch groups must be sorted by branch id"});
    }
    if (!seen.insert(group.branch_id).second) {
      return std::unexpected(branch_error::InvalidSnapshotInstall{"snapshot install branch groups must be unique"});
    }
    if (group.rows.empty()) {
      return std::unexpected(branch_error::InvalidSnapshotInstall{"snapshot install branch groups must not be empty"});
    }
    previous_branch = &group.branch_id;
    // Every key begins with its branch's id bytes and each row must carry its
    // group's branch, so with unique groups no key can repeat across groups;
    // within a group the strict order rules repeats out.
    std::optional<TableInternalKeyBytes> previous_key;
    for (const StorageRow& row : group.rows) {
      MORVEX_TRY(require_row_branch(group.branch_id, row));
      TableInternalKeyBytes key = TableInternalKeyBytes::from_row(row);
      if (previous_key) {
        if (key == *previous_key) return std::unexpected(TableRuntimeError::duplicate_internal_key(key.to_vector()));
        if (key < *previous_key) {
          return std::unexpected(
              branch_error::InvalidSnapshotInstall{"snapshot install rows must be strictly sorted by internal key"});
        }
      }
      previous_key = std::move(key);
    }
  }
  return {};
}

// The staged state must list its tables consistently and report consistent
// observed facts (the same checks every read-view capture makes).
Result<void, BranchRuntimeError> check_staged_state(const BranchLocalState& state) {
  MORVEX_TRY(state.reachability_snapshot());
  MORVEX_TRY(state.facts());
  return {};
}

// One chunk built into an eager in-memory level-0 table of `branch_id`.
Result<BranchOwnedTable, BranchRuntimeError> build_chunk_table(const table::ImmutableTableBuilder& builder,
                                                               const core::BranchId& branch_id,
                                                               const TableIdentity& identity,
                                                               std::span<const StorageRow> rows) {
  MORVEX_ASSIGN_OR_RETURN(table::BuiltTableArtifact artifact, builder.build_from_storage_rows(identity, rows));
  table::TableRuntimeFacts facts = artifact.facts;
  table::TableSummaryExtras summary = artifact.summary;
  MORVEX_ASSIGN_OR_RETURN(table::ImmutableTableReader reader,
                          table::ImmutableTableReader::open_bytes(identity, std::move(artifact).into_bytes(),
                                                                  /*skip_bloom_build=*/false,
                                                                  /*deny_full_materialization=*/false));
  MORVEX_ASSIGN_OR_RETURN(BranchTableDescriptor descriptor,
                          BranchTableDescriptor::create(identity.str(), std::move(facts), /*level=*/0));
  return BranchOwnedTable::new_with_materialization_layer(branch_id, std::move(descriptor), std::move(reader),
                                                          std::move(summary), std::nullopt);
}

}  // namespace

Result<TableIdentity, BranchRuntimeError> snapshot_output_table_identity(std::string_view prefix,
                                                                         const core::BranchId& branch_id,
                                                                         uint64_t chunk_index,
                                                                         std::span<const StorageRow> rows) {
  std::string text(prefix);
  text += "-snapshot-";
  text += core::to_string(branch_id);
  text += '-';
  text += std::to_string(chunk_index);
  text += '-';
  MORVEX_ASSIGN_OR_RETURN(const std::string digest_hex, chunk_digest_hex(rows));
  text += digest_hex;
  auto identity = TableIdentity::create(std::move(text));
  if (!identity) return std::unexpected(BranchRuntimeError(std::move(identity).error()));
  return std::move(*identity);
}

Result<BranchSnapshotInstallRequest, BranchRuntimeError> BranchSnapshotInstallRequest::from_rows(
    std::string identity_prefix, std::vector<StorageRow> rows) {
  std::vector<BranchSnapshotInstallGroup> groups;
  std::map<core::BranchId, size_t> group_of;
  for (StorageRow& row : rows) {
    const core::BranchId branch_id = row.physical_key.branch_id();
    auto [it, inserted] = group_of.try_emplace(branch_id, groups.size());
    if (inserted) groups.push_back(BranchSnapshotInstallGroup{{}, branch_id});
    groups[it->second].rows.push_back(std::move(row));
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.branch_id < b.branch_id; });
  for (auto& group : groups) sort_rows_in_table_order(group.rows);
  // The prefix becomes the start of table object names.
  auto valid = TableIdentity::create(identity_prefix);
  if (!valid) return std::unexpected(BranchRuntimeError(std::move(valid).error()));

  BranchSnapshotInstallRequest request;
  request.identity_prefix = std::move(identity_prefix);
  request.groups = std::move(groups);
  return request;
}

Result<BranchSnapshotInstallOutcome, BranchRuntimeError> install_snapshot_rows_into_branches(
    std::vector<BranchLocalState>& states, const BranchSnapshotInstallRequest& request) {
  // Phase 1: the request and the set, before anything is built.
  MORVEX_TRY(check_request(request));
  std::map<core::BranchId, size_t> position;
  for (size_t i = 0; i < states.size(); ++i) {
    if (!position.try_emplace(states[i].branch_id(), i).second) {
      return std::unexpected(
          branch_error::InvalidBranchState{"branch state set must not contain duplicate branches"});
    }
  }
  if (request.groups.empty()) return BranchSnapshotInstallOutcome{};

  // Phase 2: stage every group; the caller's set is not touched.
  const table::ImmutableTableBuilder builder{
      .filter_bits_per_key =
          request.filter_bits_per_key ? std::optional<size_t>(*request.filter_bits_per_key) : std::nullopt,
      .rows_per_block = static_cast<size_t>(request.rows_per_block),
      .target_data_block_size = request.target_data_block_size,
      .codec = request.block_codec,
  };
  std::vector<StagedSnapshotBranch> staged;
  staged.reserve(request.groups.size());
  std::set<std::string> produced;
  for (const BranchSnapshotInstallGroup& group : request.groups) {
    auto found = position.find(group.branch_id);
    if (found == position.end()) return std::unexpected(branch_error::BranchNotFound{group.branch_id});
    const BranchLocalState& target = states[found->second];
    if (!target.is_empty()) {
      return std::unexpected(branch_error::InvalidSnapshotInstall{"snapshot install target branch must be empty"});
    }
    MORVEX_ASSIGN_OR_RETURN(BranchLocalState fresh, BranchLocalState::create(group.branch_id, target.config()));

    const std::span<const StorageRow> rows(group.rows);
    const uint64_t per_table = request.max_rows_per_output_table;
    std::vector<BranchOwnedTable> tables;
    std::vector<TableIdentity> identities;
    for (uint64_t start = 0, chunk = 0; start < rows.size(); start += per_table, ++chunk) {
      const auto chunk_rows = rows.subspan(start, std::min<uint64_t>(per_table, rows.size() - start));
      MORVEX_ASSIGN_OR_RETURN(TableIdentity identity,
                              snapshot_output_table_identity(request.identity_prefix, group.branch_id, chunk,
                                                             chunk_rows));
      MORVEX_ASSIGN_OR_RETURN(BranchOwnedTable table,
                              build_chunk_table(builder, group.branch_id, identity, chunk_rows));
      tables.push_back(std::move(table));
      identities.push_back(std::move(identity));
    }
    for (const TableIdentity& identity : identities) {
      if (!produced.insert(identity.str()).second) {
        return std::unexpected(branch_error::InvalidSnapshotInstall{"snapshot output identities must be unique"});
      }
      if (reachable_from_set(states, identity.str())) {
        return std::unexpected(
            branch_error::InvalidSnapshotInstall{"snapshot output identity must not collide with existing reachable table"});
      }
    }
    // Each install goes in front of level 0, so installing the last chunk
    // first leaves level 0 in chunk order.
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
      MORVEX_TRY(BranchLevelZeroInstaller(fresh).install_l0_table(std::move(*it)));
    }
    MORVEX_TRY(check_staged_state(fresh));
    const std::optional<core::Timestamp> newest = fresh.observed_facts().timestamp_max();
    const uint64_t table_count = identities.size();
    staged.push_back(StagedSnapshotBranch{std::move(fresh), newest, std::move(identities), group.branch_id,
                                          group.rows.size(), table_count});
  }

  // Phase 3: nothing below can fail, so replacing the states in place is the
  // same as replacing the whole set at once.
  BranchSnapshotInstallOutcome outcome;
  for (StagedSnapshotBranch& branch : staged) {
    if (branch.timestamp_max && (!outcome.max_timestamp || *branch.timestamp_max > *outcome.max_timestamp)) {
      outcome.max_timestamp = branch.timestamp_max;
    }
    for (TableIdentity& identity : branch.identities) outcome.table_identities.push_back(std::move(identity));
    outcome.installed_rows += branch.row_count;
    outcome.installed_tables += branch.table_count;
  }
  outcome.installed_branches = staged.size();
  for (StagedSnapshotBranch& branch : staged) {
    states[position.at(branch.branch_id)] = std::move(branch.state);
  }
  return outcome;
}

}  // namespace morvex::storage::branch
