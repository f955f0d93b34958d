// The index manifest and artifacts one query may search: the manifest row
// read and checked against the branch, space, collection and configuration;
// which kinds the collection size makes worth loading, each ref's artifact
// from the store's caches or its file within the policy's load budget,
// checked against the ref. A problem with the manifest or an artifact is its
// diagnostic status, never an error: only a read error or a ref whose
// identity cannot even be formed fails the query.
#include <algorithm>
#include <string>

#include "core/saturating.h"
#include "engine/data/vector/vector_query_sources.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::vector {

namespace {

// Set just for refs that yield a search input; the other outcomes are "not_selected", "stale" or
// the name of the store's unavailable status.
constexpr std::string_view kArtifactStatusLoaded = "loaded";

// The ref's length, checksum and row count must be the loaded file's: a
// sound file of another build is stale for this ref.
template <class Artifact>
bool loaded_artifact_matches_ref(const VectorArtifactLoaded<Artifact>& loaded, const VectorArtifactRef& ref) {
  // The checksum is optional and tested before it is read, so a loaded file that carries none
  // never matches.
  return loaded.bytes == ref.derived_bytes && loaded.checksum && *loaded.checksum == ref.checksum &&
         loaded.artifact.rows().size() == ref.vector_count;
}

}  // namespace

// Works through the refs that resolve_vector_index_manifest returned. Inputs hold the artifacts
// that can be searched, diagnostics hold one line per ref, and the two reasons say why a kind is
// missing or incomplete. An early exit sets both reasons and leaves inputs and diagnostics empty.
EngineResult<VectorIndexArtifactLoadSet> VectorQuerySources::load_index_artifact_sources_for_query(
    const VectorCollectionName& collection, uint64_t collection_generation,
    const VectorIndexManifestResolution& resolution, uint64_t size, const VectorIndexPolicy& policy) const {
  VectorIndexArtifactLoadSet load;
  // Moves the load set out, so a call to it has to be the function's last use of load.
  auto both_reasons = [&load](std::string_view reason) {
    load.flat_reason = std::string(reason);
    load.hnsw_reason = std::string(reason);
    return std::move(load);
  };
  // Size is judged before the manifest, so a small collection gives this reason even when its
  // manifest is missing or corrupt. With an exact threshold of 1000, flat 10000 and HNSW 50000,
  // size 5000 passes the first test but stops at the second; size 10000 goes on.
  if (size < policy.collection_exact_threshold ||
      (size < policy.source_hnsw_threshold && size < policy.source_flat_threshold)) {
    return both_reasons("collection_below_exact_threshold");
  }
  if (resolution.status != VectorManifestStatus::Loaded) return both_reasons(name(resolution.status));
  if (resolution.refs.empty()) return both_reasons("manifest_empty");

  // Decides about HNSW refs only. With the thresholds above, size 20000 loads flat refs and skips
  // HNSW ones, while size 50000 loads both.
  const bool hnsw_mode = size >= policy.source_hnsw_threshold;
  uint64_t flat_refs = 0;
  uint64_t hnsw_refs = 0;
  for (const VectorArtifactRef& ref : resolution.refs) {
    std::string status;
    if (ref.index_kind == VectorArtifactKind::Hnsw) {
      ++hnsw_refs;
      if (!hnsw_mode) {
        status = "not_selected";
      } else {
        // Formed only once HNSW is selected, so a malformed HNSW ref cannot fail a query that
        // would have skipped it.
        MORVEX_ASSIGN_OR_RETURN(auto expected,
                                VectorFlatArtifactIdentity::from_manifest_ref_with_kind(
                                    store_.space(), collection, collection_generation, ref, VectorArtifactKind::Hnsw,
                                    "manifest artifact ref is not an HNSW vector artifact"));
        // Lookup and insert use the same pair, artifact id and the ref's checksum. A hit skips the
        // file, the comparison with the ref and the build count.
        auto runtime = store_.artifacts().cached_hnsw_runtime(expected.artifact_id(), ref.checksum);
        if (!runtime) {
          auto loaded = store_.artifacts().load_hnsw(expected, policy.hnsw_artifact_load_budget_bytes);
          if (const auto* unavailable = std::get_if<VectorArtifactUnavailable>(&loaded)) {
            status = name(unavailable->status);
          } else if (auto& artifact = std::get<0>(loaded); !loaded_artifact_matches_ref(artifact, ref)) {
            status = "stale";
          } else {
            // Reached only after the file matched the ref, so a stale build is never cached under
            // this ref's checksum.
            runtime = store_.artifacts().insert_hnsw_runtime(expected.artifact_id(), ref.checksum,
                                                             std::move(artifact.artifact));
            // Counts cache misses that ended in an insert, not hits; saturating, so the counter
            // stops at its maximum and does not wrap to zero.
            load.hnsw_graph_builds = core::saturating_add(load.hnsw_graph_builds, 1);
          }
        }
        if (runtime) {
          status = kArtifactStatusLoaded;
          // True for a cap of 40 with covered version 55; false for a cap of 55, and false when
          // the ref has no cap.
          const bool cap_below_covered =
              ref.fork_version_cap && ref.fork_version_cap->get() < ref.covered_commit_version.get();
          load.hnsw_inputs.push_back(VectorHnswArtifactSourceInput{
              ref.fork_version_cap ? std::optional<uint64_t>(ref.fork_version_cap->get()) : std::nullopt,
              std::move(runtime), ref.derived_bytes, cap_below_covered});
        }
      }
    } else {
      // Everything that is not HNSW lands here and must form a flat identity, or the query fails.
      // The steps mirror the HNSW branch, but without a size test, a build count or the cap flag.
      ++flat_refs;
      MORVEX_ASSIGN_OR_RETURN(auto expected,
                              VectorFlatArtifactIdentity::from_manifest_ref_with_kind(
                                  store_.space(), collection, collection_generation, ref, VectorArtifactKind::Flat,
                                  "manifest artifact ref is not a flat vector artifact"));
      auto artifact = store_.artifacts().cached_flat_runtime(expected.artifact_id(), ref.checksum);
      if (!artifact) {
        auto loaded = store_.artifacts().load_flat(expected, policy.flat_artifact_load_budget_bytes);
        if (const auto* unavailable = std::get_if<VectorArtifactUnavailable>(&loaded)) {
          status = name(unavailable->status);
        } else if (auto& file = std::get<0>(loaded); !loaded_artifact_matches_ref(file, ref)) {
          status = "stale";
        } else {
          artifact =
              store_.artifacts().insert_flat_runtime(expected.artifact_id(), ref.checksum, std::move(file.artifact));
        }
      }
      if (artifact) {
        status = kArtifactStatusLoaded;
        load.flat_inputs.push_back(VectorFlatArtifactSourceInput{
            ref.fork_version_cap ? std::optional<uint64_t>(ref.fork_version_cap->get()) : std::nullopt,
            std::move(artifact), ref.derived_bytes});
      }
    }
    // Pushed for skipped and unusable refs too, so diagnostics keep the manifest's order and
    // length.
    load.artifact_diagnostics.push_back(VectorArtifactSourceDiagnostic{ref.artifact_id, std::move(status), false});
  }

  // A reason does not empty the inputs: three flat refs with one stale leave two inputs and
  // "artifact_unavailable". When every flat ref loaded, the reason stays as it was constructed.
  if (flat_refs == 0) {
    load.flat_reason = "manifest_no_flat_artifacts";
  } else if (load.flat_inputs.size() != flat_refs) {
    load.flat_reason = "artifact_unavailable";
  }
  // The mode is tested first because skipped refs yield no inputs either; otherwise they would be
  // reported as unavailable.
  if (!hnsw_mode) {
    load.hnsw_reason = "policy_not_hnsw";
  } else if (hnsw_refs == 0) {
    load.hnsw_reason = "manifest_no_hnsw_artifacts";
  } else if (load.hnsw_inputs.size() != hnsw_refs) {
    load.hnsw_reason = "artifact_unavailable";
  }
  return load;
}

