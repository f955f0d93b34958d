#include "engine/data/graph/graph_mutation_map.h"

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>

namespace morvex::engine::data::graph {

namespace {

const persistence::RowAddress& mutation_address(const persistence::RowMutation& mutation) {
  return std::visit([](const auto& change) -> const persistence::RowAddress& { return change.address; }, mutation);
}

// A change's place in the commit's order, computed once: the keys of one row
// class share a long prefix (space, graph, tag), which a comparison of whole
// keys would read again at every step of the sort. So each change carries the
// sixteen key bytes after its class's shared prefix as two words, big-endian
// and padded with zeros (a padding zero sorts as the end of a key does); only
// changes alike in class and both words compare their keys, and then from the
// end of the prefix on. One word was not enough: an edge key's first eight
// bytes past the prefix are the source id's length and its first six bytes,
// which a load's numbered ids share by the thousand.
struct OrderedChange {
  uint64_t word = 0;
  uint64_t next_word = 0;
  uint32_t index = 0;
  uint8_t row_class = 0;
};

// Every key of a chunk is measured against its class's first key, and they
// share some thirty bytes (space, graph, tag, the start of an id): compared
// a word at a time, the first differing byte found from the lowest set bit
// of the two words' difference.
size_t shared_prefix(const storage::format::Bytes& a, const storage::format::Bytes& b, size_t bound) {
  const size_t limit = std::min({bound, a.size(), b.size()});
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= limit; at += sizeof(uint64_t)) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    if (x != y) {
      const uint64_t differ = std::endian::native == std::endian::little ? x ^ y : std::byteswap(x ^ y);
      return at + static_cast<size_t>(std::countr_zero(differ)) / 8;
    }
  }
  while (at < limit && a[at] == b[at]) ++at;
  return at;
}

uint64_t word_after(const storage::format::Bytes& key, size_t prefix) {
  uint64_t word = 0;
  if (prefix >= key.size()) return word;
  // Nearly every key has eight bytes past the prefix: one load, in key order.
  if (key.size() - prefix >= sizeof word) {
    std::memcpy(&word, key.data() + prefix, sizeof word);
    return std::endian::native == std::endian::little ? std::byteswap(word) : word;
  }
  for (size_t i = 0; i < 8; ++i) {
    const size_t at = prefix + i;
    word = word << 8 | (at < key.size() ? key[at] : 0);
  }
  return word;
}

}  // namespace

void MutationMap::put(persistence::RowAddress address, storage::format::Bytes value) {
  entries_.emplace_back(persistence::RowPut{std::move(address), std::move(value)});
}

void MutationMap::remove(persistence::RowAddress address) {
  entries_.emplace_back(persistence::RowDelete{std::move(address)});
}

std::vector<persistence::RowMutation> MutationMap::into_mutations() && {
  constexpr size_t kClasses = 256;
  // Per row class: the first key met and how many leading bytes every key of
  // the class shares with it.
  std::array<const storage::format::Bytes*, kClasses> first_key{};
  std::array<size_t, kClasses> prefix{};
  for (const auto& entry : entries_) {
    const auto& address = mutation_address(entry);
    const auto row_class = static_cast<uint8_t>(address.row_class);
    if (first_key[row_class] == nullptr) {
      first_key[row_class] = &address.key;
      prefix[row_class] = address.key.size();
    } else {
      prefix[row_class] = shared_prefix(*first_key[row_class], address.key, prefix[row_class]);
    }
  }
  std::vector<OrderedChange> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& address = mutation_address(entries_[i]);
    const auto row_class = static_cast<uint8_t>(address.row_class);
    order[i] = OrderedChange{word_after(address.key, prefix[row_class]), word_after(address.key, prefix[row_class] + 8),
                             static_cast<uint32_t>(i), row_class};
  }
  // Equal class and words: the keys from the shared prefix on (every key of
  // the class is at least that long), as unsigned bytes, the shorter of a
  // common start first.
  auto key_order = [&](const OrderedChange& a, const OrderedChange& b) -> int {
    const auto& x = mutation_address(entries_[a.index]).key;
    const auto& y = mutation_address(entries_[b.index]).key;
    const size_t skip = prefix[a.row_class];
    const size_t common = std::min(x.size(), y.size()) - skip;
    if (common != 0) {
      if (const int by_bytes = std::memcmp(x.data() + skip, y.data() + skip, common); by_bytes != 0) return by_bytes;
    }
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
  };
  auto same_row = [&](const OrderedChange& a, const OrderedChange& b) {
    return a.row_class == b.row_class && a.word == b.word && a.next_word == b.next_word && key_order(a, b) == 0;
  };
  // By class, then key bytes, then the order given, so that among changes of
  // one row the last given stays last.
  std::sort(order.begin(), order.end(), [&](const OrderedChange& a, const OrderedChange& b) {
    if (a.row_class != b.row_class) return a.row_class < b.row_class;
    if (a.word != b.word) return a.word < b.word;
    if (a.next_word != b.next_word) return a.next_word < b.next_word;
    if (auto by_key = key_order(a, b); by_key != 0) return by_key < 0;
    return a.index < b.index;
  });
  std::vector<persistence::RowMutation> out;
  out.reserve(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const bool superseded = i + 1 < order.size() && same_row(order[i], order[i + 1]);
    if (!superseded) out.push_back(std::move(entries_[order[i].index]));
  }
  entries_.clear();
  return out;
}

}  // namespace morvex::engine::data::graph
