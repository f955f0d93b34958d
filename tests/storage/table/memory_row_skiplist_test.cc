// The memtable skiplist against an ordered set of the same keys, under the
// insert orders that take its different search paths: appends at the end,
// sorted runs landing among rows already held (searched from the previous
// insert), keys before the previous insert (searched from the head), repeats
// of held keys, and erases between them that invalidate the previous insert's
// place.
#include "storage/table/memory_row_skiplist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixtures/rows.h"

namespace morvex::storage::table {
namespace memory_row_skiplist_test {
namespace {

using KeyBytes = std::vector<uint8_t>;

std::string user_key(uint32_t n) {
  std::string text = std::to_string(n);
  return std::string(8 - std::min<size_t>(8, text.size()), '0') + text;
}

TableRow row_of(uint32_t n, uint64_t version) {
  return TableRow(test::row(test::pkey(user_key(n)), version, "v" + std::to_string(n)));
}

KeyBytes key_of(uint32_t n, uint64_t version) {
  const TableRow row = row_of(n, version);
  const KeySpan span = row.internal_key().span();
  return KeyBytes(span.begin(), span.end());
}

// The keys of `list` in iteration order, each checked against its entry.
std::vector<KeyBytes> listed(const MemoryRowSkiplist& list) {
  std::vector<KeyBytes> keys;
  for (auto it = list.begin(); it != list.end(); ++it) {
    const KeySpan span = it.key();
    EXPECT_TRUE(std::ranges::equal(span, it->row.internal_key().span()));
    keys.emplace_back(span.begin(), span.end());
  }
  return keys;
}

// The walk that asks for rows ahead must give the plain walk's very entries,
// in its order: after erases (which unlink nodes the walk might have asked
// for) and at either end of the list.
void expect_ahead_walk_as_plain(const MemoryRowSkiplist& list) {
  std::vector<const TableMemoryEntry*> plain;
  for (const TableMemoryEntry& entry : list) plain.push_back(&entry);
  std::vector<const TableMemoryEntry*> ahead;
  for (auto it = list.begin_ahead(); !it.at_end(); ++it) ahead.push_back(&*it);
  EXPECT_EQ(ahead, plain);
}

struct Step {
  uint32_t number;
  uint64_t version;
  bool erase;
};

// Applies `steps` to a skiplist and to the model, checking each outcome, then
// the whole order, lower bounds between and on the keys, and the last entry.
// lower_bound and find of `probe` answer as the set does.
void expect_seek_as_model(const MemoryRowSkiplist& list, const std::set<KeyBytes>& model, const KeyBytes& probe) {
  const auto expected = model.lower_bound(probe);
  const auto found = list.lower_bound(probe);
  if (expected == model.end()) {
    EXPECT_TRUE(found == list.end());
  } else {
    ASSERT_TRUE(found != list.end());
    EXPECT_TRUE(std::ranges::equal(found.key(), *expected));
  }
  EXPECT_EQ(list.find(probe) != list.end(), model.contains(probe));
}

void check_against_model(const std::vector<Step>& steps, const std::string& label) {
  SCOPED_TRACE(label);
  MemoryRowSkiplist list;
  std::set<KeyBytes> model;
  uint64_t sequence = 0;
  for (const Step& step : steps) {
    const KeyBytes key = key_of(step.number, step.version);
    if (step.erase) {
      ASSERT_EQ(list.erase(key), model.erase(key) == 1) << "erase " << step.number;
      continue;
    }
    TableRow row = row_of(step.number, step.version);
    const bool fresh = model.insert(key).second;
    const TableMemoryEntry* entry = list.insert(row, ++sequence);
    ASSERT_EQ(entry != nullptr, fresh) << "insert " << step.number << "@" << step.version;
    if (entry != nullptr) {
      EXPECT_EQ(entry->sequence, sequence);
      EXPECT_TRUE(std::ranges::equal(entry->row.internal_key().span(), key));
    } else {
      // A refused row is left to its caller untouched.
      EXPECT_TRUE(std::ranges::equal(row.internal_key().span(), key));
    }
  }
  ASSERT_EQ(list.size(), model.size());
  ASSERT_EQ(listed(list), std::vector<KeyBytes>(model.begin(), model.end()));
  expect_ahead_walk_as_plain(list);
  if (!model.empty()) {
    EXPECT_TRUE(std::ranges::equal(list.last().row.internal_key().span(), *model.rbegin()));
  }
  std::vector<uint32_t> numbers;
  for (const Step& step : steps) numbers.push_back(step.number);
  for (uint32_t n : numbers) {
    for (uint64_t version : {uint64_t{1}, uint64_t{2}, uint64_t{1000}}) {
      expect_seek_as_model(list, model, key_of(n, version));
    }
  }
}

std::vector<Step> inserts(const std::vector<uint32_t>& numbers, uint64_t version = 1) {
  std::vector<Step> steps;
  for (uint32_t n : numbers) steps.push_back({n, version, false});
  return steps;
}

TEST(MemoryRowSkiplistTest, OrderedInsertsAndRepeatsMatchASet) {
  std::vector<uint32_t> ascending(3000);
  for (uint32_t i = 0; i < ascending.size(); ++i) ascending[i] = i * 3;
  std::vector<uint32_t> descending(ascending.rbegin(), ascending.rend());

  // Sorted runs of random keys among the rows of earlier runs: the batch
  // shape of a bulk load, each run searched from the previous insert.
  std::mt19937 random(7);
  std::vector<uint32_t> sorted_runs;
  for (int run = 0; run < 40; ++run) {
    std::vector<uint32_t> batch(100);
    for (auto& n : batch) n = random() % 20'000;
    std::ranges::sort(batch);
    sorted_runs.insert(sorted_runs.end(), batch.begin(), batch.end());
  }

  // Runs that alternate direction, and long gaps followed by short ones.
  std::vector<uint32_t> zigzag;
  for (uint32_t i = 0; i < 1500; ++i) zigzag.push_back(i % 2 == 0 ? 10'000 + i : 10'000 - i);
  std::vector<uint32_t> gaps;
  for (uint32_t i = 0; i < 50; ++i)
    for (uint32_t j = 0; j < 30; ++j) gaps.push_back(i * 1000 + j * (i % 3 == 0 ? 1 : 31));

  std::vector<uint32_t> shuffled = ascending;
  std::ranges::shuffle(shuffled, random);

  const struct {
    const char* label;
    std::vector<Step> steps;
  } cases[] = {
      {"nothing", {}},
      {"one row", inserts({5})},
      {"two rows, the first erased", {{5, 1, false}, {9, 1, false}, {5, 1, true}}},
      {"ascending", inserts(ascending)},
      {"descending", inserts(descending)},
      {"sorted runs of random keys", inserts(sorted_runs)},
      {"zigzag", inserts(zigzag)},
      {"long and short gaps", inserts(gaps)},
      {"shuffled", inserts(shuffled)},
      {"ascending twice: each repeat refused", [&] {
         auto steps = inserts(ascending);
         auto again = inserts(ascending);
         steps.insert(steps.end(), again.begin(), again.end());
         return steps;
       }()},
      {"each key repeated at once, then a newer version after it", [&] {
         std::vector<Step> steps;
         for (uint32_t n : sorted_runs) {
           steps.push_back({n, 5, false});
           steps.push_back({n, 5, false});
           steps.push_back({n, 4, false});
         }
         return steps;
       }()},
  };
  for (const auto& c : cases) check_against_model(c.steps, c.label);
}

TEST(MemoryRowSkiplistTest, ErasesBetweenInsertsKeepTheOrder) {
  // Random mixes of sorted runs, single inserts and erases, with erases of the
  // row just inserted, of its neighbours and of absent keys: an erase must not
  // leave a later insert searching from an unlinked node.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    std::vector<Step> steps;
    std::vector<uint32_t> held;
    for (int round = 0; round < 60; ++round) {
      std::vector<uint32_t> batch(1 + random() % 40);
      for (auto& n : batch) n = random() % 3000;
      std::ranges::sort(batch);
      for (uint32_t n : batch) {
        steps.push_back({n, 1, false});
        held.push_back(n);
        switch (random() % 8) {
          case 0:
            steps.push_back({n, 1, true});  // the row just inserted
            break;
          case 1:
            steps.push_back({n + 1, 1, true});  // a neighbour, held or not
            break;
          case 2:
            steps.push_back({held[random() % held.size()], 1, true});
            break;
          default:
            break;
        }
      }
    }
    check_against_model(steps, "seed " + std::to_string(seed));
  }
}


// Keys built from their parts, so that what they share varies: other spaces,
// storage spaces and branches arriving early or after thousands of rows,
// keys that are prefixes of others, zero bytes (escaped in the key) and
// differences at every distance from the end of a long shared prefix.
struct KeyParts {
  std::vector<uint8_t> user_key;
  std::string space = "default";
  uint8_t storage_space = 0x20;
  uint8_t branch_fill = 0x11;
  uint64_t version = 1;
};

TableRow row_of_parts(const KeyParts& parts) {
  return TableRow(test::row(test::pkey(parts.user_key, parts.space, parts.storage_space, parts.branch_fill),
                            parts.version));
}

void check_parts_against_model(const std::vector<KeyParts>& keys, const std::string& label) {
  SCOPED_TRACE(label);
  MemoryRowSkiplist list;
  std::set<KeyBytes> model;
  uint64_t sequence = 0;
  for (const KeyParts& parts : keys) {
    TableRow row = row_of_parts(parts);
    const KeySpan span = row.internal_key().span();
    const KeyBytes key(span.begin(), span.end());
    const bool fresh = model.insert(key).second;
    ASSERT_EQ(list.insert(row, ++sequence) != nullptr, fresh) << "insert #" << sequence;
  }
  ASSERT_EQ(listed(list), std::vector<KeyBytes>(model.begin(), model.end()));
  expect_ahead_walk_as_plain(list);
  EXPECT_TRUE(std::ranges::equal(list.last().row.internal_key().span(), *model.rbegin()));
  // Seeks to every held key, to keys cut short inside it and to keys just
  // past it, in insertion order (back and forth across the key order).
  for (const KeyParts& parts : keys) {
    const TableRow row = row_of_parts(parts);
    const KeySpan span = row.internal_key().span();
    const KeyBytes held(span.begin(), span.end());
    std::vector<KeyBytes> probes{held};
    for (size_t cut : {size_t{1}, size_t{5}, size_t{9}, held.size() / 2}) {
      if (cut <= held.size()) probes.emplace_back(held.begin(), held.end() - static_cast<std::ptrdiff_t>(cut));
    }
    KeyBytes past = held;
    past.push_back(0);
    probes.push_back(past);
    for (const KeyBytes& probe : probes) expect_seek_as_model(list, model, probe);
  }
}

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(MemoryRowSkiplistTest, KeysSharingLessOrMoreStayInByteOrder) {
  std::mt19937 random(11);
  // User keys over a small alphabet with zero bytes and lengths from 0 to
  // 20, so that many end inside the compared word or agree across it.
  auto random_user_key = [&random] {
    std::vector<uint8_t> key(random() % 21);
    for (auto& b : key) b = static_cast<uint8_t>("\x00\x01\x30\x31\xff"[random() % 5]);
    return key;
  };
  std::vector<KeyParts> alphabet_keys;
  for (int i = 0; i < 3000; ++i) alphabet_keys.push_back({random_user_key(), "default", 0x20, 0x11, 1 + random() % 3});

  // A long run under one prefix, then keys of another space, storage space
  // and branch: the shared prefix shrinks only after thousands of rows.
  std::vector<KeyParts> late_shrink;
  for (uint32_t i = 0; i < 2000; ++i) late_shrink.push_back({test::bytes_of("graph/g/node/" + user_key(i * 7 % 2000))});
  for (uint32_t i = 0; i < 300; ++i) {
    late_shrink.push_back({test::bytes_of("graph/g/edge/" + user_key(i)), "default", 0x21});
    late_shrink.push_back({test::bytes_of(user_key(i)), "other"});
    late_shrink.push_back({test::bytes_of(user_key(i)), "default", 0x20, 0x12});
    late_shrink.push_back({test::bytes_of("graph/g/node/" + user_key(i))});  // repeats: refused
  }

  // Keys that differ only past the word, only inside it, or by their length
  // (one a prefix of the other, with zeros where the shorter one ends).
  const std::string long_prefix(40, 'p');
  std::vector<KeyParts> around_the_word;
  for (const auto& tail : {bytes({}), bytes({0}), bytes({0, 0}), bytes({0, 1}), bytes({1}), bytes({0, 0, 0, 0, 0, 0, 0, 0}),
                           bytes({0, 0, 0, 0, 0, 0, 0, 0, 0}), bytes({0, 0, 0, 0, 0, 0, 0, 0, 5}), bytes({0xff}),
                           bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 11}),
                           bytes({1, 2, 3, 4, 5, 6, 7, 9})}) {
    for (uint64_t version : {1, 2, 1'000'000}) {
      std::vector<uint8_t> key = test::bytes_of(long_prefix);
      key.insert(key.end(), tail.begin(), tail.end());
      around_the_word.push_back({key, "default", 0x20, 0x11, version});
    }
  }
  std::vector<KeyParts> around_shuffled = around_the_word;
  std::ranges::shuffle(around_shuffled, random);
  std::vector<KeyParts> around_twice = around_shuffled;
  around_twice.insert(around_twice.end(), around_the_word.begin(), around_the_word.end());

