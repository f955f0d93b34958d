// The `arrow_import` handler: reads one Parquet, CSV or JSON-lines file and
// writes its rows into KV pairs, JSON documents, events, vectors or a graph through the
// executor's own batch commands, so every row passes the same validation and
// commit path as a caller's batch. KV and JSON imports send one command per
// record batch (1,024 rows), each committed on its own: a failure in batch N
// keeps batches 1 to N-1. An event import sends the whole file as one
// `event_batch_append`; the vector and graph targets are import_targets.h.
//
// Runs on the thread executing the command, inside that one command.
#pragma once

#include "core/result.h"
#include "executor/error/executor_error.h"
#include "executor/output/output.h"
#include "executor/types/arrow/arrow_records.h"

namespace morvex::executor::executor {
class Executor;
}

namespace morvex::executor::arrow {

Result<output::Output, error::ExecutorError> import_file(executor::Executor& executor,
                                                         const types::arrow::ArrowImport& request);

}  // namespace morvex::executor::arrow
