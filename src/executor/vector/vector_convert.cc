/*
 * Translates vector commands into engine values and engine answers back into command records. On
 * the way in, text, numbers and JSON pass through the engine's create functions, and from_engine
 * turns a refusal into an executor error that ends the conversion. On the way out, the functions
 * return plain values and have no error path. Larger converters are built from smaller ones: a
 * batch entry uses the key, embedding and metadata converters, and versioned and history records
 * both use vector_data. An absent optional stays absent in both directions, and no state is kept
 * between calls.
 */
#include "executor/vector/vector_convert.h"

#include <nlohmann/json.hpp>

#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"

namespace morvex::executor::executor {

namespace vi = types::vector_input;

namespace {

// Maps by the scalar's kind and never by its value, so the number 1 stays a number and is not
// taken for true. A null becomes std::monostate, which is a value to compare with and not a
// missing condition.
engine_vector::VectorScalar engine_scalar(const vi::VectorScalar& scalar) {
  switch (scalar.kind()) {
    case vi::VectorScalar::Kind::null: return std::monostate{};
    case vi::VectorScalar::Kind::boolean: return scalar.as_bool();
    case vi::VectorScalar::Kind::number: return scalar.as_number();
    case vi::VectorScalar::Kind::string: return scalar.as_string();
  }
  // Reached only if kind() holds a value outside the four cases. The switch has no default label,
  // so a compiler with switch warnings on can point to a newly added kind; the return below gives
  // this path a value.
  MORVEX_CHECK(false, "vector scalar of an unknown kind");
  return std::monostate{};
}

}  // namespace

error::ExecutorResult<engine_vector::VectorCollectionName> vector_collection_name(std::string text) {
  return from_engine(engine_vector::VectorCollectionName::create(std::move(text)));
}

error::ExecutorResult<engine_vector::VectorKey> vector_key(std::string text) {
  return from_engine(engine_vector::VectorKey::create(std::move(text)));
}

// The result has two layers: the outer one tells whether conversion worked, the inner one whether
// a key was given. No text is a success holding an empty optional, while an empty string counts as
// given and goes through vector_key like other text.
error::ExecutorResult<std::optional<engine_vector::VectorKey>> optional_vector_key(std::optional<std::string> text) {
  if (!text) return std::optional<engine_vector::VectorKey>();
  MORVEX_ASSIGN_OR_RETURN(auto key, vector_key(std::move(*text)));
  return std::optional<engine_vector::VectorKey>(std::move(key));
}

error::ExecutorResult<engine_vector::VectorEmbedding> vector_embedding(std::span<const double> wire) {
  return from_engine(engine_vector::VectorEmbedding::from_wire(wire));
}

// Absent metadata skips validation and is a success. A JSON null that is present is not the same
// as absent: it is converted to a value tree and left to VectorMetadata::create to judge.
error::ExecutorResult<std::optional<engine_vector::VectorMetadata>> optional_vector_metadata(
    const std::optional<core::json::JsonContent>& value) {
  if (!value) return std::optional<engine_vector::VectorMetadata>();
  MORVEX_ASSIGN_OR_RETURN(auto metadata,
                          from_engine(engine_vector::VectorMetadata::create(core::json::to_value_tree(*value))));
  return std::optional<engine_vector::VectorMetadata>(std::move(metadata));
}

// Conditions are converted in order and the first refusal ends the work, dropping those already
// converted, so a caller never receives part of a filter. Only the field and value of each
// condition are read. No conditions gives a filter with an empty list.
error::ExecutorResult<engine_vector::VectorFilter> vector_filter(const vi::VectorMetadataFilter& filter) {
  engine_vector::VectorFilter converted;
  converted.conditions.reserve(filter.conditions.size());
  for (const auto& condition : filter.conditions) {
    MORVEX_ASSIGN_OR_RETURN(auto engine_condition, from_engine(engine_vector::VectorFilterCondition::create(
                                                       condition.field, engine_scalar(condition.value))));
    converted.conditions.push_back(std::move(engine_condition));
  }
  return converted;
}

error::ExecutorResult<std::optional<engine_vector::VectorFilter>> optional_vector_filter(
    const std::optional<vi::VectorMetadataFilter>& filter) {
  // No filter and a filter without conditions stay distinct: the first yields an empty optional,
  // the second an engaged one whose condition list is empty.
  if (!filter) return std::optional<engine_vector::VectorFilter>();
  MORVEX_ASSIGN_OR_RETURN(auto converted, vector_filter(*filter));
  return std::optional<engine_vector::VectorFilter>(std::move(converted));
}

// The order of the three steps decides which error a caller sees: an entry with both a bad key and
// a bad vector reports the key. The entry is taken by const reference, so the caller's batch is
// left intact.
error::ExecutorResult<engine_vector::VectorUpsertEntry> vector_upsert_entry(const vi::BatchVectorEntry& entry) {
  MORVEX_ASSIGN_OR_RETURN(auto key, vector_key(entry.key));
  MORVEX_ASSIGN_OR_RETURN(auto embedding, vector_embedding(entry.vector));
  MORVEX_ASSIGN_OR_RETURN(auto metadata, optional_vector_metadata(entry.metadata));
  return engine_vector::VectorUpsertEntry{std::move(key), std::move(embedding), std::move(metadata)};
}

// Maps case by case instead of casting, so the two enums need not share numeric values or order. A
// new metric needs a case here, or it falls through to the check below.
engine_vector::VectorDistanceMetric vector_metric(vi::VectorDistanceMetric metric) {
  switch (metric) {
    case vi::VectorDistanceMetric::cosine: return engine_vector::VectorDistanceMetric::Cosine;
    case vi::VectorDistanceMetric::euclidean: return engine_vector::VectorDistanceMetric::Euclidean;
    case vi::VectorDistanceMetric::dot_product: return engine_vector::VectorDistanceMetric::DotProduct;
  }
  MORVEX_CHECK(false, "vector distance metric of an unknown kind");
  return engine_vector::VectorDistanceMetric::Cosine;
}

// The model is copied out as text only when the collection has one; otherwise the field stays
// empty rather than becoming an empty string.
types::vector::VectorCollectionInfo vector_collection_info(const engine_vector::VectorCollectionInfo& info) {
  std::optional<std::string> model;
  if (info.embedding_model) model = info.embedding_model->as_str();
  return types::vector::VectorCollectionInfo{info.name.as_str(), info.dimension, info.metric, info.count,
                                             std::move(model)};
}

// A match without metadata keeps the field absent, so a reader can tell it from a match whose
// metadata is an empty object. The score is passed on unchanged.
types::vector::VectorMatch vector_match(const engine_vector::VectorSearchMatch& match) {
  std::optional<core::json::JsonContent> metadata;
  if (match.metadata) metadata = core::json::from_value_tree(match.metadata->value());
  return types::vector::VectorMatch{match.key, match.score, std::move(metadata)};
}

// Keeps the engine's ranking: matches are neither sorted nor filtered here, and an empty result
// gives an empty vector.
std::vector<types::vector::VectorMatch> vector_matches(const engine_vector::VectorSearchResult& result) {
  std::vector<types::vector::VectorMatch> matches;
  matches.reserve(result.size());
  for (const auto& match : result) matches.push_back(vector_match(match));
  return matches;
}

types::vector::VectorIndexDiagnostics vector_index_diagnostics(const engine_vector::VectorIndexDiagnostics& d) {
  std::vector<types::vector::VectorIndexArtifactSource> sources;
  sources.reserve(d.artifact_sources.size());
  // The braces fill the record by position, so id, status and searched must stay in the order in
  // which the target type declares them.
  for (const auto& source : d.artifact_sources) sources.push_back({source.artifact_id, source.status, source.searched});
  // Designated initializers must follow the declaration order of the target struct in C++20. A
  // field left out here would still compile and silently take its default, so a new diagnostic has
  // to be added to this list by hand.
  return types::vector::VectorIndexDiagnostics{
      .collection = d.collection,
      .manifest_status = d.manifest_status,
      .manifest_generation = d.manifest_generation,
      .manifest_ref_count = d.manifest_ref_count,
      .manifest_inherited_ref_count = d.manifest_inherited_ref_count,
      .manifest_owned_ref_count = d.manifest_owned_ref_count,
      .active_delta_count = d.active_delta_count,
      .policy_mode = d.policy_mode,
      .collection_exact_threshold = d.collection_exact_threshold,
      .source_flat_threshold = d.source_flat_threshold,
      .source_hnsw_threshold = d.source_hnsw_threshold,
      .overfetch_factor = d.overfetch_factor,
      .filtered_underfill_fallback = d.filtered_underfill_fallback,
      .active_delta_seal_threshold = d.active_delta_seal_threshold,
      .hnsw_memory_budget_bytes = d.hnsw_memory_budget_bytes,
      .source_candidate_limit = d.source_candidate_limit,
      .resolved_index_kind_summary = d.resolved_index_kind_summary,
      .exact_fallback_count = d.exact_fallback_count,
      .hnsw_graph_builds = d.hnsw_graph_builds,
      .indexed_source_count = d.indexed_source_count,
      .exact_source_count = d.exact_source_count,
      .flat_source_count = d.flat_source_count,
      .hnsw_source_count = d.hnsw_source_count,
      .active_delta_source_count = d.active_delta_source_count,
      .indexed_vector_count = d.indexed_vector_count,
      .derived_bytes = d.derived_bytes,
      .last_query_used_index = d.last_query_used_index,
      .last_query_fallback_reason = d.last_query_fallback_reason,
      .artifact_sources = std::move(sources)};
}

// The entry's key is not part of the result. Callers that need it, such as vector_versioned_data,
// add it themselves.
types::vector::VectorData vector_data(const engine_vector::VectorEntry& entry) {
  std::optional<core::json::JsonContent> metadata;
  if (entry.metadata) metadata = core::json::from_value_tree(entry.metadata->value());
  return types::vector::VectorData{entry.embedding, std::move(metadata)};
}

// The input is nested: version and timestamp belong to the outer record, while key and vector
// revision come from the inner entry. The get() calls unwrap the typed version and timestamp into
// plain values.
types::vector::VectorVersionedData vector_versioned_data(const engine_vector::VectorVersionedEntry& entry) {
  return types::vector::VectorVersionedData{entry.entry.key, vector_data(entry.entry), entry.version.get(),
                                            entry.timestamp.get(), entry.entry.vector_revision};
}

// The key comes from the caller because the row is not asked for one. The tombstone flag is copied
// from the row and not worked out from missing data, and a missing commit time stays absent
// instead of turning into 0.
types::vector::VectorHistoryItem vector_history_item(const std::string& key,
                                                     const engine_vector::VectorHistoryRow& row) {
  std::optional<types::vector::VectorData> data;
  if (row.entry) data = vector_data(*row.entry);
  std::optional<uint64_t> committed_at;
  if (row.committed_at) committed_at = row.committed_at->get();
  return types::vector::VectorHistoryItem{key,           std::move(data), row.version.get(),
                                          row.timestamp.get(), row.vector_revision, row.tombstone,
                                          committed_at};
}

output::Output vector_write_output(const engine_vector::VectorCollectionName& collection, std::string key,
                                   const engine::data::DataCommitReceipt& commit, uint64_t vector_revision,
                                   bool created) {
  using types::common::MutationEffectKind;
  // A successful write touches exactly one vector, so the first flag is true and the count is 1.
  // The third flag is the opposite of created: a new key gives {true, created, false, 1}, an
  // overwritten one {true, updated, true, 1}.
  const types::common::MutationEffect effect{true, created ? MutationEffectKind::created : MutationEffectKind::updated,
                                             !created, 1};
  return output::Output(
      output::VectorWriteResult{collection.as_str(), std::move(key), effect, commit_receipt(commit), vector_revision});
}

output::Output vector_bulk_delete_output(const engine_vector::VectorCollectionName& collection,
                                         const engine_vector::VectorBulkDeleteOutcome& outcome) {
  using types::common::MutationEffectKind;
  const uint64_t n = outcome.deleted_count;
  // Both flags and the kind follow from the count alone. Three deletions give {true, deleted,
  // true, 3}; none gives {false, not_found, false, 0}, which is a normal answer and not an error.
  const types::common::MutationEffect effect{n > 0, n > 0 ? MutationEffectKind::deleted : MutationEffectKind::not_found,
                                             n > 0, n};
  std::optional<types::common::CommitReceipt> commit;
  // The receipt depends on whether the outcome holds a commit, not on the count, so the optional
  // must be tested before it is dereferenced.
  if (outcome.commit) commit = commit_receipt(*outcome.commit);
  return output::Output(output::VectorBulkDeleteResult{collection.as_str(), effect, std::move(commit)});
}

// Flattens typed keys and the cursor to text. The has_more flag and the cursor go to
// PageInfo::make together, and the flag is passed as the engine gave it, not derived from the
// cursor or from the number of keys.
output::VectorKeyPage vector_key_page_output(const engine_vector::VectorListPage& page) {
  output::VectorKeyPage result;
  result.items.reserve(page.keys.size());
  for (const auto& key : page.keys) result.items.push_back(key.as_str());
  std::optional<std::string> cursor;
  if (page.next_cursor) cursor = page.next_cursor->as_str();
  result.page = output::PageInfo<std::string>::make(page.has_more, std::move(cursor));
  return result;
}

}  // namespace morvex::executor::executor
