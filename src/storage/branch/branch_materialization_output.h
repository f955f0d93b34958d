// What the materialization stream of an inherited layer produces: the
// summary of the rows it kept (with a running fingerprint over them, so that
// a second pass can prove it saw exactly the same rows), the built output
// tables, the mode a stream runs in (build tables, or verify against tables
// built earlier) and the prepared output a build hands to the install.
//
// Plain values; a stream and its summary belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/row.h"
#include "storage/table/built_table_artifact.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {

// Rows per output table of a materialization, and the build settings: small
// uncompressed blocks and no bloom filter (a materialized table is read
// mostly by the child's scans and is rewritten by its first compaction).
inline constexpr size_t kMaterializationRowsPerTable = 4096;
table::ImmutableTableBuilder materialization_table_builder();

struct MaterializedRowsSummary {
  uint64_t rows = 0;
  // 64-bit FNV-1a over the recorded rows, started from the offset basis at
  // the first row; 0 while none is recorded.
  uint64_t fingerprint = 0;
  uint64_t rows_skipped_after_fork = 0;
  uint64_t duplicate_rows = 0;

  static constexpr uint64_t kFingerprintBasis = 0xcbf29ce484222325ULL;

  // Folds one kept row into the fingerprint (internal key, timestamp,
  // expiry, tombstone flag, value, each preceded by its length as 8
  // little-endian bytes) and counts it, saturating.
  void record_row(const table::TableInternalKeyBytes& internal_key, const StorageRow& row);
  bool operator==(const MaterializedRowsSummary&) const = default;
};

struct MaterializedRows {
  std::vector<table::BuiltTableArtifact> artifacts;  // none in verify mode
  MaterializedRowsSummary summary;
};

// Build: cut the kept rows into output tables named from the prefix, the
// first table numbered `first_output_number`. Verify: the kept rows must be
// exactly the rows of these artifacts (borrowed for the stream), in order.
struct MaterializationStreamMode {
  struct Build {
    std::string output_identity_prefix;
    uint64_t first_output_number = 0;
  };
  struct Verify {
    std::span<const table::BuiltTableArtifact> artifacts;
  };
  std::variant<Build, Verify> mode;

  static MaterializationStreamMode build(std::string prefix, uint64_t first_output_number) {
    return {Build{std::move(prefix), first_output_number}};
  }
  static MaterializationStreamMode verify(std::span<const table::BuiltTableArtifact> artifacts) {
    return {Verify{artifacts}};
  }
};

struct BranchMaterializationPreparedOutput {
  std::vector<table::BuiltTableArtifact> artifacts;  // in build order
  core::BranchId branch_id;
  core::BranchId source_branch_id;
  core::CommitVersion fork_version;
  size_t layer_index = 0;
  MaterializedRowsSummary summary;
  uint64_t rows_skipped_after_fork = 0;
  uint64_t duplicate_rows = 0;
  // Own tables already tagged with this layer when the output was prepared.
  uint64_t existing_replacement_rows = 0;
  uint64_t existing_replacement_tables = 0;
  // The source identity again; checked against the request at install.
  BranchMaterializationLayerTag expected_source_identity;
};

std::string debug_string(const MaterializedRowsSummary& summary);
std::string debug_string(const BranchMaterializationPreparedOutput& prepared);

}  // namespace morvex::storage::branch