  // Sorted runs landing among held rows while a different space arrives now
  // and then: searches from the previous insert across a prefix change.
  std::vector<KeyParts> runs_with_strangers;
  for (int run = 0; run < 30; ++run) {
    std::vector<uint32_t> batch(80);
    for (auto& n : batch) n = random() % 10'000;
    std::ranges::sort(batch);
    for (uint32_t n : batch) runs_with_strangers.push_back({test::bytes_of("k" + user_key(n))});
    runs_with_strangers.push_back({test::bytes_of(user_key(run)), run % 2 == 0 ? "a" : "zz", 0x20});
  }

  const struct {
    const char* label;
    std::vector<KeyParts> keys;
  } cases[] = {
      {"random short keys with zero bytes", alphabet_keys},
      {"the shared prefix shrinks late", late_shrink},
      {"keys differing around the word, in order", around_the_word},
      {"keys differing around the word, shuffled and repeated", around_twice},
      {"sorted runs with keys of other spaces between", runs_with_strangers},
      {"a first key that is a prefix of the rest", [&] {
         std::vector<KeyParts> keys{{{}}};
         for (uint32_t i = 0; i < 500; ++i) keys.push_back({test::bytes_of(user_key(i * 13 % 500))});
         return keys;
       }()},
  };
  for (const auto& c : cases) check_parts_against_model(c.keys, c.label);
}

