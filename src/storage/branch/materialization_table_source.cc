/*
 * Feeds a merge with one table's rows, already filtered and rewritten. The source opens a cursor
 * over its table and wraps it in the rewriting cursor, which holds one rewritten row at a time.
 * Every move of the wrapper first moves the inner cursor, then settles on the next row that may
 * pass. Source and cursors add to the same counters, which shared ownership keeps alive.
 */
#include "storage/branch/materialization_table_source.h"

#include <string>

#include "core/saturating.h"
#include "storage/branch/branch_identity.h"
#include "storage/branch/branch_table_compaction_source.h"

namespace morvex::storage::branch {

MaterializationRewriteCursor::MaterializationRewriteCursor(std::unique_ptr<table::TableCursor> inner,
                                                           std::shared_ptr<MaterializationCounters> counters,
                                                           MaterializationRewrite rewrite)
    : inner_(std::move(inner)), counters_(std::move(counters)), rewrite_(rewrite) {}

Result<void, table::TableRuntimeError> MaterializationRewriteCursor::position_at_next_rewritten_row() {
  // Cleared first, so running out of rows or failing below leaves the cursor invalid instead of
  // showing the previous row.
  current_.reset();
  // The fork version itself still passes: with a fork at 10, a row at 10 is kept and one at 11 is
  // skipped and counted.
  while (inner_->is_valid() && inner_->current()->row().commit_version > rewrite_.fork_version) {
    core::saturating_increment(counters_->rows_skipped_after_fork);
    MORVEX_TRY(inner_->advance());
  }
  if (!inner_->is_valid()) return {};
  auto rewritten = rewrite_row_branch(inner_->current()->row(), rewrite_.source_branch_id, rewrite_.target_branch_id);
  if (!rewritten)
    return std::unexpected(table::TableRuntimeError::invalid_config("materialization_row_branch", "rewrite failed"));
  core::saturating_increment(counters_->rows_passed);
  current_.emplace(std::move(*rewritten));
  return {};
}

Result<void, table::TableRuntimeError> MaterializationRewriteCursor::seek_to_first() {
  MORVEX_TRY(inner_->seek_to_first());
  return position_at_next_rewritten_row();
}

Result<void, table::TableRuntimeError> MaterializationRewriteCursor::seek(table::KeySpan key) {
  // Each seek starts over, so rows it walks past are counted again as passed or skipped. When
  // every rewritten key is below `key`, it succeeds and leaves the cursor invalid.
  MORVEX_TRY(seek_to_first());
  while (current_ && table::compare_key_bytes(current_->internal_key().span(), key) < 0) MORVEX_TRY(advance());
  return {};
}

Result<void, table::TableRuntimeError> MaterializationRewriteCursor::advance() {
  MORVEX_TRY(inner_->advance());
  return position_at_next_rewritten_row();
}

Result<MaterializationTableSource, table::TableRuntimeError> MaterializationTableSource::create(
    size_t position, BranchOwnedTable table, std::shared_ptr<MaterializationCounters> counters,
    MaterializationRewrite rewrite) {
  std::string id_text = "materialization-source-" + std::to_string(position);
  // The text is checked before the next line moves it away; position 3 gives
  // "materialization-source-3".
  MORVEX_TRY(validate_compaction_source_id(id_text));
  MORVEX_ASSIGN_OR_RETURN(auto id, table::TableIdentity::create(std::move(id_text)));
  return MaterializationTableSource(std::move(id), std::move(table), std::move(counters), rewrite);
}

Result<std::unique_ptr<table::TableCursor>, table::TableRuntimeError> MaterializationTableSource::open_cursor() const {
  core::saturating_increment(counters_->cursors_opened);
  // A rewrite reads every block once; filling the cache would only evict hot blocks.
  auto inner = std::make_unique<table::ImmutableTableCursor>(table_.reader().table_rows().cursor(std::nullopt, false));
  return std::unique_ptr<table::TableCursor>(
      std::make_unique<MaterializationRewriteCursor>(std::move(inner), counters_, rewrite_));
}

}  // namespace morvex::storage::branch
