// The `arrow_export` handler: reads one data model of a branch through the
// executor's own list and read commands, run inside this one command on its
// thread (list pages of at most 1,000 keys or nodes, no common snapshot;
// each listed document is read as json_get reads it, through the family's
// service, its stored compact text taken as it is),
// builds one record batch per output file in memory and writes it as one
// Parquet, CSV or JSON-lines file (a nodes file and an edges file for a
// graph, graph_paths). Nothing is written to the database and no file is
// touched before the last read succeeded.
//
// Columns: KV key, key_encoding, value, value_encoding ("utf8" for valid
// UTF-8, else "base64"), version, timestamp; JSON key, document (compact
// text, members in byte order), version, timestamp, document_version; event
// sequence, event_type, payload, event_timestamp, version, timestamp,
// previous_hash, hash; graph nodes graph, node_id, properties, binding,
// version, timestamp; vectors and edges: export_sources.h.
#pragma once

#include "core/result.h"
#include "executor/error/executor_error.h"
#include "executor/output/output.h"
#include "executor/types/arrow/arrow_records.h"

namespace morvex::executor::executor {
class Executor;
struct HandlerContext;
}

namespace morvex::executor::arrow {

// `context` is the running command's: the JSON export reads its documents
// through the JSON-document family's service on it.
Result<output::Output, error::ExecutorError> export_file(executor::Executor& executor,
                                                         const executor::HandlerContext& context,
                                                         const types::arrow::ArrowExport& request);

}  // namespace morvex::executor::arrow
