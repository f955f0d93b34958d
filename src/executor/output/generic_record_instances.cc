// Maybe<T>, BatchItem<T> and BatchResult<T> instantiated, from their
// descriptions, for each item record the families answer with: here, where
// the Output payloads that carry them are declared, so their codecs are
// compiled once instead of in every file that names the records. A record
// missing from this list fails at link time, not at run time.
#include <nlohmann/json.hpp>

#include "executor/output/output_payloads.h"
#include "executor/types/common/generic_record_codecs.h"

namespace morvex::executor {

// The point reads: a KV value, an event, a graph node or edge, a vector; and
// the version history, which the record's own tests carry as a second item.
template struct types::common::Maybe<types::kv_branch::VersionedValue>;
template struct types::common::Maybe<types::kv_branch::HistoryResult>;
template struct types::common::Maybe<types::event::EventVersionedData>;
template struct types::common::Maybe<types::graph::GraphNodeDataOutput>;
template struct types::common::Maybe<types::graph::GraphEdgeDataOutput>;
template struct types::common::Maybe<types::vector::VectorVersionedData>;

// The batches of every family.
template struct types::common::BatchItem<types::kv_branch::BatchItemResult>;
template struct types::common::BatchItem<types::kv_branch::BatchGetItemResult>;
template struct types::common::BatchItem<types::kv_branch::BatchExistsItemResult>;
template struct types::common::BatchItem<types::common::BatchExistsPresence>;
template struct types::common::BatchItem<types::json::JsonBatchItemResult>;
template struct types::common::BatchItem<types::json::JsonBatchGetItemResult>;
template struct types::common::BatchItem<types::event::EventBatchAppendItemResult>;
template struct types::common::BatchItem<types::graph::GraphBatchItemResult>;
template struct types::common::BatchItem<types::vector::VectorBatchItemResult>;
template struct types::common::BatchItem<types::vector::VectorBatchGetItemResult>;

template struct types::common::BatchResult<types::kv_branch::BatchItemResult>;
template struct types::common::BatchResult<types::kv_branch::BatchGetItemResult>;
template struct types::common::BatchResult<types::kv_branch::BatchExistsItemResult>;
template struct types::common::BatchResult<types::common::BatchExistsPresence>;
template struct types::common::BatchResult<types::json::JsonBatchItemResult>;
template struct types::common::BatchResult<types::json::JsonBatchGetItemResult>;
template struct types::common::BatchResult<types::event::EventBatchAppendItemResult>;
template struct types::common::BatchResult<types::graph::GraphBatchItemResult>;
template struct types::common::BatchResult<types::vector::VectorBatchItemResult>;
template struct types::common::BatchResult<types::vector::VectorBatchGetItemResult>;

}  // namespace morvex::executor
