// Similarity queries: the four public forms, the body they share, and the
// two snapshots of rows a query works on (every row visible at a read point,
// or the rows committed after the artifacts). The body tries the artifacts
// first for a latest read whose manifest names some, and answers from every
// visible row otherwise, or when that attempt used no index or came up
// short.
#include <algorithm>
#include <limits>

#include "core/saturating.h"
#include "engine/data/vector/decoded_exact_vector_source.h"
#include "engine/data/vector/vector_queries.h"
#include "engine/data/vector/vector_query_planner.h"
#include "engine/data/vector/vector_query_sources.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::vector {

namespace {

// Copies what the resolution says into the planner's record.
void complete_query_diagnostics(const VectorIndexManifestResolution& resolution, uint64_t hnsw_graph_builds,
                                VectorIndexDiagnostics& diagnostics) {
  // The status is written in each case, while the counts below are taken over just for a Loaded
  // manifest; any other status reports zeros.
  diagnostics.manifest_status = std::string(name(resolution.status));
  const bool loaded = resolution.status == VectorManifestStatus::Loaded;
  diagnostics.manifest_generation = loaded ? std::optional<uint64_t>(resolution.manifest_generation) : std::nullopt;
  diagnostics.manifest_ref_count = loaded ? resolution.ref_count : 0;
  diagnostics.manifest_inherited_ref_count = loaded ? resolution.inherited_ref_count : 0;
  diagnostics.manifest_owned_ref_count = loaded ? resolution.owned_ref_count : 0;
  diagnostics.active_delta_count = loaded ? resolution.active_delta_count : 0;
  diagnostics.hnsw_graph_builds = hnsw_graph_builds;
}

}  // namespace

// Splits the rows in one pass into live pairs and tombstones, each kept in scan order. The first
// key or entry that fails to decode ends the call with that error, since a snapshot lacking a row
// would make a query silently wrong. No rows give an empty snapshot.
EngineResult<VectorQuerySnapshot> VectorQueries::snapshot_from_rows(
    const VectorCollectionName& collection, std::vector<persistence::PersistenceReadRow> rows) const {
  VectorQuerySnapshot snapshot;
  for (auto& row : rows) {
    MORVEX_ASSIGN_OR_RETURN(auto decoded, persistence::decode_vector_key(store_.space(), row.key));
    // A delete keeps its key, version and timestamp, which the planner's merge compares to hide an
    // older artifact hit for the same key.
    if (row.tombstone) {
      snapshot.tombstones.push_back(VectorTombstone{std::move(decoded.key), core::CommitVersion(row.commit_version),
                                                    core::Timestamp(row.commit_timestamp)});
      continue;
    }
    // The entry must be built before the value is reset below, because it is decoded from this
    // same row.
    MORVEX_ASSIGN_OR_RETURN(auto entry, store_.entry_from_row(collection, decoded.key, row));
    // The entry holds everything decoded; the pair keeps the row for its version.
    row.value.reset();
    snapshot.rows.push_back(VectorRowPair{std::move(row), std::move(entry)});
  }
  return snapshot;
}

EngineResult<VectorQuerySnapshot> VectorQueries::vector_query_snapshot(const branch::BranchCatalogRecord& record,
                                                                       const VectorCollectionName& collection,
                                                                       const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.scan_collection_rows(record, collection, selector, std::nullopt));
  return snapshot_from_rows(collection, std::move(rows));
}

EngineResult<VectorQuerySnapshot> VectorQueries::vector_active_delta_snapshot(const branch::BranchCatalogRecord& record,
                                                                              const VectorCollectionName& collection,
                                                                              core::CommitVersion after) const {
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.scan_collection_rows(record, collection, read_latest(), after.get()));
  return snapshot_from_rows(collection, std::move(rows));
}