// Keys that share long prefixes with their neighbours and part from them at
// every byte of the prefix, where a search that trusts what it has compared
// already (the bytes a key shares with the nodes below and above it) errs
// first. Seeded commits of sorted rows, the shape of a graph load: an owner's rows
// under a long shared stem, owners whose names are prefixes of one another or
// part at every byte of the stem, newer versions of held keys (which sort just
// before them) and repeats of held keys, each commit landing before, after or
// among the rows of the commit before it. A comparison started past a byte
// where a node parts from the key shows as a row linked out of order, a
// repeat taken or a fresh key refused.
TEST(MemoryRowSkiplistTest, CommitsOfKeysPartingInsideLongSharedPrefixesMatchASet) {
  const std::string stem = "graph/people/edge/knows/";
  // Owners sharing all but their last byte, prefixes of each other, or
  // parting early; the empty owner ends where the stem does.
  const std::vector<std::string> owners{"",         "a",        "aa",       "aaaaaaa",  "aaaaaaaa", "aaaaaaaaa",
                                        "aaaaaaab", "aaaaaaba", "aab",      "b",        "ba",       "zzzzzzzz",
                                        "zzzzzzzzzzzzzzzz",     "zzzzzzzzzzzzzzzy",     std::string(1, '\0')};
  const auto parts_of = [&](size_t owner, uint32_t target, uint64_t version, bool short_tail) {
    std::string user = stem + owners[owner] + "/" + user_key(target);
    // Some keys end right after the owner, inside the word the others
    // compare next.
    if (short_tail) user = stem + owners[owner];
    return KeyParts{test::bytes_of(user), "default", 0x20, 0x11, version};
  };
  const struct {
    const char* label;
    uint32_t seed;
    size_t owners_per_commit;  // owners whose rows one commit writes
    uint32_t targets;          // distinct targets per owner
    int versions;              // versions a key is written in
  } cases[] = {
      {"one owner per commit, few targets", 1, 1, 20, 3},
      {"several owners per commit", 2, 4, 200, 2},
      {"every owner per commit, many versions", 3, 15, 30, 6},
      {"few owners, many targets", 4, 2, 5000, 1},
  };
  for (const auto& c : cases) {
    std::mt19937 random(c.seed);
    std::vector<KeyParts> keys;
    for (int commit = 0; commit < 200; ++commit) {
      std::vector<KeyParts> batch;
      for (size_t i = 0; i < c.owners_per_commit; ++i) {
        const size_t owner = random() % owners.size();
        const uint32_t rows = 1 + random() % 12;
        const uint32_t first = static_cast<uint32_t>(random() % c.targets);
        for (uint32_t r = 0; r < rows; ++r) {
          // Mostly the next targets of a run (after the rows just written),
          // now and then one anywhere (before or between them).
          const uint32_t target = random() % 4 == 0 ? static_cast<uint32_t>(random() % c.targets) : first + r;
          batch.push_back(parts_of(owner, target, 1 + random() % c.versions, random() % 16 == 0));
        }
      }
      // In key order, as a commit's rows arrive.
      std::ranges::sort(batch, {}, [](const KeyParts& parts) {
        const TableRow row = row_of_parts(parts);
        return KeyBytes(row.internal_key().span().begin(), row.internal_key().span().end());
      });
      keys.insert(keys.end(), batch.begin(), batch.end());
      // A repeat of a row just written, refused wherever it is found from.
      if (random() % 3 == 0) keys.push_back(batch[random() % batch.size()]);
    }
    check_parts_against_model(keys, c.label);
  }
}