// The status is set ahead of each exit, so every early return already carries its verdict. Refs
// and counts are filled only for a manifest that passed all checks.
EngineResult<VectorIndexManifestResolution> VectorQuerySources::resolve_vector_index_manifest(
    const branch::BranchCatalogRecord& record, const VectorCollectionName& collection, const VectorConfigLookup& lookup,
    const ReadSelector& selector) const {
  const persistence::RowAddress address{
      persistence::vector_index_manifest_key(store_.space().as_str(), collection.as_str()), record.storage_branch_id,
      persistence::RowClass::SpaceControl};
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.persistence().read_row(address, selector));
  VectorIndexManifestResolution resolution;
  // No row and a deleted row look the same to the caller: the resolution with its initial status.
  if (!row || row->tombstone) return resolution;
  // Covers both returns below, a live row without a value and one that does not decode; later
  // checks replace it.
  resolution.status = VectorManifestStatus::Corrupt;
  if (!row->value) return resolution;
  auto decoded = decode_vector_index_manifest(*row->value);
  // Why it does not decode is not the query's concern.
  if (!decoded) return resolution;
  const VectorIndexManifest& manifest = *decoded;
  // One misfit ref makes the whole manifest stale. An empty list fits, and the loader then answers
  // "manifest_empty".
  const bool refs_fit = std::all_of(
      manifest.artifact_refs.begin(), manifest.artifact_refs.end(), [&lookup](const VectorArtifactRef& ref) {
        return ref.vector_dimension == lookup.config.dimension() && ref.metric == lookup.config.metric();
      });
  // Generations are compared as well as names, so a manifest written for another generation of the
  // same branch or collection is refused.
  if (manifest.branch_id != record.storage_branch_id || manifest.branch_generation != record.generation ||
      manifest.space != store_.space() || manifest.collection != collection ||
      manifest.collection_generation != lookup.generation || !refs_fit) {
    resolution.status = VectorManifestStatus::Stale;
    return resolution;
  }
  resolution.status = VectorManifestStatus::Loaded;
  resolution.manifest_generation = manifest.manifest_generation;
  resolution.active_delta_count = manifest.active_delta_count;
  resolution.ref_count = manifest.artifact_refs.size();
  // Five refs of which two come from another branch give two inherited and three owned; the
  // subtraction below cannot underflow, since both counts cover the same list.
  resolution.inherited_ref_count = static_cast<uint64_t>(std::count_if(
      manifest.artifact_refs.begin(), manifest.artifact_refs.end(),
      [&record](const VectorArtifactRef& ref) { return ref.source_branch_id != record.storage_branch_id; }));
  resolution.owned_ref_count = resolution.ref_count - resolution.inherited_ref_count;
  resolution.refs = manifest.artifact_refs;
  return resolution;
}

}  // namespace morvex::engine::data::vector
