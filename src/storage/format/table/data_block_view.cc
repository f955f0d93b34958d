// In-place reads of a data block payload by its entry offsets.
#include "storage/format/table/data_block_view.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "storage/format/key_codec.h"
#include "storage/format/storage_row_codec.h"
#include "storage/format/table/data_block.h"
#include "storage/format/table/data_block_key_lead.h"
#include "storage/format/table/data_block_seek.h"
#include "storage/format/table/index_block.h"
#include "storage/format/table/key_bytes.h"
#include "storage/format/table/search_word.h"
#include "storage/format/table/table_codec_failures.h"

namespace morvex::storage::format::table {

namespace data_block_view {

// The key and row of the entry starting at `at`; the caller has checked the framing.
struct EntryParts {
  ByteSpan key;
  ByteSpan row;
};

EntryParts entry_parts(ByteSpan payload, uint64_t at) {
  const uint32_t key_len = load_u32_le(payload.data() + at);
  const uint32_t row_len = load_u32_le(payload.data() + at + 4 + key_len);
  return {payload.subspan(at + 4, key_len), payload.subspan(at + 8 + key_len, row_len)};
}

// Whether an entry is framed exactly in [at, end): lengths in range and nothing left over.
bool frames_exactly(ByteSpan payload, uint64_t at, uint64_t end) {
  if (end > payload.size() || at > end || end - at < 8) return false;
  const uint64_t key_len = load_u32_le(payload.data() + at);
  if (key_len < 8 || key_len > kMaxInternalKeyLen || end - at - 8 < key_len) return false;
  const uint64_t row_len = load_u32_le(payload.data() + at + 4 + key_len);
  return row_len >= 1 && row_len <= kMaxRowLen && at + 8 + key_len + row_len == end;
}

// The fused walk behind validate and validate_encoded; `sink` takes the entry
// count once read (sizing its output), then each entry's offset in order.
template <typename Sink>
Result<void, FormatError> validate_walk(const TableIndexEntry& entry, ByteSpan payload, Sink& sink) {
  // One walk frames the entries in place and checks their keys. It refuses
  // exactly as build_data_block_entry_offsets followed by a key walk would: a
  // framing fault anywhere in the block comes first, so a key fault is kept
  // until the framing of the whole block has passed.
  const uint64_t size = payload.size();
  uint64_t at = 0;
  auto short_of = [&](uint64_t n) {
    return std::unexpected(FormatError::insufficient_bytes(kDataBlockFormat, at + n, size));
  };
  if (size < 4) return short_of(4);
  const uint32_t count = load_u32_le(payload.data());
  at = 4;
  if (count == 0 || count > kMaxBlockEntries) return invalid_length("entry_count");
  // Every entry takes at least 10 bytes, so a sound block has fewer than size / 8.
  sink.start(std::min<uint64_t>(count, size / 8));
  std::optional<FormatError> key_fault;
  std::optional<ByteSpan> first, previous;
  for (uint32_t i = 0; i < count; ++i) {
    if (at > UINT32_MAX) return invalid_length("entry_offset");
    const uint64_t start = at;
    if (size - at < 4) return short_of(4);
    const uint32_t key_len = load_u32_le(payload.data() + at);
    at += 4;
    if (key_len == 0 || key_len > kMaxInternalKeyLen) return invalid_length("internal_key_len");
    if (size - at < key_len) return short_of(key_len);
    const ByteSpan key = payload.subspan(at, key_len);
    at += key_len;
    if (size - at < 4) return short_of(4);
    const uint32_t row_len = load_u32_le(payload.data() + at);
    at += 4;
    if (row_len == 0 || row_len > kMaxRowLen) return invalid_length("row_len");
    if (size - at < row_len) return short_of(row_len);
    at += row_len;
    sink.add(i, static_cast<uint32_t>(start), key);

    if (key_fault) continue;
    if (key.size() < kMinInternalKeyBytes) {
      key_fault = FormatError::insufficient_bytes("internal_key", kMinInternalKeyBytes, key.size());
      continue;
    }
    if (previous) {
      const auto order = compare_key_bytes(*previous, key);
      if (order == std::strong_ordering::equal) key_fault = FormatError::invalid_value("internal_key");
      if (order == std::strong_ordering::greater) key_fault = FormatError::invalid_value("internal_key_order");
    }
    if (!first) first = key;
    previous = key;
  }
  if (at != size) return std::unexpected(FormatError::trailing_data(kDataBlockFormat, size - at));
  if (key_fault) return std::unexpected(std::move(*key_fault));
  return validate_scanned_block_against_index(entry, count, first, previous);
}

// Whether key `a` sorts strictly before key `b`, both at least 16 bytes: the
// order compare_key_bytes gives, sixteen bytes a step with the common
// vector compare. Keys of one block share their first few dozen bytes, so
// the difference lies a step or three in, where a call into memcmp and its
// size dispatch cost more than the steps.
[[gnu::always_inline]] inline bool precedes(const uint8_t* a, uint64_t a_len, const uint8_t* b, uint64_t b_len) {
#if !defined(__x86_64__)
  return compare_key_bytes(ByteSpan(a, a_len), ByteSpan(b, b_len)) == std::strong_ordering::less;
#else
  const uint64_t n = std::min(a_len, b_len);
  auto first_difference = [&](uint64_t i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
  };
  uint64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (const uint32_t diff = first_difference(i)) {
      const uint64_t j = i + static_cast<uint64_t>(std::countr_zero(diff));
      return a[j] < b[j];
    }
  }
  if (i < n) {
    // The last sixteen bytes of the shorter key, overlapping the steps before.
    i = n - 16;
    if (const uint32_t diff = first_difference(i)) {
      const uint64_t j = i + static_cast<uint64_t>(std::countr_zero(diff));
      return a[j] < b[j];
    }
  }
  return a_len < b_len;
#endif
}

// validate_with_search_words's walk for a sound block: the offsets and words
// written as each entry passes, framing and order checked with fewer steps
// than the reference walk takes (one bound per length, the key's least length
// in the same compare as its range, each key compared with the one before it
// while both are at hand). False at anything the reference walk might
// refuse, which then gives the verdict and the error; true only for a block it
// accepts, with the output it would write.
bool sound_walk_with_words(const TableIndexEntry& entry, ByteSpan payload, uint64_t count, uint64_t prefix_len,
                           uint8_t* words, uint8_t* offsets) {
  static_assert(kMinInternalKeyBytes >= 16, "precedes reads sixteen bytes of each key");
  const uint8_t* const data = payload.data();
  const uint64_t size = payload.size();
  if (size > UINT32_MAX || count != entry.row_count()) return false;
  uint64_t at = 4;
  const uint8_t* previous = nullptr;
  uint64_t previous_len = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // at <= size holds on entry to every step.
    if (size - at < 8) return false;
    const uint64_t key_len = load_u32_le(data + at);
    if (key_len - kMinInternalKeyBytes > kMaxInternalKeyLen - kMinInternalKeyBytes) return false;
    if (size - at - 8 < key_len) return false;
    const uint64_t row_len = load_u32_le(data + at + 4 + key_len);
    if (row_len - 1 >= kMaxRowLen) return false;
    const uint64_t next = at + 8 + key_len + row_len;
    if (next > size) return false;
    const uint8_t* const key = data + at + 4;
    if (previous != nullptr && !precedes(previous, previous_len, key, key_len)) return false;
    const uint64_t word = search_word(ByteSpan(key, key_len), prefix_len);
    std::memcpy(words + i * 8, &word, 8);
    store_u32_le(offsets + i * 4, static_cast<uint32_t>(at));
    previous = key;
    previous_len = key_len;
    at = next;
  }
  if (at != size) return false;
  const ByteSpan first_key = entry.first_key_bytes(), last_key = entry.last_key_bytes();
  const uint64_t first_len = load_u32_le(data + 4);
  return first_len == first_key.size() && std::memcmp(data + 8, first_key.data(), first_len) == 0 &&
         previous_len == last_key.size() && std::memcmp(previous, last_key.data(), previous_len) == 0;
}

}  // namespace data_block_view

