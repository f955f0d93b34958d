// The row policy a compaction asks about every row it reads: keep it, or drop
// it with a one-byte reason the policy chooses. Policies may keep state from
// row to row (pruning tracks the versions of the current key), so the merge
// hands them rows in walk order, each once.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "storage/table/table_error.h"
#include "storage/table/table_facts.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_ref.h"

namespace morvex::storage::table {

class TableCompactionDecision {
 public:
  enum class Kind : uint8_t { Keep, Drop };

  static constexpr TableCompactionDecision keep() { return TableCompactionDecision(Kind::Keep, 0); }
  static constexpr TableCompactionDecision drop(uint8_t reason) {
    return TableCompactionDecision(Kind::Drop, reason);
  }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_keep() const { return kind_ == Kind::Keep; }
  // The drop reason; 0 for Keep.
  constexpr uint8_t reason() const { return reason_; }
  constexpr bool operator==(const TableCompactionDecision&) const = default;

 private:
  constexpr TableCompactionDecision(Kind kind, uint8_t reason) : kind_(kind), reason_(reason) {}
  Kind kind_;
  uint8_t reason_;
};

// What a policy is told besides the row. Everything is borrowed from the
// running merge and valid only during the `decide` call.
struct TableCompactionRowContext {
  const TableIdentity& input_id;
  size_t source_index;
  // The row's 0-based position within its input.
  uint64_t source_position;
  // The row's 0-based position in the merged walk, dropped rows included.
  uint64_t ordinal;
  // Internal key of the last row kept and written in this run, across outputs.
  std::optional<std::span<const uint8_t>> previous_kept_key;
};

// Called by one compaction run on its own thread; an implementation needs no
// lock because no other thread sees it during the run.
class TableCompactionPolicy {
 public:
  virtual ~TableCompactionPolicy() = default;
  virtual Result<TableCompactionDecision, TableRuntimeError> decide(const TableCompactionRowContext& context,
                                                                    const TableRow& row) = 0;
  // True when the policy decides from the row as its input lends it, so the
  // merge asks decide_lent and never builds owned rows for it.
  virtual bool decides_lent_rows() const { return false; }
  // Asked instead of decide when decides_lent_rows() answers true.
  virtual Result<TableCompactionDecision, TableRuntimeError> decide_lent(const TableCompactionRowContext& context,
                                                                         const TableRowRef& row) {
    (void)context;
    (void)row;
    MORVEX_CHECK(false, "decide_lent asked of a policy that decides owned rows");
    return TableCompactionDecision::keep();
  }
};

// Lets a plain function of context and row serve as a policy. The function
// may answer a bare decision (a policy that never fails) or a Result.
template <class F>
class FunctionTableCompactionPolicy final : public TableCompactionPolicy {
 public:
  explicit FunctionTableCompactionPolicy(F function) : function_(std::move(function)) {}

  Result<TableCompactionDecision, TableRuntimeError> decide(const TableCompactionRowContext& context,
                                                            const TableRow& row) override {
    return function_(context, row);
  }

 private:
  F function_;
};

template <class F>
FunctionTableCompactionPolicy<std::decay_t<F>> policy_from_function(F&& function) {
  return FunctionTableCompactionPolicy<std::decay_t<F>>(std::forward<F>(function));
}

}  // namespace morvex::storage::table
