// The tables of an inherited layer as inputs of the merge that materializes
// the layer: each table's rows are read through a cursor that drops rows newer
// than the fork version and rewrites the rest from the source branch's key
// space into the child's, so the merged stream is already the child's rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/branch.h"
#include "core/result.h"
#include "core/version.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/table/compaction_input.h"
#include "storage/table/table_cursor.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::branch {

// Shared by every source and cursor of one materialization stream, which runs
// on one thread; each counter saturates instead of wrapping.
struct MaterializationCounters {
  uint64_t cursors_opened = 0;
  uint64_t rows_passed = 0;
  uint64_t rows_skipped_after_fork = 0;
  uint64_t duplicate_rows = 0;
};

struct MaterializationRewrite {
  core::BranchId source_branch_id;
  core::BranchId target_branch_id;
  core::CommitVersion fork_version;
};

// Walks one table's rows in the child's key space. The rewritten keys do not
// follow the source keys' positions, so `seek` walks from the first row.
class MaterializationRewriteCursor final : public table::TableCursor {
 public:
  MaterializationRewriteCursor(std::unique_ptr<table::TableCursor> inner,
                               std::shared_ptr<MaterializationCounters> counters, MaterializationRewrite rewrite);

  Result<void, table::TableRuntimeError> seek_to_first() override;
  Result<void, table::TableRuntimeError> seek(table::KeySpan key) override;
  Result<void, table::TableRuntimeError> advance() override;
  const table::TableRow* current() const override { return current_ ? &*current_ : nullptr; }
  const table::TableInternalKeyBytes* current_key() const override {
    return current_ ? &current_->internal_key() : nullptr;
  }
  bool is_valid() const override { return current_.has_value(); }

 private:
  Result<void, table::TableRuntimeError> position_at_next_rewritten_row();

  std::unique_ptr<table::TableCursor> inner_;
  std::shared_ptr<MaterializationCounters> counters_;
  MaterializationRewrite rewrite_;
  std::optional<table::TableRow> current_;
};

// One table of the layer; `position` counts the layer's tables in level order,
// then table order within a level, from 0.
class MaterializationTableSource final : public table::TableCompactionInput {
 public:
  static Result<MaterializationTableSource, table::TableRuntimeError> create(
      size_t position, BranchOwnedTable table, std::shared_ptr<MaterializationCounters> counters,
      MaterializationRewrite rewrite);

  const table::TableIdentity& id() const override { return id_; }
  Result<std::unique_ptr<table::TableCursor>, table::TableRuntimeError> open_cursor() const override;
  bool requires_source_order_validation() const override { return false; }

 private:
  MaterializationTableSource(table::TableIdentity id, BranchOwnedTable table,
                             std::shared_ptr<MaterializationCounters> counters, MaterializationRewrite rewrite)
      : id_(std::move(id)), table_(std::move(table)), counters_(std::move(counters)), rewrite_(rewrite) {}

  table::TableIdentity id_;
  BranchOwnedTable table_;
  std::shared_ptr<MaterializationCounters> counters_;
  MaterializationRewrite rewrite_;
};

}  // namespace morvex::storage::branch
