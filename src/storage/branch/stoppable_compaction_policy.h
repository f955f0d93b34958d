// A row policy that lets a compaction be abandoned part-way: it asks the
// wrapped policy about every row until a stop is requested, then refuses
// the next row, which ends the run. The rows are the safe points: outputs
// the sink already took stay where they are (nothing names them yet), and
// the output being written is dropped with the run. Used for the background
// builds of a runtime that is being dropped, so its workers can be joined
// without waiting for a long merge to finish.
#pragma once

#include <stop_token>
#include <utility>

#include "storage/table/compaction_policy.h"

namespace morvex::storage::branch {

// The message of the refusal a stop gives.
inline constexpr std::string_view kCompactionStopped = "compaction stopped: its runtime is being dropped";

// Borrows the wrapped policy for the length of one run, on the run's thread.
class StoppableCompactionPolicy final : public table::TableCompactionPolicy {
 public:
  StoppableCompactionPolicy(table::TableCompactionPolicy& inner, std::stop_token stop)
      : inner_(inner), stop_(std::move(stop)) {}

  Result<table::TableCompactionDecision, table::TableRuntimeError> decide(const table::TableCompactionRowContext& context,
                                                                          const table::TableRow& row) override {
    if (stop_.stop_requested()) return std::unexpected(table::TableRuntimeError::compaction_policy(kCompactionStopped));
    return inner_.decide(context, row);
  }
  bool decides_lent_rows() const override { return inner_.decides_lent_rows(); }
  Result<table::TableCompactionDecision, table::TableRuntimeError> decide_lent(
      const table::TableCompactionRowContext& context, const table::TableRowRef& row) override {
    if (stop_.stop_requested()) return std::unexpected(table::TableRuntimeError::compaction_policy(kCompactionStopped));
    return inner_.decide_lent(context, row);
  }

 private:
  table::TableCompactionPolicy& inner_;
  std::stop_token stop_;
};

}  // namespace morvex::storage::branch