// The compared key bytes are the node's own copy: user keys of 8 and 65,536
// bytes, long ones sharing all but their last bytes or differing in the
// middle, in both insert orders, and rows erased and inserted again (a new
// node for the same key, the erased one left in the arena) whose entries must
// be the new rows.
TEST(MemoryRowSkiplistTest, KeysOfEveryLengthAreComparedFromTheirNodes) {
  const std::vector<uint8_t> long_prefix(65'535, 'q');
  std::vector<KeyParts> long_keys;
  for (int last : {0, 1, int{'q'}, 0xfe, 0xff}) {
    std::vector<uint8_t> key = long_prefix;
    key.push_back(static_cast<uint8_t>(last));
    long_keys.push_back({key});
    key[32'768] = 'p';  // differs in the middle
    long_keys.push_back({key});
  }
  long_keys.push_back({long_prefix});  // a prefix of every other long key
  for (uint32_t i = 0; i < 40; ++i) long_keys.push_back({test::bytes_of(user_key(i * 37 % 40))});  // 8 bytes
  std::vector<KeyParts> long_reversed(long_keys.rbegin(), long_keys.rend());
  check_parts_against_model(long_keys, "8- and 65,536-byte user keys");
  check_parts_against_model(long_reversed, "8- and 65,536-byte user keys, reversed");

  for (const auto* keys : {&long_keys, &long_reversed}) {
    MemoryRowSkiplist list;
    std::set<KeyBytes> model;
    uint64_t sequence = 0;
    auto insert = [&](const KeyParts& parts) {
      TableRow row = row_of_parts(parts);
      const KeySpan span = row.internal_key().span();
      const KeyBytes key(span.begin(), span.end());
      ASSERT_EQ(list.insert(row, ++sequence) != nullptr, model.insert(key).second);
    };
    for (const KeyParts& parts : *keys) insert(parts);
    // Every other key erased, then all inserted again: only the erased ones
    // take, each into a new node with the new sequence.
    for (size_t i = 0; i < keys->size(); i += 2) {
      const TableRow row = row_of_parts((*keys)[i]);
      const KeySpan span = row.internal_key().span();
      ASSERT_TRUE(list.erase(span));
      ASSERT_FALSE(list.erase(span));
      model.erase(KeyBytes(span.begin(), span.end()));
    }
    const uint64_t reinserted_from = sequence + 1;
    for (const KeyParts& parts : *keys) insert(parts);
    ASSERT_EQ(listed(list), std::vector<KeyBytes>(model.begin(), model.end()));
    for (size_t i = 0; i < keys->size(); ++i) {
      const TableRow row = row_of_parts((*keys)[i]);
      const auto found = list.find(row.internal_key().span());
      ASSERT_TRUE(found != list.end()) << "key #" << i;
      EXPECT_EQ(found->row, row);
      EXPECT_EQ(found->sequence >= reinserted_from, i % 2 == 0) << "key #" << i;
    }
  }
}

// A held row's internal key is the node's own copy, not a block of its own,
// so a row copied or moved out of the skiplist must take its key bytes with
// it: no row taken out points into the node, after the skiplist goes (and a
// second one may have reused its memory) the copies still equal rows built
// afresh, and the memory estimate of a held row is the one of the row that
// went in. Keys short and long, with zero bytes (escaped in the encoding)
// and without.
TEST(MemoryRowSkiplistTest, RowsCopiedOutOwnTheirKeysOnceTheSkiplistIsGone) {
  struct Case {
    std::string label;
    std::vector<uint8_t> user_key;
  };
  const std::vector<Case> cases = {
      {"8-byte key", test::bytes_of(user_key(7))},
      {"empty key", {}},
      {"zero bytes", {0, 1, 0, 0, 2}},
      {"300-byte key", std::vector<uint8_t>(300, 'k')},
      {"65,536-byte key", std::vector<uint8_t>(65'536, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TableRow expected(test::row(test::pkey(c.user_key), 9, "value of " + c.label));
    // Each built in place, so no later move stands in for the copy tested.
    std::optional<TableRow> copied;
    std::vector<TableRow> copies;
    copies.reserve(2);
    std::optional<TableRow> moved;
    TableRow assigned = row_of(1, 1);
    TableRow move_assigned = row_of(2, 2);
    {
      MemoryRowSkiplist list;
      TableRow in = expected;
      const TableMemoryEntry* entry = list.insert(in, 1);
      ASSERT_NE(entry, nullptr);
      const TableRow& held = entry->row;
      EXPECT_EQ(held, expected);
      EXPECT_EQ(held.approximate_bytes(), expected.approximate_bytes());
      EXPECT_TRUE(std::ranges::equal(held.internal_key().span(), expected.internal_key().span()));
      EXPECT_TRUE(std::ranges::equal(held.internal_key().physical_part(), expected.internal_key().physical_part()));
      EXPECT_EQ(held.internal_key().to_vector(), expected.internal_key().to_vector());
      copied.emplace(held);
      copies.push_back(held);
      TableRow copy = held;
      moved.emplace(std::move(copy));
      assigned = held;
      TableRow copy_for_move = held;
      move_assigned = std::move(copy_for_move);
      copies.push_back(TableRow(held));
      // The held row keeps no second copy of its key; every row taken out
      // has bytes of its own.
      const uint8_t* node_key = list.begin().key().data();
      EXPECT_EQ(held.internal_key().span().data(), node_key);
      for (const TableRow* out : {&*copied, &copies[0], &copies[1], &*moved, &assigned, &move_assigned})
        EXPECT_NE(out->internal_key().span().data(), node_key);
    }
    // A second skiplist of other keys, placed where the first one's were.
    MemoryRowSkiplist other;
    for (uint32_t n = 0; n < 64; ++n) {
      TableRow row = row_of(n + 100, 3);
      ASSERT_NE(other.insert(row, n + 1), nullptr);
    }
    EXPECT_EQ(*copied, expected);
    for (const TableRow& copy : copies) EXPECT_EQ(copy, expected);
    EXPECT_EQ(*moved, expected);
    EXPECT_EQ(assigned, expected);
    EXPECT_EQ(move_assigned, expected);
  }
}

// Every answer checked as it is given, not only at the end: seeded mixes of
// sorted batches (the commit shape, many versions of few keys), repeats of
// held keys, erases and probes between them. A search from a stale finger or
// a wrong presence answer shows as a repeat taken, a fresh key refused or a
// find that disagrees with the set at that moment.
TEST(MemoryRowSkiplistTest, EachInsertEraseAndFindAnswersAsTheSetDoesAtThatMoment) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    MemoryRowSkiplist list;
    std::set<KeyBytes> model;
    uint64_t sequence = 0;
    // Few numbers and versions, so repeats and neighbours are common.
    const uint32_t numbers = seed % 2 == 0 ? 40 : 400;
    for (int round = 0; round < 150; ++round) {
      std::vector<std::pair<uint32_t, uint64_t>> batch(1 + random() % 30);
      for (auto& [n, version] : batch) {
        n = random() % numbers;
        version = 1 + random() % 6;
      }
      std::ranges::sort(batch, [](const auto& a, const auto& b) {
        return key_of(a.first, a.second) < key_of(b.first, b.second);
      });
      for (const auto& [n, version] : batch) {
        const KeyBytes key = key_of(n, version);
        ASSERT_EQ(list.find(key) != list.end(), model.contains(key)) << "find before " << n << "@" << version;
        TableRow row = row_of(n, version);
        ASSERT_EQ(list.insert(row, ++sequence) != nullptr, model.insert(key).second)
            << "insert " << n << "@" << version;
        ASSERT_TRUE(list.find(key) != list.end());
        if (random() % 5 == 0) {
          const KeyBytes other = key_of(random() % numbers, 1 + random() % 6);
          ASSERT_EQ(list.erase(other), model.erase(other) == 1) << "erase";
          ASSERT_TRUE(list.find(other) == list.end());
        }
      }
      ASSERT_EQ(list.size(), model.size());
    }
    ASSERT_EQ(listed(list), std::vector<KeyBytes>(model.begin(), model.end()));
    for (uint32_t n = 0; n < numbers; ++n) {
      for (uint64_t version = 0; version <= 7; ++version) expect_seek_as_model(list, model, key_of(n, version));
    }
  }
}

// Commits that each write next to where the commit before wrote, at several
// places at once: a run going up (a log's next record), a run going down, a
// newer version of one key (which sorts just before the older one) and a key
// anywhere in a place. Between them: repeats of a key just written and of
// its neighbour (refused), erases, phases of scattered keys and more places
// than the skiplist remembers. A stale insert point shows as a row linked in
// the wrong place, a repeat taken or a fresh key refused.
TEST(MemoryRowSkiplistTest, CommitsWritingNextToTheCommitBeforeMatchASet) {
  // UpInTurn: the next key of one of kTurns runs, a different one each
  // commit in turn (an event's type index row, its type changing each time).
  enum class Place { Up, Down, NewerVersion, Anywhere, UpInTurn };
  constexpr uint32_t kTurns = 4;
  const struct {
    const char* label;
    std::vector<Place> places;
    bool sorted;
    int scattered_every;  // 0: never a scattered phase
  } cases[] = {
      {"one run up", {Place::Up}, true, 0},
      {"record, index and newer metadata version", {Place::Up, Place::Up, Place::NewerVersion}, true, 0},
      {"up, down and anywhere, unsorted", {Place::Down, Place::Up, Place::Anywhere, Place::Down}, false, 0},
      {"more places than remembered",
       std::vector<Place>(12, Place::Up), true, 0},
      {"versions and runs with scattered phases",
       {Place::NewerVersion, Place::Up, Place::NewerVersion, Place::Down, Place::Up}, true, 7},
      {"record, index of a type taken in turn and newer metadata version",
       {Place::Up, Place::UpInTurn, Place::NewerVersion}, false, 0},
      {"runs taken in turn among others, with scattered phases",
       {Place::UpInTurn, Place::Down, Place::UpInTurn, Place::NewerVersion}, true, 11},
  };
  for (const auto& c : cases) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(c.label) + ", seed " + std::to_string(seed));
      std::mt19937 random(seed);
      MemoryRowSkiplist list;
      std::set<KeyBytes> model;
      uint64_t sequence = 0;
      std::vector<uint32_t> counter(c.places.size() * (kTurns + 1), 50'000);
      const auto insert = [&](uint32_t n, uint64_t version) {
        const KeyBytes key = key_of(n, version);
        TableRow row = row_of(n, version);
        const bool fresh = model.insert(key).second;
        ASSERT_EQ(list.insert(row, ++sequence) != nullptr, fresh) << "insert " << n << "@" << version;
        ASSERT_TRUE(list.find(key) != list.end());
      };
      for (int commit = 1; commit <= 300; ++commit) {
        if (c.scattered_every != 0 && commit % c.scattered_every == 0) {
          for (int i = 0; i < 90; ++i) insert(random() % 2'000'000, 1 + random() % 3);
        }
        std::vector<std::pair<uint32_t, uint64_t>> rows;
        for (size_t place = 0; place < c.places.size(); ++place) {
          const uint32_t base = static_cast<uint32_t>(place) * 100'000;
          switch (c.places[place]) {
            case Place::Up: rows.emplace_back(base + ++counter[place], 1); break;
            case Place::Down: rows.emplace_back(base + --counter[place], 1); break;
            case Place::NewerVersion: rows.emplace_back(base + 7, static_cast<uint64_t>(commit)); break;
            case Place::Anywhere: rows.emplace_back(base + random() % 100'000, 1); break;
            case Place::UpInTurn: {
              const uint32_t turn = static_cast<uint32_t>(commit) % kTurns;
              rows.emplace_back(base + turn * 10'000 + ++counter[c.places.size() + place * kTurns + turn], 1);
              break;
            }
          }
        }
        if (c.sorted) {
          std::ranges::sort(rows, [](const auto& a, const auto& b) {
            return key_of(a.first, a.second) < key_of(b.first, b.second);
          });
        }
        for (const auto& [n, version] : rows) insert(n, version);
        const auto& [last_n, last_version] = rows[random() % rows.size()];
        switch (random() % 6) {
          case 0: insert(last_n, last_version); break;      // the key itself
          case 1: insert(last_n + 1, 1); break;              // its neighbour after
          case 2: insert(last_n, last_version + 1); break;  // just before it
          case 3: {
            const KeyBytes gone = key_of(last_n, last_version);
            ASSERT_EQ(list.erase(gone), model.erase(gone) == 1);
            break;
          }
          default: break;
        }
        if (HasFatalFailure()) return;
      }
      ASSERT_EQ(list.size(), model.size());
      ASSERT_EQ(listed(list), std::vector<KeyBytes>(model.begin(), model.end()));
      // Every held key and its neighbours seek as the set does: a wrong link
      // above the bottom level sends some of these seeks astray.
      for (const KeyBytes& key : model) {
        expect_seek_as_model(list, model, key);
        KeyBytes after = key;
        after.push_back(0);
        expect_seek_as_model(list, model, after);
      }
    }
  }
}

}  // namespace
}  // namespace memory_row_skiplist_test
}  // namespace morvex::storage::table
