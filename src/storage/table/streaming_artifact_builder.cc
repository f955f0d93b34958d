// Row-count cuts for streamed table rewrites.
#include "storage/table/streaming_artifact_builder.h"
#include "core/saturating.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace morvex::storage::table {
// Cuts before adding, so a full table stays pending until the next row or finish: with max_rows 2,
// rows a, b, c build one table of a and b and leave c pending.
Result<void, TableRuntimeError> TableStreamingArtifactBuilder::push(TableRow row) {
  if (pending_.size() >= max_rows_) MORVEX_TRY(flush());
  pending_.push_back(std::move(row));
  peak_pending_rows_ = std::max(peak_pending_rows_, pending_.size());
  return {};
}

Result<void, TableRuntimeError> TableStreamingArtifactBuilder::flush() {
  if (pending_.empty()) return {};
  // The rows leave pending_ before either step that can fail, so a failure loses them and the
  // builder cannot be retried.
  std::vector<TableRow> rows = std::move(pending_);
  pending_.clear();
  MORVEX_ASSIGN_OR_RETURN(TableIdentity identity, identity_for_(artifact_count_, rows));
  MORVEX_ASSIGN_OR_RETURN(BuiltTableArtifact artifact, config_.build_from_rows(std::move(identity), rows));
  total_bytes_ = core::saturating_add(total_bytes_, artifact.facts.byte_count());
  artifacts_.push_back(std::move(artifact));
  ++artifact_count_;
  return {};
}

Result<TableStreamingArtifacts, TableRuntimeError> TableStreamingArtifactBuilder::finish() && {
  // Cuts the last, possibly short table; if no row was ever pushed, the result holds no artifacts.
  MORVEX_TRY(flush());
  identity_for_ = nullptr;
  return TableStreamingArtifacts{std::move(artifacts_), artifact_count_, total_bytes_, peak_pending_rows_};
}

}  // namespace morvex::storage::table
