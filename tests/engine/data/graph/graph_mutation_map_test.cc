// The changes a graph write hands its commit: one per row, the last one given
// for a row winning whatever its kind, ordered by row class and then by key
// bytes. Checked against a plain ordered map over seeded changes whose keys
// share prefixes of every length, end inside one another, hold zero bytes and
// repeat, puts and deletes mixed, and keys that all run past their shared
// prefix, first differing at every place in a word.
#include "engine/data/graph/graph_mutation_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

namespace morvex::engine::data::graph {
namespace {

using persistence::RowClass;

TEST(GraphMutationMapTest, EachRowsLastChangeInClassAndKeyOrder) {
  const RowClass classes[] = {RowClass::GraphReverseEdge, RowClass::GraphMetadata, RowClass::GraphEdge,
                              RowClass::GraphTypeIndex, RowClass::GraphNode};
  struct Case {
    const char* name;
    size_t changes;
    size_t shared;       // bytes every key of a class begins with
    size_t tail_length;  // at most this many random bytes after them
    int alphabet;        // tail bytes drawn from 0 .. alphabet - 1
    size_t min_tail = 0;  // at least this many tail bytes
  };
  const Case cases[] = {{"nothing", 0, 0, 0, 1},
                        {"one change", 1, 12, 4, 4},
                        {"keys that are the shared prefix or end inside a word", 300, 9, 7, 3},
                        {"tails longer than a word, few bytes: ties past the word", 600, 30, 20, 2},
                        {"tails past both words, few bytes: ties past the second word", 600, 30, 40, 2},
                        {"keys ending inside the second word", 500, 5, 14, 3},
                        {"no shared prefix", 400, 0, 10, 256},
                        {"a bulk chunk's size", 1601, 24, 12, 16},
                        // Every key runs a word past the shared prefix, so the class's
                        // prefix is where two keys first differ, at each
                        // place in a word: measured one byte long, keys
                        // differing only there would merge or misorder.
                        {"first difference at a word's first byte", 300, 16, 14, 2, 9},
                        {"first difference at a word's second byte", 300, 17, 14, 2, 9},
                        {"first difference inside a word", 300, 21, 14, 2, 9},
                        {"first difference at a word's last byte", 300, 31, 14, 2, 9},
                        {"first difference in the first word", 300, 3, 14, 2, 9},
                        // Two or three rows: the class's prefix is one
                        // pair's first difference, not the least of many.
                        {"a few rows, first difference in a word", 8, 16, 14, 2, 9},
                        {"a few rows, first difference late in a word", 8, 21, 14, 2, 9},
                        {"a few rows, first difference at a word's end", 8, 23, 14, 2, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(c.changes * 31 + c.shared);
    core::BranchId::Bytes raw{};
    raw[0] = 7;
    const core::BranchId branch(raw);
    // Few distinct rows, so most rows are changed several times.
    std::vector<std::pair<RowClass, storage::format::Bytes>> rows;
    for (size_t i = 0; i < c.changes / 3 + 1; ++i) {
      const RowClass row_class = classes[rng() % std::size(classes)];
      storage::format::Bytes key(c.shared, static_cast<uint8_t>(row_class));
      const size_t tail = c.tail_length == 0 ? 0 : c.min_tail + rng() % (c.tail_length - c.min_tail + 1);
      for (size_t b = 0; b < tail; ++b) key.push_back(static_cast<uint8_t>(rng() % c.alphabet));
      rows.emplace_back(row_class, std::move(key));
    }
    MutationMap map;
    std::map<std::pair<RowClass, storage::format::Bytes>, persistence::RowMutation> expected;
    for (size_t i = 0; i < c.changes; ++i) {
      const auto& [row_class, key] = rows[rng() % rows.size()];
      persistence::RowAddress address{key, branch, row_class};
      if (rng() % 3 == 0) {
        map.remove(address);
        expected.insert_or_assign({row_class, key}, persistence::RowDelete{address});
      } else {
        storage::format::Bytes value{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        map.put(address, value);
        expected.insert_or_assign({row_class, key}, persistence::RowPut{address, value});
      }
    }
    std::vector<persistence::RowMutation> want;
    for (auto& [row, mutation] : expected) want.push_back(std::move(mutation));
    EXPECT_EQ(std::move(map).into_mutations(), want);
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
