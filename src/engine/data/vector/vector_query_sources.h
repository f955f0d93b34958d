// VectorQuerySources: what a query may search besides the collection's rows:
// the index manifest as a query reads and checks it, the artifacts its refs
// name (from the artifact store's caches or their files, within the policy's
// load budget), and the collection's decoded form for exact queries of the
// latest state. A source that cannot be trusted is never used: a problem
// with the manifest or an artifact is a diagnostic status, and a form a row
// cannot enter sends the query to the rows. Owns nothing but its borrow of
// the store.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/data/vector/vector_decoded_form.h"
#include "engine/data/vector/vector_index_artifact_load_set.h"
#include "engine/data/vector/vector_index_manifest_resolution.h"
#include "engine/data/vector/vector_index_policy.h"
#include "engine/data/vector/vector_store.h"

namespace morvex::engine::data::vector {

class VectorQuerySources {
 public:
  explicit VectorQuerySources(const VectorStore& store) : store_(store) {}

  // --- the manifest and its artifacts (vector_query_sources.cc) ---
  // The collection's manifest row at the selector, read and checked against
  // the branch record, this space, the collection and its generation and
  // configuration. Only a read error fails.
  EngineResult<VectorIndexManifestResolution> resolve_vector_index_manifest(const branch::BranchCatalogRecord& record,
                                                                            const VectorCollectionName& collection,
                                                                            const VectorConfigLookup& lookup,
                                                                            const ReadSelector& selector) const;
  // The manifest's refs turned into searchable inputs; fails only for a ref
  // whose artifact identity cannot be formed.
  EngineResult<VectorIndexArtifactLoadSet> load_index_artifact_sources_for_query(
      const VectorCollectionName& collection, uint64_t collection_generation,
      const VectorIndexManifestResolution& resolution, uint64_t size, const VectorIndexPolicy& policy) const;

  // --- decoded forms (vector_query_sources_decoded.cc) ---
  // The collection's form as of the branch's head, built or brought up to
  // date as needed; none when the store has no cache or a row cannot enter
  // it (the rows then answer, errors included).
  EngineResult<std::shared_ptr<const VectorDecodedForm>> decoded_form_for_query(
      const branch::BranchCatalogRecord& record, const VectorCollectionName& collection,
      const VectorConfigLookup& lookup) const;

 private:
  // False when a live row does not decode or has another dimension.
  EngineResult<bool> apply_rows_to_decoded_form(const VectorCollectionName& collection,
                                                const std::vector<persistence::PersistenceReadRow>& rows,
                                                VectorDecodedForm& form) const;

  const VectorStore& store_;
};

}  // namespace morvex::engine::data::vector
