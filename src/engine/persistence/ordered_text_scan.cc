/*
 * Returns rows in text order although their keys sort by text length first, by merging one cursor
 * per text length. open_buckets probes which lengths exist and narrows each one's key range,
 * fill_and_pick keeps a live row waiting in every unfinished bucket and picks the smallest text,
 * and rows_after repeats that pick until the limit or the end. Within a bucket, key order already
 * is text order, so comparing the front rows is enough.
 */
#include "engine/persistence/ordered_text_scan.h"

#include <algorithm>
#include <utility>

#include "engine/persistence/row_key.h"

namespace morvex::engine::persistence {

using storage::format::ByteSpan;
using storage::format::Bytes;

namespace {

std::string_view as_text(ByteSpan bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

bool less(const Bytes& a, const Bytes& b) { return std::ranges::lexicographical_compare(a, b); }

// Both return a reference to an argument, possibly a temporary, so the result must be copied
// within the same expression.
const Bytes& max_key(const Bytes& a, const Bytes& b) { return less(a, b) ? b : a; }
const Bytes& min_key(const Bytes& a, const Bytes& b) { return less(b, a) ? b : a; }

}  // namespace

EngineResult<std::string_view> OrderedTextScan::component(ByteSpan key) const {
  const size_t p = prefix.size();
  // The size test runs first, so neither the comparison nor the two length bytes read past a short
  // key.
  const bool framed = key.size() >= p + 2 && std::equal(prefix.begin(), prefix.end(), key.begin());
  if (framed) {
    // Big-endian: bytes 0x01 0x02 give 258. Bytes after the text are allowed; the returned view
    // lives only as long as the key.
    const size_t length = (static_cast<size_t>(key[p]) << 8) | key[p + 1];
    if (key.size() - p - 2 >= length) return as_text(key.subspan(p + 2, length));
  }
  return std::unexpected(
      EngineError::build(corrupt_key_code, "stored row key does not carry the text component its prefix promises"));
}

EngineResult<std::vector<BucketCursor>> OrderedTextScan::open_buckets(
    std::optional<std::string_view> after, bool after_inclusive, std::optional<std::string_view> starts_with) const {
  const Bytes scan_end = next_prefix(prefix);
  std::vector<BucketCursor> buckets;
  // Each probe jumps to the next length in use: with texts of 3 and 7 bytes, n goes 1, 4, 8, and
  // the third probe comes back empty. Starting at 1 leaves out empty texts.
  for (size_t n = 1; n <= kMaxProbedLength;) {
    MORVEX_ASSIGN_OR_RETURN(std::vector<PersistenceReadRow> probe,
                            persistence->scan_range(branch, row_class, text_bucket_start(prefix, n), scan_end,
                                                    selector, 1));
    if (probe.empty()) break;
    PersistenceReadRow& first = probe.front();
    MORVEX_ASSIGN_OR_RETURN(std::string_view first_text, component(first.key));
    const size_t length = first_text.size();
    n = length + 1;

    const Bytes bucket_start = text_bucket_start(prefix, length);
    Bytes start = bucket_start;
    Bytes end = next_prefix(bucket_start);
    if (after) {
      const size_t a = after->size();
      Bytes bound;
      if (length == a) {
        bound = text_bucket_key(prefix, length, *after, 0x00);
        // Skips every row with this text, including those whose keys continue after it.
        if (!after_inclusive) bound = next_prefix(bound);
      } else if (length > a) {
        // With after "ab" and length 3 the bound is "ab" plus a zero byte, the smallest longer
        // text, so nothing needs excluding.
        bound = text_bucket_key(prefix, length, *after, 0x00);
      } else {
        // A text equal to the first `length` bytes of `after` is a proper prefix of it, so it sorts before.
        bound = next_prefix(text_bucket_key(prefix, length, after->substr(0, length), 0x00));
      }
      start = max_key(start, bound);
    }
    if (starts_with) {
      // n has already moved on, so skipping a bucket cannot repeat the probe.
      if (length < starts_with->size()) continue;
      start = max_key(start, text_bucket_key(prefix, length, *starts_with, 0x00));
      end = min_key(end, next_prefix(text_bucket_key(prefix, length, *starts_with, 0xFF)));
    }

    BucketCursor cursor;
    cursor.end = std::move(end);
    // The probed row is the bucket's first; outside the narrowed range it is dropped, otherwise it
    // is kept and the scan resumes behind it, even when it is a tombstone.
    if (less(first.key, start) || !less(first.key, cursor.end)) {
      cursor.next_start = std::move(start);
    } else {
      cursor.next_start = exclusive_after_key(first.key);
      if (!first.tombstone) cursor.pending.push_back(std::move(first));
    }
    buckets.push_back(std::move(cursor));
  }
  return buckets;
}

EngineResult<std::optional<size_t>> OrderedTextScan::fill_and_pick(std::vector<BucketCursor>& buckets,
                                                                   uint64_t wanted) const {
  if (buckets.empty()) return std::optional<size_t>();
  const uint64_t page = std::max<uint64_t>(wanted, 1);
  for (BucketCursor& bucket : buckets) {
    // Loops because a page made up only of tombstones leaves nothing pending though live rows may
    // follow.
    while (bucket.pending.empty() && !bucket.exhausted) {
      // Narrowing can leave an empty or inverted range, which ends the bucket without a scan.
      if (!less(bucket.next_start, bucket.end)) {
        bucket.exhausted = true;
        break;
      }
      MORVEX_ASSIGN_OR_RETURN(std::vector<PersistenceReadRow> rows,
                              persistence->scan_range(branch, row_class, bucket.next_start, bucket.end, selector,
                                                      page));
      if (rows.empty()) {
        bucket.exhausted = true;
        break;
      }
      // Must be taken before the loop below moves the rows out.
      bucket.next_start = exclusive_after_key(rows.back().key);
      for (PersistenceReadRow& row : rows) {
        if (!row.tombstone) bucket.pending.push_back(std::move(row));
      }
    }
  }
  std::optional<size_t> best;
  std::string_view best_text;
  for (size_t i = 0; i < buckets.size(); ++i) {
    if (buckets[i].pending.empty()) continue;
    MORVEX_ASSIGN_OR_RETURN(std::string_view text, component(buckets[i].pending.front().key));
    // Buckets differ in text length, so two fronts never tie; rows sharing a text stay in key
    // order.
    if (!best || text < best_text) {
      best = i;
      best_text = text;
    }
  }
  return best;
}

EngineResult<std::vector<PersistenceReadRow>> OrderedTextScan::rows_after(std::optional<std::string_view> after,
                                                                          std::optional<std::string_view> starts_with,
                                                                          uint64_t limit) const {
  std::vector<PersistenceReadRow> rows;
  if (limit == 0) return rows;
  MORVEX_ASSIGN_OR_RETURN(std::vector<BucketCursor> buckets, open_buckets(after, false, starts_with));
  while (rows.size() < limit) {
    MORVEX_ASSIGN_OR_RETURN(std::optional<size_t> picked, fill_and_pick(buckets, limit - rows.size()));
    if (!picked) break;
    BucketCursor& bucket = buckets[*picked];
    MORVEX_CHECK(!bucket.pending.empty(), "a picked bucket has a pending row");
    rows.push_back(std::move(bucket.pending.front()));
    // The moved-from row must go before the next pick, which reads the front key.
    bucket.pending.pop_front();
  }
  return rows;
}

}  // namespace morvex::engine::persistence
