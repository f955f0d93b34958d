// VectorService: the vector data model over one branch and one space, a thin
// front over the parts that own each activity: collections and their
// embedding models, upserts with per-key revisions, point reads, scans and
// similarity queries. A query is answered from the rows, or from the index
// artifacts its collection's manifest names together with the rows committed
// after them.
//
// Every operation starts with the branch lookup, uses the record it got for
// all its reads and its single commit (which expects that record's branch
// generation and registers the space when new), and checks everything before
// that commit, so a refused operation writes nothing.
//
// The service owns the one VectorStore (the view, the borrow of the
// database's artifact store and its decoded forms, and the shared frame);
// each part it hands out borrows that store and owns nothing else, so a part
// lives no longer than the expression or scope of the service it came from.
// A short-lived view (see DataServiceView); one caller at a time (the
// database's command serialisation).
#pragma once

#include <utility>

#include "engine/data/data_service_view.h"
#include "engine/data/vector/vector_collections.h"
#include "engine/data/vector/vector_queries.h"
#include "engine/data/vector/vector_query_sources.h"
#include "engine/data/vector/vector_reads.h"
#include "engine/data/vector/vector_scans.h"
#include "engine/data/vector/vector_store.h"
#include "engine/data/vector/vector_writes.h"

namespace morvex::engine::data::vector {

class VectorService {
 public:
  // Without `decoded_forms` every query reads the rows.
  VectorService(DataServiceView view, VectorArtifactStore& artifacts, VectorDecodedFormCache* decoded_forms = nullptr)
      : store_(std::move(view), artifacts, decoded_forms) {}

  // The same branch and space answering every query from the rows: the
  // reference a decoded form must agree with.
  VectorService without_decoded_forms() const { return VectorService(store_.view(), store_.artifacts()); }

  // The rows, addresses, configuration lookups and the one commit the parts share.
  const VectorStore& store() const { return store_; }
  EngineResult<branch::BranchCatalogRecord> branch_record() const { return store_.branch_record(); }

  // Creating, deleting, listing and describing collections; their embedding models.
  VectorCollections collections() const { return VectorCollections(store_); }
  // Upserts, updates and deletes of vectors.
  VectorWrites writes() const { return VectorWrites(store_); }
  // Point reads by key, batch reads and a key's history.
  VectorReads reads() const { return VectorReads(store_); }
  // Whole-collection scans, key pages, counts and samples.
  VectorScans scans() const { return VectorScans(store_); }
  // Similarity queries and the row snapshots they work on.
  VectorQueries queries() const { return VectorQueries(store_); }
  // The index manifest, its artifacts and the decoded forms a query may search.
  VectorQuerySources query_sources() const { return VectorQuerySources(store_); }

 private:
  VectorStore store_;
};

}  // namespace morvex::engine::data::vector
