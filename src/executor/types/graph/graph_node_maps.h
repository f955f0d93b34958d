// Maps keyed by node id, as the graph analytics and traversal results carry
// them: one value per node (a text, a score or a depth), held in byte order of
// the id so both writers print them in that order without sorting. A score
// that is not finite has no JSON number and is written as null, which no
// reader takes back as a score. Read from an object whose members may come
// in any order, a repeated id keeping its last value.
//
// A result names every node of a graph that may hold millions, so the map is
// one sorted array rather than a tree: the converters fill it in the index's
// node order (already byte order) with `append_ordered`, one allocation for
// the whole result, and a lookup is a binary search.
//
// API:
//   NodeMap<V>: NodeTextMap, NodeScoreMap, NodeDepthMap
//     built from a list of pairs (sorted, the first of a repeated id kept),
//     operator[], insert_or_assign, find, contains, size, iteration in byte order,
//     reserve, append_ordered(id, value) for an id above every held one,
//     NodeMap::keeping_last(entries)      any order, a repeated id keeping its last value
//   write_node_map(writer, map)             either writer
//   read_node_map_into(out, value)          the record binders' field reader
#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "core/json/json_content.h"
#include "executor/types/graph/graph_record_fields.h"

namespace morvex::executor::types::graph {

template <class V>
class NodeMap {
 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = typename std::vector<value_type>::iterator;

  NodeMap() = default;
  NodeMap(std::initializer_list<value_type> entries) : entries_(entries) {
    // Like a tree map built from the same list: byte order, the first of a repeated id kept.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const value_type& a, const value_type& b) { return a.first == b.first; }),
                   entries_.end());
  }

  // Entries in any order, a repeated id keeping its last value: what a
  // reader met, in one sort rather than an insertion per member.
  static NodeMap keeping_last(std::vector<value_type> entries) {
    NodeMap map;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    for (auto& entry : entries) {
      if (!map.entries_.empty() && map.entries_.back().first == entry.first) {
        map.entries_.back().second = std::move(entry.second);
      } else {
        map.entries_.push_back(std::move(entry));
      }
    }
    return map;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t count) { entries_.reserve(count); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  const_iterator find(std::string_view node_id) const {
    auto at = lower(node_id);
    return at != entries_.end() && at->first == node_id ? const_iterator(at) : end();
  }
  bool contains(std::string_view node_id) const { return find(node_id) != end(); }
  V& operator[](std::string_view node_id) {
    auto at = lower(node_id);
    if (at == entries_.end() || at->first != node_id) at = entries_.emplace(at, std::string(node_id), V{});
    return at->second;
  }
  void insert_or_assign(std::string node_id, V value) {
    auto at = lower(node_id);
    if (at != entries_.end() && at->first == node_id) {
      at->second = std::move(value);
    } else {
      entries_.emplace(at, std::move(node_id), std::move(value));
    }
  }
  // `node_id` must sort after every held id: the converters' fill in node order.
  void append_ordered(std::string_view node_id, V value) { entries_.emplace_back(std::string(node_id), std::move(value)); }

  friend bool operator==(const NodeMap&, const NodeMap&) = default;

 private:
  iterator lower(std::string_view node_id) {
    return std::lower_bound(entries_.begin(), entries_.end(), node_id,
                            [](const value_type& entry, std::string_view id) { return entry.first < id; });
  }
  const_iterator lower(std::string_view node_id) const {
    return std::lower_bound(entries_.begin(), entries_.end(), node_id,
                            [](const value_type& entry, std::string_view id) { return entry.first < id; });
  }

  std::vector<value_type> entries_;
};

using NodeTextMap = NodeMap<std::string>;
using NodeScoreMap = NodeMap<double>;
using NodeDepthMap = NodeMap<uint64_t>;

namespace graph_node_maps {

template <class W>
void write_node_value(W& writer, const std::string& value) {
  writer.string(value);
}
template <class W>
void write_node_value(W& writer, uint64_t value) {
  writer.unsigned_integer(value);
}
template <class W>
void write_node_value(W& writer, double value) {
  if (std::isfinite(value)) {
    writer.floating(value);
  } else {
    writer.null();
  }
}

}  // namespace graph_node_maps

template <class W, class V>
void write_node_map(W& writer, const NodeMap<V>& map) {
  writer.begin_object();
  for (const auto& [node_id, value] : map) {
    writer.key(node_id);
    graph_node_maps::write_node_value(writer, value);
  }
  writer.end_object();
}

GraphFieldStatus read_node_map_into(NodeTextMap& out, const core::json::JsonContent* value);
GraphFieldStatus read_node_map_into(NodeScoreMap& out, const core::json::JsonContent* value);
GraphFieldStatus read_node_map_into(NodeDepthMap& out, const core::json::JsonContent* value);

}  // namespace morvex::executor::types::graph
