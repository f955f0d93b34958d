// Cuts a stream of rows, already in table order, into tables of at most
// `max_rows` rows each, naming every table through a callback. The
// materialization of inherited layers writes its rewritten rows through it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/table/built_table_artifact.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/table_error.h"
#include "storage/table/table_facts.h"
#include "storage/table/table_row.h"

namespace morvex::storage::table {

struct TableStreamingArtifacts {
  std::vector<BuiltTableArtifact> artifacts;
  size_t artifact_count = 0;
  uint64_t total_bytes = 0;
  size_t peak_pending_rows = 0;
};

// Owned by one caller on one thread; dropped after its first failure.
class TableStreamingArtifactBuilder {
 public:
  // Given the ordinal of the table being cut (0 first) and its rows.
  using IdentityFor = std::function<Result<TableIdentity, TableRuntimeError>(size_t, std::span<const TableRow>)>;

  TableStreamingArtifactBuilder(ImmutableTableBuilder config, size_t max_rows, IdentityFor identity_for)
      : config_(config), identity_for_(std::move(identity_for)), max_rows_(max_rows) {}

  // Cuts a table first when `max_rows` rows are already pending (so with
  // `max_rows` 0 every table holds one row).
  Result<void, TableRuntimeError> push(TableRow row);
  // Builds a table from the pending rows, if any.
  Result<void, TableRuntimeError> flush();
  Result<TableStreamingArtifacts, TableRuntimeError> finish() &&;

  size_t pending_rows() const { return pending_.size(); }
  size_t artifact_count() const { return artifact_count_; }

 private:
  ImmutableTableBuilder config_;
  std::vector<TableRow> pending_;
  std::vector<BuiltTableArtifact> artifacts_;
  IdentityFor identity_for_;
  size_t max_rows_;
  size_t artifact_count_ = 0;
  uint64_t total_bytes_ = 0;
  size_t peak_pending_rows_ = 0;
};

}  // namespace morvex::storage::table
