// MutationMap: the pending row changes of one graph write, at most one per
// row. A later change of the same (row class, key) replaces the earlier one,
// whatever its kind, so a write that both adds and removes a row commits only
// its last intent. The commit carries the rows ordered by row class, then by
// key bytes, which puts the metadata row first.
//
// Changes are kept in the order given and ordered once when the commit takes
// them: a bulk chunk puts 1,600 rows, and a tree would copy every key and
// allocate a node per row only to be walked once. The order is taken on a
// word of each key computed once (see the .cc), not on whole keys.
//
// A plain value used by one write on one thread.
#pragma once

#include <vector>

#include "engine/persistence/persistence_rows.h"

namespace morvex::engine::data::graph {

class MutationMap {
 public:
  void put(persistence::RowAddress address, storage::format::Bytes value);
  // `delete` is a keyword.
  void remove(persistence::RowAddress address);
  // Room for `changes` without regrowth; a bulk chunk knows its count.
  void reserve(size_t changes) { entries_.reserve(changes); }
  bool empty() const { return entries_.empty(); }
  std::vector<persistence::RowMutation> into_mutations() &&;

 private:
  std::vector<persistence::RowMutation> entries_;
};

}  // namespace morvex::engine::data::graph
