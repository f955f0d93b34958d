// MutationMap: the pending row changes of one graph write, at most one per
// row. A later change of the same (row class, key) replaces the earlier one,
// whatever its kind, so a write that both adds and removes a row commits only
// its last intent. The commit carries the rows ordered by row class, then by
// key bytes, which puts the metadata row first.
//
// A plain value used by one write on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/persistence/persistence_rows.h"

namespace morvex::engine::data::graph {

class MutationMap {
 public:
  void put(persistence::RowAddress address, storage::format::Bytes value);
  // `delete` is a keyword.
  void remove(persistence::RowAddress address);
  size_t size() const { return entries_.size(); }
  std::vector<persistence::RowMutation> into_mutations() &&;

 private:
  using Key = std::pair<persistence::RowClass, storage::format::Bytes>;
  std::map<Key, persistence::RowMutation> entries_;
};

}  // namespace morvex::engine::data::graph
