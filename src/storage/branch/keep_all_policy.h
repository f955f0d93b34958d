// The row policy of a branch compaction without pruning: every row is kept.
#pragma once

#include "storage/table/compaction_policy.h"

namespace morvex::storage::branch {

inline table::TableCompactionDecision keep_all_policy(const table::TableCompactionRowContext&,
                                                      const table::TableRow&) {
  return table::TableCompactionDecision::keep();
}

// `keep_all_policy` as a TableCompactionPolicy object. It reads nothing of
// a row, so the merge lends it rows instead of building them.
class KeepAllCompactionPolicy final : public table::TableCompactionPolicy {
 public:
  Result<table::TableCompactionDecision, table::TableRuntimeError> decide(const table::TableCompactionRowContext&,
                                                                          const table::TableRow&) override {
    return table::TableCompactionDecision::keep();
  }
  bool decides_lent_rows() const override { return true; }
  Result<table::TableCompactionDecision, table::TableRuntimeError> decide_lent(const table::TableCompactionRowContext&,
                                                                               const table::TableRowRef&) override {
    return table::TableCompactionDecision::keep();
  }
};

inline KeepAllCompactionPolicy make_keep_all_policy() { return KeepAllCompactionPolicy(); }

}  // namespace morvex::storage::branch
