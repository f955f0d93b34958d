// Building and installing in-memory flush tables.
#include "storage/lifecycle/rewrite/flush_cache.h"

#include "storage/branch/branch_level_zero_install.h"
#include "storage/lifecycle/rewrite/flush_artifact.h"
#include "storage/lifecycle/rewrite/flush_errors.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::lifecycle {

LifecycleResult<std::optional<PreparedCacheFlush>> prepare_cache_flush_with_budget(
    const branch::BranchLocalState& state, const FlushFrozenRequest& request, const StorageBudgetLedger* budget,
    std::optional<uint32_t> data_block_bytes) {
  const auto& frozen = state.frozen();
  MORVEX_ASSIGN_OR_RETURN(const auto selected, frozen_index_to_flush(request, state.branch_id(), frozen.size()));
  if (!selected) return std::optional<PreparedCacheFlush>();
  const size_t index = *selected;
  // The table is read from the rows, never from its encoding: the encoding
  // is only counted as it is written, and dropped.
  MORVEX_ASSIGN_OR_RETURN(auto artifact, build_frozen_artifact(frozen, request, index, data_block_bytes,
                                                               format::table::TableBlockCodec::None,
                                                               /*keep_bytes=*/false));
  const uint64_t table_bytes = artifact.facts.byte_count();
  if (budget != nullptr) {
    MORVEX_TRY(budget->check_available(StorageBudgetPool::GeneratedArtifact, table_bytes, 0,
                                       "flush artifact exceeds generated artifact budget"));
    MORVEX_TRY(budget->check_available(StorageBudgetPool::TableReader, table_bytes, 1,
                                       "flush table reader exceeds storage budget"));
  }
  if (!artifact.filter) {
    return std::unexpected(LifecycleError::maintenance_task_failed("flush build must keep its filter"));
  }
  const table::TableIdentity identity = artifact.facts.identity();
  table::TableRuntimeFacts facts = artifact.facts;
  table::TableSummaryExtras summary = std::move(artifact.summary);
  // Nothing on the flush path reads the table's content fingerprint, so it is
  // worked out only if asked: the kept rows encoded again with this build's
  // own settings are the very bytes it counted, so their fingerprint is the
  // one hashing them here would have given.
  MORVEX_ASSIGN_OR_RETURN(table::ImmutableTableBuilder encoding,
                          flush_table_builder(data_block_bytes, format::table::TableBlockCodec::None));
  encoding.keep_rows = false;
  auto fingerprint = [encoding, identity](table::TableRowSpan rows)
      -> Result<table::TableContentFingerprint, table::TableRuntimeError> {
    MORVEX_ASSIGN_OR_RETURN(auto encoded, encoding.build_from_rows(identity, rows));
    return table::table_content_fingerprint_from_bytes(encoded.bytes);
  };
  // The builder lent the memtable's rows it encoded, in table order, and kept
  // the filter it wrote over their keys at the reader's own density: the
  // reader takes both as they are instead of copying, decoding or hashing
  // every row again.
  static_assert(kFlushFilterBitsPerKey == table::kReaderFilterBitsPerKey);
  table::TableRowList rows =
      artifact.lent_rows ? std::move(*artifact.lent_rows) : table::TableRowList(std::move(artifact.rows));
  auto reader = table::ImmutableTableReader::from_built_rows(artifact.facts, std::move(fingerprint), std::move(rows),
                                                             std::move(*artifact.filter), false);
  if (!reader) return std::unexpected(flush_table_error(std::move(reader).error()));
  MORVEX_ASSIGN_OR_RETURN(auto table,
                          branch_owned_table(request.branch_id, identity, std::move(*reader), std::move(summary)));
  return std::optional<PreparedCacheFlush>(PreparedCacheFlush{request, std::move(table), std::move(facts), index,
                                                               branch::FrozenMemtableIdentity::of(frozen[index])});
}

FlushFrozenOutcome install_prepared_cache_flush(branch::BranchLocalState& state, PreparedCacheFlush prepared) {
  FlushFrozenOutcome outcome;
  outcome.frozen_index = prepared.frozen_index;
  outcome.branch_id = prepared.request.branch_id;
  const uint64_t rows = prepared.table.row_count();
  // The reader serves the very rows the builder took from that sealed
  // memtable, so they match it by construction.
  auto report = branch::BranchLevelZeroInstaller(state).replace_frozen_with_table_built_from(prepared.frozen,
                                                                                             std::move(prepared.table));
  if (!report) {
    outcome.error = LifecycleError::branch_runtime_failed(std::move(report).error());
    return outcome;
  }
  outcome.install_report = std::move(*report);
  outcome.tables.push_back(
      FlushOutcomeTable{prepared.facts.identity().str(), prepared.facts, std::nullopt, std::nullopt});
  outcome.rows = rows;
  return outcome;
}

LifecycleResult<FlushFrozenOutcome> flush_cache_branch_with_budget(branch::BranchLocalState& state,
                                                                  const FlushFrozenRequest& request,
                                                                  const StorageBudgetLedger* budget,
                                                                  std::optional<uint32_t> data_block_bytes) {
  MORVEX_ASSIGN_OR_RETURN(auto prepared, prepare_cache_flush_with_budget(state, request, budget, data_block_bytes));
  if (!prepared) {
    FlushFrozenOutcome nothing;
    nothing.branch_id = request.branch_id;
    return nothing;
  }
  return install_prepared_cache_flush(state, std::move(*prepared));
}

}  // namespace morvex::storage::lifecycle
