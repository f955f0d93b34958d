/*
 * Decides how one similarity query is searched, runs that decision and records it. The size is
 * first classed against the policy's thresholds; then the loaded artifacts, their refusal reasons
 * and the HNSW memory budget settle the road. Exact and indexed roads alike become a list of steps
 * for execute_vector_plan, which pools the candidates before it merges, filters and rescores them.
 * One diagnostics record is passed through the whole run, so an exact rerun adds its counts to
 * those of the indexed try before it.
 */
#include "engine/data/vector/vector_query_planner.h"

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/saturating.h"
#include "engine/data/vector/active_delta_vector_source.h"
#include "engine/data/vector/exact_vector_source.h"

namespace morvex::engine::data::vector {

namespace {

// Used for the exact and delta steps: a cut there could drop a newer row or a delete that has to
// override an artifact's hit.
constexpr uint64_t kVectorPlanNoLimit = std::numeric_limits<uint64_t>::max();

// Where the collection size puts a query before any artifact is considered.
struct VectorPlanSizeClass {
  // Set in just those cases where below_flat is true, so it is empty on any indexed road.
  std::optional<std::string> exact_reason;
  bool below_flat = false;
  bool hnsw_eligible = false;
};

// The order of the tests matters: the exact threshold wins over the HNSW one, and the HNSW one
// over the flat one. With thresholds of 100 (exact), 1000 (flat) and 5000 (HNSW), sizes 50 and 600
// are exact for different reasons, 2000 may go flat, and 5000 itself is already eligible for HNSW.
VectorPlanSizeClass vector_plan_size_class(uint64_t size, const VectorIndexPolicy& policy) {
  if (size < policy.collection_exact_threshold) return {"collection_below_exact_threshold", true, false};
  if (size >= policy.source_hnsw_threshold) return {std::nullopt, false, true};
  if (size < policy.source_flat_threshold) return {"source_below_flat_threshold", true, false};
  return {std::nullopt, false, false};
}

VectorIndexDiagnostics vector_plan_start_diagnostics(std::string_view collection, const VectorIndexPolicy& policy) {
  VectorIndexDiagnostics diagnostics;
  diagnostics.collection = std::string(collection);
  diagnostics.collection_exact_threshold = policy.collection_exact_threshold;
  diagnostics.source_flat_threshold = policy.source_flat_threshold;
  diagnostics.source_hnsw_threshold = policy.source_hnsw_threshold;
  diagnostics.overfetch_factor = policy.overfetch_factor;
  diagnostics.filtered_underfill_fallback = policy.filtered_underfill_fallback;
  diagnostics.active_delta_seal_threshold = policy.active_delta_seal_threshold;
  diagnostics.hnsw_memory_budget_bytes = policy.hnsw_memory_budget_bytes;
  return diagnostics;
}

// max(k, k x factor), a factor of 0 counting as 1, saturating.
uint64_t vector_plan_artifact_limit(uint64_t k, uint64_t overfetch_factor) {
  // A k of 10 with factor 4 asks for 40, and with factor 0 for 10.
  const uint64_t factor = overfetch_factor == 0 ? 1 : overfetch_factor;
  uint64_t product = 0;
  if (__builtin_mul_overflow(k, factor, &product)) return kVectorPlanNoLimit;
  return std::max(k, product);
}

void vector_plan_count_source(const VectorCandidateSource& source, VectorIndexDiagnostics& diagnostics) {
  const VectorSourceKind kind = source.kind();
  // Each source overwrites the summary, so the last step counted names it: the artifact kind on an
  // indexed road, where the delta comes first.
  diagnostics.resolved_index_kind_summary = std::string(name(kind));
  auto count_indexed = [&] {
    diagnostics.indexed_source_count = core::saturating_add(diagnostics.indexed_source_count, 1);
    diagnostics.indexed_vector_count = core::saturating_add(diagnostics.indexed_vector_count, source.len());
    diagnostics.derived_bytes = core::saturating_add(diagnostics.derived_bytes, source.estimated_bytes());
    diagnostics.last_query_used_index = true;
  };
  switch (kind) {
    case VectorSourceKind::Exact:
      diagnostics.exact_source_count = core::saturating_add(diagnostics.exact_source_count, 1);
      diagnostics.last_query_used_index = false;
      break;
    // The delta leaves last_query_used_index alone; it is the artifact sources that set it.
    case VectorSourceKind::ActiveDelta:
      diagnostics.active_delta_source_count = core::saturating_add(diagnostics.active_delta_source_count, 1);
      break;
    case VectorSourceKind::Flat:
      diagnostics.flat_source_count = core::saturating_add(diagnostics.flat_source_count, 1);
      count_indexed();
      break;
    case VectorSourceKind::Hnsw:
      diagnostics.hnsw_source_count = core::saturating_add(diagnostics.hnsw_source_count, 1);
      count_indexed();
      break;
  }
}

// The merge keeps one candidate per key: the newer (version, then
// timestamp), or on a tie a delete over a live hit; otherwise the first.
bool vector_plan_candidate_replaces(const VectorCandidate& incoming, const VectorCandidate& stored) {
  // Two live copies equal in version and timestamp leave the stored one in place, so the order of
  // the plan decides: the delta's copy stays over an artifact's.
  if (incoming.version.get() != stored.version.get()) return incoming.version.get() > stored.version.get();
  if (incoming.timestamp.get() != stored.timestamp.get()) return incoming.timestamp.get() > stored.timestamp.get();
  return incoming.tombstone && !stored.tombstone;
}

diagnostics::EngineResult<VectorSearchResult> vector_plan_run_exact(const VectorQueryPlanInputs& inputs,
                                                                    VectorIndexDiagnostics& diagnostics) {
  const ExactVectorSource exact(inputs.rows, {});
  const VectorCandidateSource* source = inputs.exact_source ? inputs.exact_source : &exact;
  const VectorPlanStep plan[] = {{source, kVectorPlanNoLimit}};
  return execute_vector_plan(inputs.query, inputs.metric, inputs.k, inputs.filter, plan, diagnostics);
}

}  // namespace

diagnostics::EngineResult<VectorSearchResult> execute_vector_plan(const VectorEmbedding& query,
                                                                  VectorDistanceMetric metric, uint64_t k,
                                                                  const std::optional<VectorFilter>& filter,
                                                                  std::span<const VectorPlanStep> plan,
                                                                  VectorIndexDiagnostics& diagnostics) {
  std::vector<VectorCandidate> pool;
  for (const VectorPlanStep& step : plan) {
    vector_plan_count_source(*step.source, diagnostics);
    if (k == 0) continue;
    // One step without a limit already pins this sum at the maximum.
    diagnostics.source_candidate_limit = core::saturating_add(diagnostics.source_candidate_limit, step.limit);
    MORVEX_ASSIGN_OR_RETURN(auto candidates, step.source->search(query, metric, step.limit, filter));
    if (pool.empty()) {
      pool = std::move(candidates);
    } else {
      pool.insert(pool.end(), std::make_move_iterator(candidates.begin()), std::make_move_iterator(candidates.end()));
    }
  }
  if (k == 0) return VectorSearchResult{};

  std::map<std::string, VectorCandidate> merged;
  for (VectorCandidate& candidate : pool) {
    auto found = merged.find(candidate.key.as_str());
    if (found == merged.end()) {
      // The key is copied first because the candidate holding it is moved in the same call.
      std::string key = candidate.key.as_str();
      merged.emplace(std::move(key), std::move(candidate));
    } else if (vector_plan_candidate_replaces(candidate, found->second)) {
      found->second = std::move(candidate);
    }
  }
  pool.clear();

  std::vector<VectorCandidate> survivors;
  survivors.reserve(merged.size());
  for (auto& [key, candidate] : merged) {
    // Deletes are dropped after the merge, not before: otherwise an older live hit for the key
    // would come back.
    if (candidate.tombstone) continue;
    // The filter is tested on the merged winner. If version 5 passes and version 8 fails, and both
    // are in the pool, the key is left out rather than answered with old data.
    if (filter && !filter->matches(candidate.entry.metadata)) continue;
    // Whatever a source ranked by, the answer is the exact score.
    MORVEX_ASSIGN_OR_RETURN(candidate.score, vector_score(query.values(), candidate.entry.embedding, metric));
    survivors.push_back(std::move(candidate));
  }
  sort_candidates(survivors);
  if (survivors.size() > k) survivors.erase(survivors.begin() + static_cast<std::ptrdiff_t>(k), survivors.end());
  VectorSearchResult result;
  result.reserve(survivors.size());
  for (VectorCandidate& candidate : survivors) result.push_back(VectorSearchMatch::from_candidate(std::move(candidate)));
  return result;
}

diagnostics::EngineResult<std::pair<VectorSearchResult, VectorIndexDiagnostics>>
query_vector_sources_with_index_artifacts(const VectorQueryPlanInputs& inputs) {
  const VectorIndexPolicy& policy = inputs.policy;
  const VectorIndexArtifactLoadSet& load = inputs.load;
  const VectorPlanSizeClass size_class = vector_plan_size_class(inputs.size, policy);
  VectorIndexDiagnostics diagnostics = vector_plan_start_diagnostics(inputs.collection, policy);

  std::optional<std::string> hnsw_reason = load.hnsw_reason;
  bool use_hnsw = false;
  if (!load.hnsw_inputs.empty()) {
    uint64_t estimate = 0;
    // The budget applies to the sum, not to each graph: three of 40 bytes against a budget of 100
    // rule out HNSW altogether, while a sum of exactly 100 passes.
    for (const auto& input : load.hnsw_inputs) estimate = core::saturating_add(estimate, input.runtime->estimated_bytes());
    if (estimate > policy.hnsw_memory_budget_bytes) {
      hnsw_reason = "hnsw_memory_budget_exceeded";
    } else {
      use_hnsw = size_class.hnsw_eligible && !load.hnsw_reason;
    }
  }
  // Flat also serves as the fallback for a size eligible for HNSW when the graphs are absent or
  // refused.
  const bool use_flat = !use_hnsw && !size_class.below_flat && !load.flat_inputs.empty() && !load.flat_reason;

  diagnostics.artifact_sources = load.artifact_diagnostics;
  for (auto& line : diagnostics.artifact_sources) {
    if (use_hnsw) {
      for (const auto& input : load.hnsw_inputs) {
        if (line.artifact_id == input.runtime->artifact().identity().artifact_id().as_str()) line.searched = true;
      }
    } else if (use_flat) {
      for (const auto& input : load.flat_inputs) {
        if (line.artifact_id == input.artifact->identity().artifact_id().as_str()) line.searched = true;
      }
    }
  }

  if (!use_hnsw && !use_flat) {
    if (size_class.hnsw_eligible) {
      // For an eligible size exact_reason is empty, so no reason is reported when the load gave
      // none either.
      diagnostics.last_query_fallback_reason =
          hnsw_reason ? hnsw_reason : (load.flat_reason ? load.flat_reason : size_class.exact_reason);
    } else {
      diagnostics.last_query_fallback_reason = size_class.below_flat ? size_class.exact_reason : load.flat_reason;
    }
    // This searches what the inputs hold. Without a full snapshot that is the delta alone, so the
    // caller has to check last_query_used_index before using the result.
    MORVEX_ASSIGN_OR_RETURN(auto result, vector_plan_run_exact(inputs, diagnostics));
    return std::pair{std::move(result), std::move(diagnostics)};
  }

  // A flat road at an eligible size reports why HNSW was passed over; on the other indexed roads
  // exact_reason is empty and so is the reported reason.
  diagnostics.last_query_fallback_reason =
      use_flat && size_class.hnsw_eligible ? hnsw_reason : size_class.exact_reason;
  // Asks each artifact for more than k, as the merge and the filter may discard some of its hits
  // as outdated, deleted or not matching.
  const uint64_t artifact_limit = vector_plan_artifact_limit(inputs.k, policy.overfetch_factor);
  const ActiveDeltaVectorSource delta =
      ActiveDeltaVectorSource::from_sources(inputs.rows, inputs.tombstones, load.flat_inputs, inputs.selector);
  std::vector<FlatArtifactVectorSource> flat_sources;
  std::vector<HnswArtifactVectorSource> hnsw_sources;
  std::vector<VectorPlanStep> plan{{&delta, kVectorPlanNoLimit}};
  if (use_hnsw) {
    // The plan keeps pointers to the vector's elements, so they are added first and their
    // addresses taken in a second loop. Growth after that would leave the pointers dangling.
    hnsw_sources.reserve(load.hnsw_inputs.size());
    for (const auto& input : load.hnsw_inputs) hnsw_sources.emplace_back(input, inputs.selector);
    for (const auto& source : hnsw_sources) plan.push_back({&source, artifact_limit});
  } else {
    flat_sources.reserve(load.flat_inputs.size());
    for (const auto& input : load.flat_inputs) flat_sources.emplace_back(input, inputs.selector);
    for (const auto& source : flat_sources) plan.push_back({&source, artifact_limit});
  }
  MORVEX_ASSIGN_OR_RETURN(auto result, execute_vector_plan(inputs.query, inputs.metric, inputs.k, inputs.filter, plan,
                                                           diagnostics));

  // A partial snapshot is left short, since its rows could not complete the answer; the caller
  // handles that case.
  if (inputs.full_snapshot && inputs.k > 0 && policy.filtered_underfill_fallback && result.size() < inputs.k) {
    // The artifacts cannot say whether more rows pass the filter: the rows can.
    MORVEX_ASSIGN_OR_RETURN(result, vector_plan_run_exact(inputs, diagnostics));
    diagnostics.resolved_index_kind_summary = "exact";
    // Counts reruns after a short indexed result; a query sent straight to the exact road does not
    // add to it.
    diagnostics.exact_fallback_count = core::saturating_add(diagnostics.exact_fallback_count, 1);
    diagnostics.last_query_used_index = false;
    diagnostics.last_query_fallback_reason = "indexed_underfill";
  }
  return std::pair{std::move(result), std::move(diagnostics)};
}

}  // namespace morvex::engine::data::vector
