// A branch-owned table as an input of the compaction merge. Its id ties the
// source to one table at one position of one compaction ("s<position>-h<hash
// of level, index, identity and facts>"), so retried runs over the same
// candidate name their outputs alike. Compaction reads do not fill the block
// cache: a rewrite reads every block once and would only evict hot ones.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "storage/table/compaction_input.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_error.h"
#include "storage/table/table_facts.h"
#include "storage/table/table_key_bounds.h"

namespace morvex::storage::branch {

// 64-bit FNV-1a over the length-prefixed fields: level, table index (each
// 8 bytes little-endian), the identity's bytes, then row count, commit_min
// and commit_max. Not stored anywhere.
uint64_t table_source_metadata_hash(uint64_t level, uint64_t table_index, const table::TableRuntimeFacts& facts);

// "s<position>-h<hash as 16 lower-case hex digits>".
std::string compaction_source_id_text(size_t position, uint64_t metadata_hash);

// InvalidConfig on field "compaction_source_id": "must not be empty", "is too
// large" (over 128 bytes), "must not contain nul bytes".
Result<void, table::TableRuntimeError> validate_compaction_source_id(std::string_view id);

// Immutable once made; parallel subcompactions open cursors over one source
// from their own threads. Shares the table's reader with the branch layout,
// so a table removed meanwhile stays readable until the build ends.
class BranchTableCompactionSource final : public table::TableCompactionInput {
 public:
  // `position` counts over the candidate's inputs, then its overlaps.
  static Result<BranchTableCompactionSource, table::TableRuntimeError> create(
      size_t position, uint64_t level, uint64_t table_index, std::shared_ptr<const table::ImmutableTableReader> table,
      std::optional<table::TableKeyBounds> bounds);

  const table::TableIdentity& id() const override { return id_; }
  Result<std::unique_ptr<table::TableCursor>, table::TableRuntimeError> open_cursor() const override;
  bool requires_source_order_validation() const override { return false; }

  const std::optional<table::TableKeyBounds>& bounds() const { return bounds_; }
  const table::ImmutableTableReader& table() const { return *table_; }

 private:
  BranchTableCompactionSource(table::TableIdentity id, std::shared_ptr<const table::ImmutableTableReader> table,
                              std::optional<table::TableKeyBounds> bounds)
      : id_(std::move(id)), table_(std::move(table)), bounds_(std::move(bounds)) {}

  table::TableIdentity id_;
  std::shared_ptr<const table::ImmutableTableReader> table_;
  std::optional<table::TableKeyBounds> bounds_;
};

}  // namespace morvex::storage::branch
