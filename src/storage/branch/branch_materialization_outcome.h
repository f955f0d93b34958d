// What installing a materialized inherited layer reports: the tables it
// installed and the rows its replacement tables cover, and which of the three
// ways it ended (installed now, finished from replacement tables an earlier
// attempt installed, or found the layer already gone or materialized).
//
// A plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::branch {

enum class BranchMaterializationOutcomeKind : uint8_t {
  Installed = 0,
  CompletedExisting = 1,
  AlreadyMaterialized = 2,
};
std::string_view name(BranchMaterializationOutcomeKind kind);

struct BranchMaterializationOutcome {
  std::vector<table::TableIdentity> installed_tables;  // in install order
  core::BranchId branch_id;
  core::BranchId source_branch_id;
  core::CommitVersion fork_version;
  size_t layer_index = 0;
  uint64_t rows_materialized = 0;
  uint64_t new_table_count = 0;
  uint64_t rows_skipped_after_fork = 0;
  uint64_t duplicate_rows = 0;
  uint64_t remaining_inherited_layers = 0;
  uint64_t replacement_table_count = 0;
  BranchMaterializationOutcomeKind kind = BranchMaterializationOutcomeKind::Installed;

  bool operator==(const BranchMaterializationOutcome&) const = default;
};

std::string debug_string(const BranchMaterializationOutcome& outcome);

}  // namespace morvex::storage::branch
