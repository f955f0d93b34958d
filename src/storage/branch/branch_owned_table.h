// BranchOwnedTable: one immutable table owned by a branch at one level: its
// descriptor, its open reader (sharing byte source, filter and cache with
// every copy), its recorded summary, the branch whose rows it holds and, for
// tables written by materializing an inherited layer, the layer's tag.
// A value: built once by its checking constructor, copied cheaply, read from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/branch.h"
#include "core/result.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_streamed_versions.h"
#include "storage/branch/branch_table_descriptor.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_facts.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {

// Names the inherited layer whose materialization wrote a table. Stored and
// copied here; materialization decides what it means.
struct BranchMaterializationLayerTag {
  core::BranchId source_branch_id;
  core::CommitVersion fork_version;
  bool operator==(const BranchMaterializationLayerTag&) const = default;
};

class BranchOwnedTable {
 public:
  // Checks, in order: descriptor facts equal the reader's ("branch-owned table
  // descriptor facts must match reader facts"); at least one row ("branch-owned
  // table must not be empty"); both end keys start with the owner's 16 id
  // bytes (InvalidBranchRow "branch-owned table rows must match the target branch").
  static Result<BranchOwnedTable, BranchRuntimeError> new_with_materialization_layer(
      core::BranchId branch_id, BranchTableDescriptor descriptor, table::ImmutableTableReader reader,
      table::TableSummaryExtras summary, std::optional<BranchMaterializationLayerTag> materialization_layer);

  const BranchTableDescriptor& descriptor() const { return descriptor_; }
  const table::TableRuntimeFacts& facts() const { return descriptor_.facts(); }
  const std::string& identity() const { return descriptor_.identity(); }
  BranchLevel level() const { return descriptor_.level(); }
  const table::ImmutableTableReader& reader() const { return reader_; }
  const table::TableSummaryExtras& summary() const { return summary_; }
  const core::BranchId& branch_id() const { return branch_id_; }
  const std::optional<BranchMaterializationLayerTag>& materialization_layer() const { return materialization_layer_; }

  uint64_t row_count() const { return facts().row_count(); }
  size_t row_count_usize() const { return static_cast<size_t>(facts().row_count()); }
  // The descriptor's first and last internal keys without their 8 version
  // bytes (empty for a key of 8 bytes or less). Not validated.
  table::TablePhysicalKeyBytes first_physical_key() const;
  table::TablePhysicalKeyBytes last_physical_key() const;
  // Checks both end keys of the facts as canonical internal keys (long enough,
  // the physical part decodes and encodes back to the same bytes), first then
  // last, failing with the decode's TableRuntime error. The facts never change,
  // so the verdict is reached once, when the table is built: every point read
  // and seek asks it of the tables it settles on, and a passing table answers
  // without decoding; a failing one runs the checks again for its error.
  Result<void, BranchRuntimeError> check_end_keys_canonical() const;
  // Memory held by the reader: a stable estimate from its facts and residency.
  uint64_t reader_memory_bytes() const;

  BranchOwnedTable clone() const { return *this; }

  // The same table, carrying the commit versions of the rows it was built
  // from; kept only when they span exactly the facts' commit range (anything
  // else is not this table's rows, and the table is read back as before).
  BranchOwnedTable with_streamed_versions(std::shared_ptr<const StreamedCommitVersions> versions) const;
  // Null for a table opened from stored bytes.
  const StreamedCommitVersions* streamed_versions() const { return streamed_versions_.get(); }
  // The same versions, shared, for the copy of this table at another level.
  const std::shared_ptr<const StreamedCommitVersions>& shared_streamed_versions() const { return streamed_versions_; }

 private:
  BranchOwnedTable(BranchTableDescriptor descriptor, table::ImmutableTableReader reader,
                   table::TableSummaryExtras summary, core::BranchId branch_id,
                   std::optional<BranchMaterializationLayerTag> tag)
      : descriptor_(std::move(descriptor)), reader_(std::move(reader)), summary_(std::move(summary)),
        branch_id_(branch_id), materialization_layer_(std::move(tag)) {
    end_keys_canonical_ = check_end_keys_canonical().has_value();
  }

  BranchTableDescriptor descriptor_;
  table::ImmutableTableReader reader_;
  table::TableSummaryExtras summary_;
  core::BranchId branch_id_;
  std::optional<BranchMaterializationLayerTag> materialization_layer_;
  std::shared_ptr<const StreamedCommitVersions> streamed_versions_;
  bool end_keys_canonical_ = false;  // check_end_keys_canonical passes
};

// Whether `key` is at least 16 bytes long and begins with the branch's id.
bool key_starts_with_branch(std::span<const uint8_t> key, const core::BranchId& branch_id);

std::string debug_string(const BranchOwnedTable& table);

}  // namespace morvex::storage::branch