// Looks the delta up by stamp and scans on a miss. The result is shared and immutable: the
// caller's pointer keeps the rows alive for its query even if the cache lets its entry go
// meanwhile.
EngineResult<std::shared_ptr<const VectorQuerySnapshot>> VectorQueries::cached_active_delta_snapshot(
    const branch::BranchCatalogRecord& record, const VectorCollectionName& collection, uint64_t collection_generation,
    core::CommitVersion after) const {
  VectorActiveDeltaCache& deltas = store_.artifacts().active_deltas();
  const VectorDecodedFormId id = store_.decoded_form_id(record, collection);
  // The head is read on each call, hits included, since a new commit is noticed by the stamp no
  // longer matching.
  MORVEX_ASSIGN_OR_RETURN(auto head, store_.persistence().branch_head_version(record.storage_branch_id));
  // `after` is part of the stamp too: with the head still at 50, a delta scanned after 40 lacks
  // the rows of 26 to 40 that a query asking for those after 25 needs.
  const VectorActiveDeltaStamp stamp{{record.generation, collection_generation, head}, after.get()};
  if (auto hit = deltas.lookup(id, stamp)) return hit;
  MORVEX_ASSIGN_OR_RETURN(auto delta, vector_active_delta_snapshot(record, collection, after));
  auto held = std::make_shared<const VectorQuerySnapshot>(std::move(delta));
  // Stamped with the head read before the scan: a commit that slipped in
  // between only makes the next query read the rows again.
  deltas.insert(id, stamp, held);
  return held;
}

