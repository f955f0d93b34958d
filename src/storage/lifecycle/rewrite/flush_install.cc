// The install step of a durable flush.
#include "storage/lifecycle/rewrite/flush_install.h"

#include "storage/branch/branch_level_zero_install.h"
#include "storage/lifecycle/rewrite/flush_errors.h"

namespace morvex::storage::lifecycle {

// Swaps one frozen memtable in `state` for its prepared level-0 tables. A prepared value that
// already carries a finished outcome is returned as is, with `state` untouched. Otherwise the
// facts are copied apart from the tables, because the installer takes the tables while either
// result still has to name the published objects.
FlushFrozenOutcome install_prepared_durable_flush(branch::BranchLocalState& state, PreparedDurableFlush prepared) {
  if (auto* finished = std::get_if<FlushFrozenOutcome>(&prepared.prepared)) return std::move(*finished);
  auto& outputs = std::get<std::vector<PreparedFlushOutput>>(prepared.prepared);
  std::vector<PublishedFlushOutput> pairs;
  std::vector<branch::BranchOwnedTable> tables;
  pairs.reserve(outputs.size());
  tables.reserve(outputs.size());
  for (auto& output : outputs) {
    pairs.emplace_back(output.facts, output.object_facts);
    tables.push_back(std::move(output.table));
  }
  // Matched by identity because the index was taken at prepare time. `derived_rows` accounts for
  // the added timeline rows: 100 memtable rows and 3 derived ones make 103 output rows.
  auto report = branch::BranchLevelZeroInstaller(state).replace_frozen_with_level_zero_tables_by_identity(
      prepared.frozen_identity, std::move(tables), prepared.derived_rows);
  if (!report) {
    return FlushFrozenOutcome::published_not_installed_outcome(prepared.request, prepared.frozen_index, pairs,
                                                               LifecycleError::branch_runtime_failed(std::move(report).error()));
  }
  FlushFrozenOutcome outcome;
  outcome.frozen_index = prepared.frozen_index;
  outcome.install_report = std::move(*report);
  outcome.branch_id = prepared.request.branch_id;
  for (auto& [facts, object_facts] : pairs) {
    // Saturates instead of wrapping: at UINT64_MAX - 5, adding 10 gives UINT64_MAX.
    outcome.rows = outcome.rows > UINT64_MAX - facts.row_count() ? UINT64_MAX : outcome.rows + facts.row_count();
    outcome.tables.push_back(FlushOutcomeTable{facts.identity().str(), facts, object_facts.object, object_facts});
  }
  return outcome;
}

}  // namespace morvex::storage::lifecycle
