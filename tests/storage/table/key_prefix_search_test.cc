// The word-based bisection of KeyPrefixSearch finds the same position as a
// plain byte-order bisection, on seeded sorted key runs built to stress it:
// long shared prefixes, keys that end inside or right after the shared part,
// zero bytes (which the word padding also produces), runs of keys whose first
// eight distinguishing bytes are equal, groups of keys sharing more than the
// whole run (searched by a nested search of their own), and probes outside
// the run's prefix, in runs whose lengths fall around the ends of the lines
// the words are read in.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "storage/table/key_prefix_search.h"

namespace morvex::storage::table {
namespace key_prefix_search_test {
namespace {

using Key = std::vector<uint8_t>;

struct Shape {
  uint32_t seed;
  size_t shared;  // bytes every key of the run starts with
  size_t tail;    // longest tail after them
  uint8_t alphabet;  // tail bytes are drawn from 0 .. alphabet - 1
  uint8_t groups = 0;  // when nonzero, a group tag of tag_len equal bytes (1 .. groups) follows the shared bytes
  size_t tag_len = 0;
};

Key random_tail_key(std::mt19937& random, const Key& prefix, const Shape& shape) {
  Key key = prefix;
  if (shape.groups != 0) {
    const auto tag = static_cast<uint8_t>(std::uniform_int_distribution<int>(1, shape.groups)(random));
    key.insert(key.end(), shape.tag_len, tag);
  }
  const size_t n = std::uniform_int_distribution<size_t>(0, shape.tail)(random);
  for (size_t i = 0; i < n; ++i)
    key.push_back(static_cast<uint8_t>(std::uniform_int_distribution<int>(0, shape.alphabet - 1)(random)));
  return key;
}

size_t plain_lower_bound(const std::vector<Key>& keys, const Key& probe) {
  return static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), probe) - keys.begin());
}

