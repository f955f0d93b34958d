// The two exports that read a collection or a graph's edges into one record
// batch for the export driver (arrow_export.h) to write. Both read only
// through the executor's own commands, in pages of at most 1,000 keys or
// hits, each command seeing the branch's latest state (no common snapshot).
//
// Vector batch: key, embedding (FixedSizeList of Float32 of the collection's
// dimension, child "item"), metadata (compact JSON text or null), version,
// timestamp, vector_revision; rows in key order.
// Edge batch: graph, src, edge_type, dst, weight, properties (compact JSON
// text or null), version, timestamp; rows grouped by source node in node
// order, every edge once, read as the outgoing hits of its source node.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "columnar/record_batch.h"
#include "core/result.h"
#include "executor/error/executor_error.h"

namespace morvex::executor::executor {
class Executor;
}

namespace morvex::executor::arrow {

Result<columnar::RecordBatch, error::ExecutorError> export_vector(executor::Executor& executor,
                                                                  const std::optional<std::string>& branch,
                                                                  const std::optional<std::string>& space,
                                                                  const std::string& collection,
                                                                  const std::optional<std::string>& prefix,
                                                                  std::optional<uint64_t> limit);

Result<columnar::RecordBatch, error::ExecutorError> export_graph_edges(executor::Executor& executor,
                                                                       const std::optional<std::string>& branch,
                                                                       const std::optional<std::string>& space,
                                                                       const std::string& graph,
                                                                       std::optional<uint64_t> limit);

// The page size of the next list read: the smaller of what the limit leaves and 1,000.
inline uint64_t export_page_size(uint64_t limit, uint64_t count) {
  constexpr uint64_t kExportPage = 1000;
  return std::min<uint64_t>(limit - count, kExportPage);
}

}  // namespace morvex::executor::arrow