// A road that cannot answer falls through to the next block, down to the row scan at the end. An
// error is different: it ends the query at once and no other road is tried.
EngineResult<std::pair<VectorSearchResult, VectorIndexDiagnostics>> VectorQueries::query_with_selector_and_policy(
    const VectorCollectionName& collection, const VectorEmbedding& query, uint64_t k,
    const std::optional<VectorFilter>& filter, const ReadSelector& selector, const VectorIndexPolicy& policy) const {
  const VectorQuerySources sources(store_);
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto lookup, store_.require_collection_config_with_generation(record, collection, selector));
  // Checked ahead of the shortcut for a k of 0, so a query of the wrong length fails even when no
  // hits are wanted. The planner relies on this check and does not repeat it.
  if (query.dimension() != lookup.config.dimension()) {
    return std::unexpected(vector_dimension_mismatch(lookup.config.dimension(), query.dimension()));
  }
  const VectorDistanceMetric metric = lookup.config.metric();
  // No hits are wanted, so neither the manifest nor a row is read. The planner still runs to fill
  // in the policy's figures and the source count; the manifest fields stay as it set them.
  if (k == 0) {
    const VectorIndexArtifactLoadSet no_artifacts;
    return query_vector_sources_with_index_artifacts(VectorQueryPlanInputs{.collection = collection.as_str(),
                                                                           .query = query,
                                                                           .metric = metric,
                                                                           .k = 0,
                                                                           .filter = filter,
                                                                           .rows = {},
                                                                           .tombstones = {},
                                                                           .selector = selector,
                                                                           .load = no_artifacts,
                                                                           .policy = policy,
                                                                           .size = 0,
                                                                           .full_snapshot = true});
  }
  MORVEX_ASSIGN_OR_RETURN(auto resolution, sources.resolve_vector_index_manifest(record, collection, lookup, selector));

  // An empty selector means the latest state. A read at a timestamp skips this block even if the
  // manifest names artifacts, because the delta is scanned at the latest state and could bring in
  // later commits.
  if (!selector && !resolution.refs.empty()) {
    // The delta must hold every visible row no artifact vouches for. Taking
    // the newest covered version would lose rows that only an older artifact
    // covers, and an artifact capped below its covered version hides the
    // fork's own copies of keys it holds newer: such a ref vouches for nothing.
    uint64_t after = std::numeric_limits<uint64_t>::max();
    // Refs covering 40 and 25 give 25, so the delta starts at 26 and may repeat rows the first
    // artifact holds, which the merge by key settles. A cap of 30 on the ref covering 40 gives 0,
    // and the delta then holds the visible rows committed after version 0; a cap of 40 changes
    // nothing. The list is not empty here, so the starting maximum is just a neutral value for
    // min.
    for (const VectorArtifactRef& ref : resolution.refs) {
      const bool capped_below = ref.fork_version_cap && *ref.fork_version_cap < ref.covered_commit_version;
      after = std::min(after, capped_below ? 0 : ref.covered_commit_version.get());
    }
    MORVEX_ASSIGN_OR_RETURN(auto held_delta, cached_active_delta_snapshot(record, collection, lookup.generation,
                                                                          core::CommitVersion(after)));
    // held_delta must stay in scope: the planner inputs hold spans into this snapshot, not copies.
    const VectorQuerySnapshot& delta = *held_delta;
    // An estimate for picking a road, which can be too high: a key rewritten since its artifact
    // was built counts twice. With 1000 indexed vectors and 50 delta rows, 20 of them rewrites, it
    // is 1050 for 1030 keys.
    const uint64_t size = core::saturating_add(resolution.indexed_vector_count(), delta.rows.size());
    MORVEX_ASSIGN_OR_RETURN(auto load, sources.load_index_artifact_sources_for_query(collection, lookup.generation,
                                                                                     resolution, size, policy));
    // full_snapshot is false because the rows are the delta alone. The planner then does not rerun
    // a short result exactly over them, which would miss the rows the artifacts hold; that
    // decision is taken below instead.
    MORVEX_ASSIGN_OR_RETURN(auto answer, query_vector_sources_with_index_artifacts(
                                             VectorQueryPlanInputs{.collection = collection.as_str(),
                                                                   .query = query,
                                                                   .metric = metric,
                                                                   .k = k,
                                                                   .filter = filter,
                                                                   .rows = delta.rows,
                                                                   .tombstones = delta.tombstones,
                                                                   .selector = read_latest(),
                                                                   .load = load,
                                                                   .policy = policy,
                                                                   .size = size,
                                                                   .full_snapshot = false}));
    // Applies with or without a filter, and also when the collection has fewer than k vectors: 7
    // hits for a k of 10 go on to the full road. With the policy's fallback off, the short answer
    // stands.
    const bool short_of_k = policy.filtered_underfill_fallback && answer.first.size() < k;
    // If the planner could use no artifact, it searched the delta rows alone, so its answer may be
    // incomplete and must not be returned. A dropped attempt takes its diagnostics with it; the
    // next road starts a new record.
    if (answer.second.last_query_used_index && !short_of_k) {
      complete_query_diagnostics(resolution, load.hnsw_graph_builds, answer.second);
      return answer;
    }
  }

  if (!selector && resolution.refs.empty()) {
    // Without artifacts the full road is the exact one: the decoded form
    // answers it, as the rows would, without reading them.
    MORVEX_ASSIGN_OR_RETURN(auto form, sources.decoded_form_for_query(record, collection, lookup));
    if (form) {
      const uint64_t size = form->size();
      MORVEX_ASSIGN_OR_RETURN(auto load, sources.load_index_artifact_sources_for_query(collection, lookup.generation,
                                                                                       resolution, size, policy));
      // With an artifact input the planner might take an indexed road and build its delta from
      // `rows`, which are empty here. With both lists empty it can take just the exact road, the
      // one that reads exact_source.
      if (load.flat_inputs.empty() && load.hnsw_inputs.empty()) {
        // k goes in here because the planner's exact step carries no limit of its own. The inputs
        // keep a plain pointer to this object, so it must outlive the call.
        const DecodedExactVectorSource exact(*form, k);
        MORVEX_ASSIGN_OR_RETURN(auto answer, query_vector_sources_with_index_artifacts(
                                                 VectorQueryPlanInputs{.collection = collection.as_str(),
                                                                       .query = query,
                                                                       .metric = metric,
                                                                       .k = k,
                                                                       .filter = filter,
                                                                       .rows = {},
                                                                       .tombstones = {},
                                                                       .selector = selector,
                                                                       .load = load,
                                                                       .policy = policy,
                                                                       .size = size,
                                                                       .full_snapshot = true,
                                                                       .exact_source = &exact}));
        complete_query_diagnostics(resolution, load.hnsw_graph_builds, answer.second);
        return answer;
      }
    }
  }

  // Reached by timestamp reads, by latest reads whose indexed attempt was rejected, and when the
  // decoded form could not serve.
  MORVEX_ASSIGN_OR_RETURN(auto snapshot, vector_query_snapshot(record, collection, selector));
  const uint64_t size = snapshot.rows.size();
  // Loaded for this size rather than reused from the indexed attempt, whose estimate may differ
  // and fall on the other side of a threshold.
  MORVEX_ASSIGN_OR_RETURN(auto load, sources.load_index_artifact_sources_for_query(collection, lookup.generation,
                                                                                   resolution, size, policy));
  // An index can still be used here. full_snapshot is true, so the planner itself replaces a short
  // indexed result with an exact search over these rows if the policy's fallback is on.
  MORVEX_ASSIGN_OR_RETURN(auto answer, query_vector_sources_with_index_artifacts(
                                           VectorQueryPlanInputs{.collection = collection.as_str(),
                                                                 .query = query,
                                                                 .metric = metric,
                                                                 .k = k,
                                                                 .filter = filter,
                                                                 .rows = snapshot.rows,
                                                                 .tombstones = snapshot.tombstones,
                                                                 .selector = selector,
                                                                 .load = load,
                                                                 .policy = policy,
                                                                 .size = size,
                                                                 .full_snapshot = true}));
  complete_query_diagnostics(resolution, load.hnsw_graph_builds, answer.second);
  return answer;
}

