// JsonService: the JSON document model over one branch and one space, a thin
// front over the parts that own each activity: document writes, indexes and
// reads. Every write is a read-modify-write of one whole document row plus
// the index entries its change requires, in one commit. Deletion markers
// hide a document everywhere except in its history.
//
// The service owns the one JsonStore (the view, the database's memo of index
// definitions, and the shared rows, decoders and commits); each part it
// hands out borrows that store and owns nothing else, so a part lives no
// longer than the expression or scope of the service it came from. A
// short-lived view (see DataServiceView); one caller at a time.
#pragma once

#include <utility>

#include "engine/data/data_service_view.h"
#include "engine/data/json/json_index_memo.h"
#include "engine/data/json/json_indexes.h"
#include "engine/data/json/json_reads.h"
#include "engine/data/json/json_store.h"
#include "engine/data/json/json_writes.h"

namespace morvex::engine::data::json {

class JsonService {
 public:
  explicit JsonService(DataServiceView view, JsonIndexMemo* index_memo = nullptr)
      : store_(std::move(view), index_memo) {}

  // The rows, decoders and commits the parts share; batch writers build their one commit on it.
  const JsonStore& store() const { return store_; }
  EngineResult<branch::BranchCatalogRecord> branch_record() const { return store_.branch_record(); }

  // Set and delete at a path, and the working-copy step batch writers use.
  JsonWrites writes() const { return JsonWrites(store_); }
  // Creating, dropping and reading indexes; the entry changes of a document change.
  JsonIndexes indexes() const { return JsonIndexes(store_); }
  // Point, batch and path reads, history, listings, scans, counts and samples.
  JsonReads reads() const { return JsonReads(store_); }

 private:
  JsonStore store_;
};

}  // namespace morvex::engine::data::json
