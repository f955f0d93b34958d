// KeyPrefixSearch: a compact search aid over a fixed, sorted run of keys (the
// rows of an in-memory table, the block end keys of a table's index). The keys
// of such a run share a prefix (branch, space, ...) that every comparison of a
// plain bisection walks again, and each key lives in its own heap buffer, so a
// bisection pays two cache misses and a byte compare per step. This holds the
// shared prefix once and, per key, the eight bytes after it as one big-endian
// word in a contiguous array: the bisection runs over the words and compares
// whole keys only among the few whose words are equal.
//
// A run can hold groups whose keys share more than the whole run does (the
// rows of two spaces of one branch: the run shares the branch bytes, and every
// key of a space the same word after them). A long stretch of equal words gets
// a search of its own, over the bytes its keys share beyond the word, so such
// a group is bisected by words too rather than by whole keys.
//
// The words of a long run fill more lines than stay cached between reads, so
// a bisection over them missed on each of its last few steps. The words sit
// in 64-byte lines of eight, and a small array holds each line's last word:
// the bisection runs over that array, which stays cached, and then reads the
// one line of words it lands on.
//
// Built once by its owner from the sorted keys; immutable afterwards and read
// from any number of threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "storage/format/table/search_word.h"
#include "storage/table/line_aligned_allocator.h"
#include "storage/table/table_key.h"

namespace morvex::storage::table {

class KeyPrefixSearch {
 public:
  // Over `count` keys in ascending byte order, key `i` being `key_at(i)`.
  template <class KeyAt>
  static KeyPrefixSearch over(size_t count, KeyAt key_at) {
    return over_keys(key_at, 0, count, 0);
  }

  size_t size() const { return words_.size(); }

  // The position of the first key not ordered before `key` under `before`
  // (`before(i)`: key `i` sorts before `key` as whole bytes), as a bisection with
  // `before` over all keys would find it.
  template <class Before>
  size_t lower_bound(KeySpan key, Before before) const {
    return lower_bound_from(key, before, 0);
  }

 private:
  // Shorter stretches of equal words are bisected over whole keys; nesting stops at kMaxDepth.
  static constexpr size_t kGroupMin = 8;
  static constexpr size_t kMaxDepth = 4;
  static constexpr size_t kLineWords = kCacheLineBytes / sizeof(uint64_t);

  // Over keys `first` .. `first + count - 1` of `key_at`.
  template <class KeyAt>
  static KeyPrefixSearch over_keys(KeyAt& key_at, size_t first, size_t count, size_t depth) {
    KeyPrefixSearch out;
    if (count == 0) return out;
    // In a sorted run the first and last keys share exactly what all keys share.
    const KeySpan first_key = key_at(first);
    const KeySpan last_key = key_at(first + count - 1);
    const size_t shared = format::table::shared_key_prefix_len(first_key, last_key, SIZE_MAX);
    out.prefix_.assign(first_key.begin(), first_key.begin() + static_cast<std::ptrdiff_t>(shared));
    out.words_.reserve(count);
    for (size_t i = 0; i < count; ++i) out.words_.push_back(format::table::search_word(key_at(first + i), shared));
    out.line_lasts_.reserve((count + kLineWords - 1) / kLineWords);
    for (size_t end = kLineWords; end < count + kLineWords; end += kLineWords) {
      out.line_lasts_.push_back(out.words_[std::min(end, count) - 1]);
    }
    if (depth + 1 >= kMaxDepth) return out;
    for (size_t start = 0; start < count;) {
      size_t end = start + 1;
      while (end < count && out.words_[end] == out.words_[start]) ++end;
      if (end - start >= kGroupMin) {
        KeyPrefixSearch inner = over_keys(key_at, first + start, end - start, depth + 1);
        // A group sharing no more than the run (keys ending inside the word)
        // would only repeat the run's words.
        if (inner.prefix_.size() > shared) {
          out.group_starts_.push_back(start);
          out.groups_.push_back(std::move(inner));
        }
      }
      start = end;
    }
    return out;
  }

  // lower_bound over keys numbered from `base` in `before`.
  template <class Before>
  size_t lower_bound_from(KeySpan key, Before& before, size_t base) const {
    const size_t n = words_.size();
    const size_t shared = prefix_.size();
    const size_t common = std::min(shared, key.size());
    const int order = common == 0 ? 0 : std::memcmp(key.data(), prefix_.data(), common);
    if (order < 0) return 0;
    if (order > 0) return n;
    // A key that is a proper prefix of the shared prefix sorts before every key.
    if (key.size() < shared) return 0;
    // Zero-padded big-endian words order as the bytes they hold: unequal words
    // settle the order of their keys, equal ones need the whole keys.
    const uint64_t word = format::table::search_word(key, shared);
    size_t a = word_lower_bound(word);
    if (a == n || words_[a] != word) return a;
    const auto lo = words_.begin() + static_cast<std::ptrdiff_t>(a);
    // Keys before a stretch of equal words have smaller words and keys after it
    // larger ones, so a stretch's own search places `key` among the whole run.
    const auto group = std::lower_bound(group_starts_.begin(), group_starts_.end(), a);
    if (group != group_starts_.end() && *group == a) {
      return a + groups_[static_cast<size_t>(group - group_starts_.begin())].lower_bound_from(key, before, base + a);
    }
    size_t b = static_cast<size_t>(std::upper_bound(lo, words_.end(), word) - words_.begin());
    while (a < b) {
      const size_t mid = a + (b - a) / 2;
      if (before(base + mid)) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    return a;
  }

  // The first position whose word is not below `word`: the line from the
  // cached line ends, then the place within that one line.
  size_t word_lower_bound(uint64_t word) const {
    const size_t line =
        static_cast<size_t>(std::lower_bound(line_lasts_.begin(), line_lasts_.end(), word) - line_lasts_.begin());
    if (line == line_lasts_.size()) return words_.size();
    const size_t start = line * kLineWords;
    if (start + kLineWords > words_.size()) {
      const auto first = words_.begin() + static_cast<std::ptrdiff_t>(start);
      return static_cast<size_t>(std::lower_bound(first, words_.end(), word) - words_.begin());
    }
    // A full line whose last word is not below `word`: three halvings settle
    // the place, without a branch on the words.
    const uint64_t* at = words_.data() + start;
    size_t i = at[3] < word ? 4 : 0;
    i += at[i + 1] < word ? 2 : 0;
    i += at[i] < word ? 1 : 0;
    return start + i;
  }

  std::vector<uint8_t> prefix_;
  std::vector<uint64_t, LineAlignedAllocator<uint64_t>> words_;
  // The last word of each line of words_ (of the short last line too).
  std::vector<uint64_t> line_lasts_;
  // The stretches of at least kGroupMin equal words, by first position, each with its own search.
  std::vector<size_t> group_starts_;
  std::vector<KeyPrefixSearch> groups_;
};

}  // namespace morvex::storage::table