EngineResult<VectorSearchResult> VectorQueries::query(const VectorCollectionName& collection,
                                                      const VectorEmbedding& query, uint64_t k,
                                                      const std::optional<VectorFilter>& filter) const {
  MORVEX_ASSIGN_OR_RETURN(auto answer, query_with_selector_and_policy(collection, query, k, filter, read_latest(),
                                                                      VectorIndexPolicy{}));
  return std::move(answer.first);
}

// The set selector rules out both latest-only blocks of the body, so unless k is 0 the query goes
// through the scan of rows visible at `at`.
EngineResult<VectorSearchResult> VectorQueries::query_at(const VectorCollectionName& collection,
                                                         const VectorEmbedding& query, uint64_t k,
                                                         const std::optional<VectorFilter>& filter,
                                                         core::Timestamp at) const {
  MORVEX_ASSIGN_OR_RETURN(auto answer, query_with_selector_and_policy(collection, query, k, filter,
                                                                      read_at_timestamp(at), VectorIndexPolicy{}));
  return std::move(answer.first);
}

EngineResult<std::pair<VectorSearchResult, VectorIndexDiagnostics>> VectorQueries::query_with_index_diagnostics(
    const VectorCollectionName& collection, const VectorEmbedding& query, uint64_t k,
    const std::optional<VectorFilter>& filter) const {
  return query_with_selector_and_policy(collection, query, k, filter, read_latest(), VectorIndexPolicy{});
}

EngineResult<std::pair<VectorSearchResult, VectorIndexDiagnostics>> VectorQueries::query_at_with_index_diagnostics(
    const VectorCollectionName& collection, const VectorEmbedding& query, uint64_t k,
    const std::optional<VectorFilter>& filter, core::Timestamp at) const {
  return query_with_selector_and_policy(collection, query, k, filter, read_at_timestamp(at), VectorIndexPolicy{});
}

}  // namespace morvex::engine::data::vector