TEST(KeyPrefixSearchTest, FindsThePositionAPlainBisectionFinds) {
  const Shape shapes[] = {
      {1, 0, 12, 3},            // no shared prefix, tiny alphabet: many equal words, zero bytes
      {2, 24, 4, 2},            // keys end inside the word after the prefix
      {3, 24, 20, 2},           // words equal over long runs; whole keys decide
      {4, 40, 16, 255},         // wide alphabet, the word usually decides alone
      {5, 8, 9, 1},             // tails of zero bytes only: padding and real zeros meet
      {6, 16, 16, 255, 3, 12},  // three groups whose words are all equal: each bisected by its own words
      {7, 4, 10, 2, 2, 10},     // groups with long equal stretches inside them again
      {8, 16, 3, 1, 2, 8},      // groups of keys ending right after their tag, or in zero bytes
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.seed);
    std::mt19937 random(shape.seed);
    Key prefix;
    for (size_t i = 0; i < shape.shared; ++i) prefix.push_back(static_cast<uint8_t>(random() % 3));
    std::set<Key> distinct;
    for (int i = 0; i < 3000 && distinct.size() < 300; ++i) distinct.insert(random_tail_key(random, prefix, shape));
    const std::vector<Key> keys(distinct.begin(), distinct.end());
    const KeyPrefixSearch search = KeyPrefixSearch::over(keys.size(), [&](size_t i) { return KeySpan(keys[i]); });
    ASSERT_EQ(search.size(), keys.size());

    std::vector<Key> probes(keys.begin(), keys.end());
    for (int i = 0; i < 600; ++i) probes.push_back(random_tail_key(random, prefix, shape));
    for (size_t cut = 0; cut <= prefix.size(); ++cut) {
      probes.emplace_back(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (int tag = 0; tag <= shape.groups + 1 && shape.groups != 0; ++tag) {
      for (const size_t len : {shape.tag_len / 2, shape.tag_len}) {
        Key probe = prefix;
        probe.insert(probe.end(), len, static_cast<uint8_t>(tag));
        probes.push_back(probe);
      }
    }
    probes.push_back(Key(shape.shared + 3, 0xff));
    probes.push_back(Key{});
    for (const Key& key : std::vector<Key>(keys.begin(), keys.end())) {
      Key longer = key;
      longer.push_back(0);
      probes.push_back(longer);
    }
    for (const Key& probe : probes) {
      const size_t found = search.lower_bound(probe, [&](size_t i) { return keys[i] < probe; });
      ASSERT_EQ(found, plain_lower_bound(keys, probe));
    }
  }
}

// Two spaces of one branch, in effect: the run shares only the prefix and every
// key of a group the word after it. Each group is bisected by its own words, so
// a probe compares at most one whole key.
TEST(KeyPrefixSearchTest, GroupsOfEqualWordsAreSearchedByWordsToo) {
  std::mt19937 random(11);
  std::set<Key> distinct;
  while (distinct.size() < 400) {
    Key key(16, 7);
    key.insert(key.end(), 12, static_cast<uint8_t>(1 + random() % 2));
    for (int i = 0; i < 16; ++i) key.push_back(static_cast<uint8_t>(random()));
    distinct.insert(key);
  }
  const std::vector<Key> keys(distinct.begin(), distinct.end());
  const KeyPrefixSearch search = KeyPrefixSearch::over(keys.size(), [&](size_t i) { return KeySpan(keys[i]); });
  for (const Key& probe : keys) {
    size_t compared = 0;
    const size_t found = search.lower_bound(probe, [&](size_t i) {
      ++compared;
      return keys[i] < probe;
    });
    ASSERT_EQ(found, plain_lower_bound(keys, probe));
    ASSERT_LE(compared, 1u);
  }
}

// The words are read as lines of eight through each line's last word: runs of
// every length around line ends, with stretches of equal words that straddle
// them, place every probe where a plain bisection does.
TEST(KeyPrefixSearchTest, RunsOfEveryLengthAroundLineEnds) {
  struct Case {
    uint32_t seed;
    uint8_t alphabet;  // of the first tail byte: small makes equal words span lines
    size_t zeros;      // zero bytes after the first two, before an end of 0 .. 3 bytes
  };
  const Case cases[] = {{21, 255, 0}, {22, 3, 12}, {23, 2, 2}, {24, 40, 9}};
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 25; ++n) lengths.push_back(n);
  for (const size_t n : {63, 64, 65, 127, 128, 129, 1000, 4099}) lengths.push_back(n);
  for (const Case& c : cases) {
    for (const size_t n : lengths) {
      SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " keys " << n);
      std::mt19937 random(c.seed * 7919 + static_cast<uint32_t>(n));
      std::set<Key> distinct;
      for (size_t tries = 0; distinct.size() < n && tries < 200 * n; ++tries) {
        Key key{9, 9};
        // Two first bytes so that a small alphabet still gives enough distinct keys.
        key.push_back(static_cast<uint8_t>(random() % c.alphabet));
        key.push_back(static_cast<uint8_t>(random() % 256));
        key.insert(key.end(), c.zeros, 0);
        const size_t extra = random() % 4;
        for (size_t i = 0; i < extra; ++i) key.push_back(static_cast<uint8_t>(random() % 3));
        distinct.insert(key);
      }
      const std::vector<Key> keys(distinct.begin(), distinct.end());
      const KeyPrefixSearch search = KeyPrefixSearch::over(keys.size(), [&](size_t i) { return KeySpan(keys[i]); });
      std::vector<Key> probes = {Key{}, Key{9}, Key{9, 9}, Key{9, 9, 255, 255, 255}, Key{10}};
      for (const Key& key : keys) {
        probes.push_back(key);
        Key longer = key;
        longer.push_back(0);
        probes.push_back(longer);
        Key shorter = key;
        shorter.pop_back();
        probes.push_back(shorter);
        Key bumped = key;
        ++bumped[3];
        probes.push_back(bumped);
      }
      for (const Key& probe : probes) {
        const size_t found = search.lower_bound(probe, [&](size_t i) { return keys[i] < probe; });
        ASSERT_EQ(found, plain_lower_bound(keys, probe));
      }
    }
  }
}

TEST(KeyPrefixSearchTest, EmptyAndSingleKeyRuns) {
  const KeyPrefixSearch empty = KeyPrefixSearch::over(0, [](size_t) { return KeySpan(); });
  EXPECT_EQ(empty.lower_bound(Key{1, 2}, [](size_t) { return true; }), 0u);

  const std::vector<Key> one = {Key{5, 0, 7}};
  const KeyPrefixSearch single = KeyPrefixSearch::over(1, [&](size_t i) { return KeySpan(one[i]); });
  for (const Key& probe : {Key{}, Key{5}, Key{5, 0}, Key{5, 0, 7}, Key{5, 0, 7, 0}, Key{5, 1}, Key{6}}) {
    EXPECT_EQ(single.lower_bound(probe, [&](size_t i) { return one[i] < probe; }), plain_lower_bound(one, probe));
  }
}

}  // namespace
}  // namespace key_prefix_search_test
}  // namespace morvex::storage::table
