// The converters between the vector commands' records and the engine's
// vector values, shared by every vector handler. Input converters validate
// through the engine's own constructors, so each failure carries the
// engine's code and message; result converters copy the engine's answer
// field for field and compute nothing.
//
// API (inputs):
//   vector_collection_name(text)         VectorCollectionName::create
//   vector_key(text) / optional_vector_key(text?)   1,024 bytes at most, no zero byte, empty allowed
//   vector_embedding(wire)               VectorEmbedding::from_wire: narrowed to f32, underflow refused
//   optional_vector_metadata(value?)     VectorMetadata::create (a JSON object, 16 MiB at most)
//   vector_filter(filter) / optional_vector_filter(filter?)   one engine condition per condition,
//                                        in order, the scalar keeping its kind; `op` is always eq
//   vector_upsert_entry(entry)           key, then vector, then metadata
//   vector_metric(metric)                the engine's metric of the same name
// API (results):
//   vector_collection_info(info), vector_match(match), vector_matches(result),
//   vector_index_diagnostics(diagnostics)
//   vector_data(entry), vector_versioned_data(entry), vector_history_item(key, row)
//   vector_write_output(collection, key, receipt, revision, created)   "vector_write_result"
//   vector_bulk_delete_output(collection, outcome)                      "vector_bulk_delete_result"
//   vector_key_page_output(page)         a key page; has_more and the cursor agree or the engine is broken
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "engine/data/data_commit_receipt.h"
#include "engine/data/vector/vector_candidate.h"
#include "engine/data/vector/vector_change_outcome.h"
#include "engine/data/vector/vector_config.h"
#include "engine/data/vector/vector_embedding.h"
#include "engine/data/vector/vector_entry.h"
#include "engine/data/vector/vector_filter.h"
#include "engine/data/vector/vector_history.h"
#include "engine/data/vector/vector_index_diagnostics.h"
#include "engine/data/vector/vector_metadata.h"
#include "engine/data/vector/vector_names.h"
#include "engine/data/vector/vector_outcome.h"
#include "engine/data/vector/vector_scan_results.h"
#include "engine/data/vector/vector_upsert_entry.h"
#include "executor/error/executor_error.h"
#include "executor/output/output.h"
#include "executor/output/output_payloads.h"
#include "executor/types/vector/vector_history_records.h"
#include "executor/types/vector/vector_index_query_result.h"
#include "executor/types/vector/vector_value_records.h"
#include "executor/types/vector_input/batch_vector_entry.h"
#include "executor/types/vector_input/vector_distance_metric.h"
#include "executor/types/vector_input/vector_metadata_filter.h"

namespace morvex::executor::executor {

namespace engine_vector = engine::data::vector;

error::ExecutorResult<engine_vector::VectorCollectionName> vector_collection_name(std::string text);
error::ExecutorResult<engine_vector::VectorKey> vector_key(std::string text);
error::ExecutorResult<std::optional<engine_vector::VectorKey>> optional_vector_key(std::optional<std::string> text);
error::ExecutorResult<engine_vector::VectorEmbedding> vector_embedding(std::span<const double> wire);
error::ExecutorResult<std::optional<engine_vector::VectorMetadata>> optional_vector_metadata(
    const std::optional<core::json::JsonContent>& value);
error::ExecutorResult<engine_vector::VectorFilter> vector_filter(
    const types::vector_input::VectorMetadataFilter& filter);
error::ExecutorResult<std::optional<engine_vector::VectorFilter>> optional_vector_filter(
    const std::optional<types::vector_input::VectorMetadataFilter>& filter);
error::ExecutorResult<engine_vector::VectorUpsertEntry> vector_upsert_entry(
    const types::vector_input::BatchVectorEntry& entry);
engine_vector::VectorDistanceMetric vector_metric(types::vector_input::VectorDistanceMetric metric);

types::vector::VectorCollectionInfo vector_collection_info(const engine_vector::VectorCollectionInfo& info);
types::vector::VectorMatch vector_match(const engine_vector::VectorSearchMatch& match);
std::vector<types::vector::VectorMatch> vector_matches(const engine_vector::VectorSearchResult& result);
types::vector::VectorIndexDiagnostics vector_index_diagnostics(
    const engine_vector::VectorIndexDiagnostics& diagnostics);
types::vector::VectorData vector_data(const engine_vector::VectorEntry& entry);
types::vector::VectorVersionedData vector_versioned_data(const engine_vector::VectorVersionedEntry& entry);
// `key` is the command's key text; a tombstone row carries no data.
types::vector::VectorHistoryItem vector_history_item(const std::string& key, const engine_vector::VectorHistoryRow& row);
// The effect is "created" for a key that had no live vector, else "updated".
output::Output vector_write_output(const engine_vector::VectorCollectionName& collection, std::string key,
                                   const engine::data::DataCommitReceipt& commit, uint64_t vector_revision,
                                   bool created);
// The effect counts the vectors deleted; none deleted is "not_found" without a receipt.
output::Output vector_bulk_delete_output(const engine_vector::VectorCollectionName& collection,
                                         const engine_vector::VectorBulkDeleteOutcome& outcome);
output::VectorKeyPage vector_key_page_output(const engine_vector::VectorListPage& page);

}  // namespace morvex::executor::executor