Result<std::vector<uint32_t>, FormatError> DataBlockView::validate(const TableIndexEntry& entry, ByteSpan payload) {
  struct Sink {
    std::vector<uint32_t> offsets;
    void start(uint64_t expected) { offsets.reserve(expected); }
    void add(uint32_t, uint32_t offset, ByteSpan) { offsets.push_back(offset); }
  } sink;
  MORVEX_TRY(data_block_view::validate_walk(entry, payload, sink));
  return std::move(sink.offsets);
}

Result<Bytes, FormatError> DataBlockView::validate_encoded(const TableIndexEntry& entry, ByteSpan payload) {
  // Sized once and written in place: a u32 appended at a time costs more than the walk's checks.
  struct Sink {
    Bytes out;
    void start(uint64_t expected) { out.resize(expected * 4); }
    void add(uint32_t i, uint32_t offset, ByteSpan) {
      if (uint64_t{i} * 4 + 4 > out.size()) out.resize(uint64_t{i} * 4 + 4);
      uint8_t* at = out.data() + uint64_t{i} * 4;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &offset, 4);  // one store; the byte loop is not merged into one
      } else {
        store_u32_le(at, offset);
      }
    }
  } sink;
  MORVEX_TRY(data_block_view::validate_walk(entry, payload, sink));
  // A sound block's count fits the size the walk started with; it ends at exactly its offsets.
  sink.out.resize(uint64_t{load_u32_le(payload.data())} * 4);
  return std::move(sink.out);
}

