#include "engine/data/graph/graph_mutation_map.h"

namespace morvex::engine::data::graph {

void MutationMap::put(persistence::RowAddress address, storage::format::Bytes value) {
  Key key{address.row_class, address.key};
  entries_.insert_or_assign(std::move(key), persistence::RowPut{std::move(address), std::move(value)});
}

void MutationMap::remove(persistence::RowAddress address) {
  Key key{address.row_class, address.key};
  entries_.insert_or_assign(std::move(key), persistence::RowDelete{std::move(address)});
}

std::vector<persistence::RowMutation> MutationMap::into_mutations() && {
  std::vector<persistence::RowMutation> out;
  out.reserve(entries_.size());
  for (auto& [key, mutation] : entries_) out.push_back(std::move(mutation));
  entries_.clear();
  return out;
}

}  // namespace morvex::engine::data::graph
