// The vector and graph targets of `arrow_import`. The vector target fills an
// existing collection, one `vector_batch_upsert` (one commit) per record
// batch that yields entries; a failure in batch N keeps batches 1 to N-1. The
// graph target reads a node file and an edge file (graph_paths), converts
// both completely and sends one `graph_batch_write`, so any column or cell
// error leaves the graph untouched, and a write above the storage commit
// bound is refused whole by the command, never split.
#pragma once

#include <string>

#include "columnar/record_batch.h"
#include "core/result.h"
#include "executor/arrow/import_batches.h"
#include "executor/arrow/import_mapping.h"
#include "executor/types/arrow/arrow_records.h"

namespace morvex::executor::arrow {

Result<ImportCounters, error::ExecutorError> import_vector(executor::Executor& executor,
                                                           const types::arrow::ArrowImport& request,
                                                           const std::string& collection, const columnar::Table& table,
                                                           const ImportMapping& mapping);

Result<ImportCounters, error::ExecutorError> import_graph(executor::Executor& executor,
                                                          const types::arrow::ArrowImport& request,
                                                          types::arrow::ArrowFileFormat format,
                                                          const std::string& graph);

}  // namespace morvex::executor::arrow