namespace {

// The entry count a block's quick walk with words may take: none when the
// count read from its head is one only the reference walk answers for.
std::optional<uint64_t> quick_walk_count(ByteSpan payload) {
  const uint64_t count = payload.size() >= 4 ? load_u32_le(payload.data()) : 0;
  if (count == 0 || count > kMaxBlockEntries || count > payload.size() / 8) return std::nullopt;
  return count;
}

// The words' prefix length, then the prefix and that length written after the words at `tail`.
void write_search_prefix(const TableIndexEntry& entry, uint64_t prefix_len, uint8_t* tail) {
  std::memcpy(tail, entry.first_key_bytes().data(), prefix_len);
  store_u32_le(tail + prefix_len, static_cast<uint32_t>(prefix_len));
}

uint64_t search_prefix_len(const TableIndexEntry& entry) {
  return shared_key_prefix_len(entry.first_key_bytes(), entry.last_key_bytes(), kMaxSearchPrefix);
}

}  // namespace

std::optional<size_t> DataBlockView::sound_search_words_into(const TableIndexEntry& entry, ByteSpan payload,
                                                             std::span<uint8_t> room) {
  const std::optional<uint64_t> count = quick_walk_count(payload);
  if (!count) return std::nullopt;
  const uint64_t prefix_len = search_prefix_len(entry);
  const uint64_t total = *count * 12 + prefix_len + 4;
  if (room.size() < total) return std::nullopt;
  uint8_t* const tail = room.data() + *count * 8;
  if (!data_block_view::sound_walk_with_words(entry, payload, *count, prefix_len, room.data(), tail + prefix_len + 4))
    return std::nullopt;
  write_search_prefix(entry, prefix_len, tail);
  return total;
}

Result<Bytes, FormatError> DataBlockView::validate_with_search_words(const TableIndexEntry& entry, ByteSpan payload) {
  // A sound block's first and last keys are its index entry's, so the prefix
  // the words stand after is known before the walk; a block the walk passes
  // has exactly `count` entries, each of which it hands over.
  const std::optional<uint64_t> quick_count = quick_walk_count(payload);
  if (!quick_count) {
    MORVEX_ASSIGN_OR_RETURN(Bytes offsets, validate_encoded(entry, payload));
    return entry_offsets_with_search_words(std::move(offsets), payload);
  }
  const uint64_t count = *quick_count;
  const uint64_t prefix_len = search_prefix_len(entry);
  struct Sink {
    uint8_t* words;
    uint8_t* offsets;
    uint64_t prefix_len;
    void start(uint64_t) {}
    void add(uint32_t i, uint32_t offset, ByteSpan key) {
      const uint64_t word = search_word(key, prefix_len);
      std::memcpy(words + uint64_t{i} * 8, &word, 8);
      store_u32_le(offsets + uint64_t{i} * 4, offset);
    }
  };
  Bytes out(count * 12 + prefix_len + 4);
  uint8_t* const tail = out.data() + count * 8;
  Sink sink{out.data(), tail + prefix_len + 4, prefix_len};
  // Blocks read from a table file are sound all but never; a refused one is
  // walked again by the reference walk, which says why.
  if (!data_block_view::sound_walk_with_words(entry, payload, count, prefix_len, sink.words, sink.offsets)) {
    MORVEX_TRY(data_block_view::validate_walk(entry, payload, sink));
  }
  write_search_prefix(entry, prefix_len, tail);
  return out;
}

