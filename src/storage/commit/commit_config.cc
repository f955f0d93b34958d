/*
 * Checks the batch limits first and the optional thresholds after them, returning at the first bad
 * field, so a configuration with several faults reports just the earliest in this order.
 */
#include "storage/commit/commit_config.h"

namespace morvex::storage::commit {

CommitResult<void> CommitRuntimeConfig::validate() const {
  using E = CommitRuntimeError;
  if (max_mutations_per_batch == 0) return std::unexpected(E::invalid_config("max_mutations_per_batch", "must be nonzero"));
  if (max_validation_facts_per_batch == 0)
    return std::unexpected(E::invalid_config("max_validation_facts_per_batch", "must be nonzero"));
  if (max_commit_rows_per_batch == 0)
    return std::unexpected(E::invalid_config("max_commit_rows_per_batch", "must be nonzero"));
  // Equality passes: with 4096 mutations a row limit of 4096 is accepted and 4095 is refused. The
  // fact limit takes no part in this comparison.
  if (max_commit_rows_per_batch < max_mutations_per_batch)
    return std::unexpected(E::invalid_config("max_commit_rows_per_batch",
                                             "must be greater than or equal to max_mutations_per_batch"));
  constexpr std::string_view kNonzero = "must be nonzero when configured";
  // An unset optional does not equal 0u, so a threshold left out passes and one set to zero is
  // refused.
  if (under_pressure_mutations == 0u) return std::unexpected(E::invalid_config("under_pressure_mutations", kNonzero));
  if (under_pressure_bytes == 0u) return std::unexpected(E::invalid_config("under_pressure_bytes", kNonzero));
  if (maintenance_mutations == 0u) return std::unexpected(E::invalid_config("maintenance_mutations", kNonzero));
  if (maintenance_bytes == 0u) return std::unexpected(E::invalid_config("maintenance_bytes", kNonzero));
  return {};
}

}  // namespace morvex::storage::commit
