#include "engine/data/graph/graph_mutation_map.h"

#include <algorithm>
#include <compare>

namespace morvex::engine::data::graph {

namespace {

const persistence::RowAddress& mutation_address(const persistence::RowMutation& mutation) {
  return std::visit([](const auto& change) -> const persistence::RowAddress& { return change.address; }, mutation);
}

std::strong_ordering address_order(const persistence::RowAddress& a, const persistence::RowAddress& b) {
  if (auto by_class = a.row_class <=> b.row_class; by_class != 0) return by_class;
  return std::lexicographical_compare_three_way(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
}

}  // namespace

void MutationMap::put(persistence::RowAddress address, storage::format::Bytes value) {
  entries_.emplace_back(persistence::RowPut{std::move(address), std::move(value)});
}

void MutationMap::remove(persistence::RowAddress address) {
  entries_.emplace_back(persistence::RowDelete{std::move(address)});
}

std::vector<persistence::RowMutation> MutationMap::into_mutations() && {
  // Positions are sorted rather than the changes themselves, which are large
  // to move; stable, so among changes of one row the last given stays last.
  std::vector<size_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto at = [&](size_t i) -> const persistence::RowAddress& { return mutation_address(entries_[i]); };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return address_order(at(a), at(b)) < 0; });
  std::vector<persistence::RowMutation> out;
  out.reserve(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const bool superseded = i + 1 < order.size() && address_order(at(order[i]), at(order[i + 1])) == 0;
    if (!superseded) out.push_back(std::move(entries_[order[i]]));
  }
  entries_.clear();
  return out;
}

}  // namespace morvex::engine::data::graph