Result<DataBlockView, FormatError> DataBlockView::over_trusted(ByteSpan payload, ByteSpan entry_offsets,
                                                              ByteSpan search_words) {
  if (payload.size() < 4) return std::unexpected(FormatError::insufficient_bytes(kDataBlockFormat, 4, payload.size()));
  const uint32_t count = load_u32_le(payload.data());
  if (count == 0 || count > kMaxBlockEntries || entry_offsets.size() != uint64_t{count} * 4)
    return invalid_length("entry_offsets");
  // Words that fit no block of this count are dropped here, once, rather than at every seek.
  if (!search_words.empty() && !search_words_fit(search_words, count)) search_words = {};
  const DataBlockView view(payload, entry_offsets, search_words, count);
  if (view.offset_at(0) != 4) return invalid_length("entry_offsets");
  return view;
}

uint32_t DataBlockView::offset_at(size_t i) const { return load_u32_le(offsets_.data() + 4 * i); }

namespace {

// What a row stored under internal key `key` must hold: that key's physical
// key and version.
StorageRowExpectation row_expectation(ByteSpan key) {
  return StorageRowExpectation{key.first(key.size() - 8), core::CommitVersion(internal_key_version(key))};
}

}  // namespace

Result<DataBlockView::EntryParts, FormatError> DataBlockView::entry_at(size_t i) const {
  const uint64_t at = offset_at(i);
  const uint64_t end = i + 1 < count_ ? offset_at(i + 1) : payload_.size();
  if (!data_block_view::frames_exactly(payload_, at, end)) return invalid_length("entry_offsets");
  const auto parts = data_block_view::entry_parts(payload_, at);
  return EntryParts{parts.key, parts.row};
}

Result<ByteSpan, FormatError> DataBlockView::key_at(size_t i) const {
  MORVEX_ASSIGN_OR_RETURN(EntryParts parts, entry_at(i));
  return parts.key;
}

Result<StorageRow, FormatError> DataBlockView::row_at(size_t i) const {
  MORVEX_ASSIGN_OR_RETURN(EntryParts parts, entry_at(i));
  return decode_storage_row_inner(parts.row, row_expectation(parts.key));
}

Result<StoredRowParts, FormatError> DataBlockView::row_parts_at(size_t i) const {
  MORVEX_ASSIGN_OR_RETURN(EntryParts parts, entry_at(i));
  return decode_storage_row_parts(parts.row, row_expectation(parts.key));
}

Result<DataBlockView::KeyedRowParts, FormatError> DataBlockView::keyed_row_parts_at(size_t i) const {
  MORVEX_ASSIGN_OR_RETURN(EntryParts parts, entry_at(i));
  MORVEX_ASSIGN_OR_RETURN(StoredRowParts row, decode_storage_row_parts(parts.row, row_expectation(parts.key)));
  return KeyedRowParts{parts.key, row};
}

Result<DataBlockView::KeyedRowParts, FormatError> DataBlockView::keyed_row_parts_at(size_t i,
                                                                                  CheckedKeyLead& lead) const {
  MORVEX_ASSIGN_OR_RETURN(EntryParts parts, entry_at(i));
  const StorageRowExpectation expected = row_expectation(parts.key);
  if (std::optional<StoredRowParts> row = row_parts_after_lead(expected, parts.row, lead))
    return KeyedRowParts{parts.key, *row};
  MORVEX_ASSIGN_OR_RETURN(StoredRowParts row, decode_storage_row_parts(parts.row, expected));
  lead.note(row.physical_key);
  return KeyedRowParts{parts.key, row};
}

Result<size_t, FormatError> DataBlockView::lower_bound(ByteSpan key) const {
  if (!words_.empty()) {
    if (const std::optional<SearchWordRun> run = search_word_run(words_, count_, key))
      return lower_bound_between(key, run->first, run->end);
  }
  return lower_bound_between(key, 0, count_);
}

Result<size_t, FormatError> DataBlockView::lower_bound_between(ByteSpan key, size_t lo, size_t hi) const {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    MORVEX_ASSIGN_OR_RETURN(ByteSpan at, key_at(mid));
    if (compare_key_bytes(at, key) == std::strong_ordering::less) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace morvex::storage::format::table
