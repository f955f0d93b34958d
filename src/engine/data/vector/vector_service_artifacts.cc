// The index artifacts one query may search: which kinds its collection size
// makes worth loading, each ref's artifact from the store's caches or its
// file within the policy's load budget, checked against the ref. A problem
// with an artifact is its diagnostic status, never an error: only a ref
// whose identity cannot even be formed fails the query.
#include <string>

#include "core/saturating.h"
#include "engine/data/vector/vector_service.h"

namespace morvex::engine::data::vector {

namespace {

constexpr std::string_view kArtifactStatusLoaded = "loaded";

// The ref's length, checksum and row count must be the loaded file's: a
// sound file of another build is stale for this ref.
template <class Artifact>
bool loaded_artifact_matches_ref(const VectorArtifactLoaded<Artifact>& loaded, const VectorArtifactRef& ref) {
  // A file loaded without a checksum counts as a mismatch, and testing for it first keeps the
  // dereference valid.
  return loaded.bytes == ref.derived_bytes && loaded.checksum && *loaded.checksum == ref.checksum &&
         loaded.artifact.rows().size() == ref.vector_count;
}

}  // namespace

// Passes through the size, manifest status and empty-manifest checks, then tries each ref in turn
// and records what became of it. The two reasons at the end tell why a kind can't be used in full;
// a kind whose refs all loaded gets none.
EngineResult<VectorIndexArtifactLoadSet> VectorService::load_index_artifact_sources_for_query(
    const VectorCollectionName& collection, uint64_t collection_generation,
    const VectorIndexManifestResolution& resolution, uint64_t size, const VectorIndexPolicy& policy) const {
  VectorIndexArtifactLoadSet load;
  // Moves `load` out, so it may run only once and its result must be returned straight away.
  auto both_reasons = [&load](std::string_view reason) {
    load.flat_reason = std::string(reason);
    load.hnsw_reason = std::string(reason);
    return std::move(load);
  };
  // With an exact threshold of 1,000, a flat one of 10,000 and an HNSW one of 50,000, a collection
  // of 5,000 stops here, while one of 20,000 goes on. Both conditions report the same reason.
  if (size < policy.collection_exact_threshold ||
      (size < policy.source_hnsw_threshold && size < policy.source_flat_threshold)) {
    return both_reasons("collection_below_exact_threshold");
  }
  if (resolution.status != VectorManifestStatus::Loaded) return both_reasons(name(resolution.status));
  if (resolution.refs.empty()) return both_reasons("manifest_empty");

  // Governs HNSW refs only. Flat refs are tried at any size that gets this far, even when the HNSW
  // threshold is the one that was reached.
  const bool hnsw_mode = size >= policy.source_hnsw_threshold;
  uint64_t flat_refs = 0;
  uint64_t hnsw_refs = 0;
  for (const VectorArtifactRef& ref : resolution.refs) {
    std::string status;
    if (ref.index_kind == VectorArtifactKind::Hnsw) {
      ++hnsw_refs;
      // Decided before the identity is formed, so an HNSW ref with a bad identity can't fail a
      // query that would not use it.
      if (!hnsw_mode) {
        status = "not_selected";
      } else {
        MORVEX_ASSIGN_OR_RETURN(auto expected, VectorFlatArtifactIdentity::from_manifest_ref_with_kind(
                                                   view_.space(), collection, collection_generation, ref,
                                                   VectorArtifactKind::Hnsw,
                                                   "manifest artifact ref is not an HNSW vector artifact"));
        // A hit needs the same checksum as well as the same identity, and it skips both the file
        // load and the comparison with the ref.
        auto runtime = artifacts_.cached_hnsw_runtime(expected.artifact_id(), ref.checksum);
        if (!runtime) {
          auto loaded = artifacts_.load_hnsw(expected, policy.hnsw_artifact_load_budget_bytes);
          if (const auto* unavailable = std::get_if<VectorArtifactUnavailable>(&loaded)) {
            status = name(unavailable->status);
          } else if (auto& artifact = std::get<0>(loaded); !loaded_artifact_matches_ref(artifact, ref)) {
            status = "stale";
          } else {
            // The returned pointer is used instead of a second lookup, because a runtime too big
            // for the cache budget is evicted as it is inserted.
            runtime = artifacts_.insert_hnsw_runtime(expected.artifact_id(), ref.checksum,
                                                     std::move(artifact.artifact));
            // Counts cache misses that led to an insert; a cached runtime adds nothing.
            load.hnsw_graph_builds = core::saturating_add(load.hnsw_graph_builds, 1);
          }
        }
        // Reached from a cache hit and from a fresh load alike. If neither gave a runtime,
        // `status` already holds the cause.
        if (runtime) {
          status = kArtifactStatusLoaded;
          // True when the fork cap cuts off part of what the artifact covers: a cap of 100 against
          // covered version 120 gives true, while a cap of 120 or no cap gives false.
          const bool cap_below_covered =
              ref.fork_version_cap && ref.fork_version_cap->get() < ref.covered_commit_version.get();
          load.hnsw_inputs.push_back(VectorHnswArtifactSourceInput{
              ref.fork_version_cap ? std::optional<uint64_t>(ref.fork_version_cap->get()) : std::nullopt,
              std::move(runtime), ref.derived_bytes, cap_below_covered});
        }
      }
    } else {
      ++flat_refs;
      // Unlike an HNSW ref, a flat ref has its identity formed whatever the collection size, so a
      // bad one fails the query here.
      MORVEX_ASSIGN_OR_RETURN(auto expected, VectorFlatArtifactIdentity::from_manifest_ref_with_kind(
                                                 view_.space(), collection, collection_generation, ref,
                                                 VectorArtifactKind::Flat,
                                                 "manifest artifact ref is not a flat vector artifact"));
      auto artifact = artifacts_.cached_flat_runtime(expected.artifact_id(), ref.checksum);
      if (!artifact) {
        auto loaded = artifacts_.load_flat(expected, policy.flat_artifact_load_budget_bytes);
        if (const auto* unavailable = std::get_if<VectorArtifactUnavailable>(&loaded)) {
          status = name(unavailable->status);
        } else if (auto& file = std::get<0>(loaded); !loaded_artifact_matches_ref(file, ref)) {
          status = "stale";
        } else {
          artifact = artifacts_.insert_flat_runtime(expected.artifact_id(), ref.checksum, std::move(file.artifact));
        }
      }
      if (artifact) {
        status = kArtifactStatusLoaded;
        load.flat_inputs.push_back(VectorFlatArtifactSourceInput{
            ref.fork_version_cap ? std::optional<uint64_t>(ref.fork_version_cap->get()) : std::nullopt,
            std::move(artifact), ref.derived_bytes});
      }
    }
    // One diagnostic for each ref, in manifest order, whether or not it loaded.
    load.artifact_diagnostics.push_back(VectorArtifactSourceDiagnostic{ref.artifact_id, std::move(status), false});
  }

  // A kind counts as complete only when every one of its refs loaded. With two of three flat refs
  // loaded the reason is "artifact_unavailable", though the two inputs stay in the set.
  if (flat_refs == 0) {
    load.flat_reason = "manifest_no_flat_artifacts";
  } else if (load.flat_inputs.size() != flat_refs) {
    load.flat_reason = "artifact_unavailable";
  }
  // The policy reason is tested first, so below the HNSW threshold it is reported even when the
  // manifest has no HNSW refs.
  if (!hnsw_mode) {
    load.hnsw_reason = "policy_not_hnsw";
  } else if (hnsw_refs == 0) {
    load.hnsw_reason = "manifest_no_hnsw_artifacts";
  } else if (load.hnsw_inputs.size() != hnsw_refs) {
    load.hnsw_reason = "artifact_unavailable";
  }
  return load;
}

}  // namespace morvex::engine::data::vector
