#include "storage/format/table/data_block_seek.h"

#include <algorithm>
#include <cstring>

#include "core/saturating.h"
#include "storage/format/byte_codec.h"
#include "storage/format/key_codec.h"
#include "storage/format/storage_row_codec.h"
#include "storage/format/table/data_block.h"
#include "storage/format/table/index_block.h"
#include "storage/format/table/key_bytes.h"
#include "storage/format/table/search_word.h"
#include "storage/format/table/table_codec_failures.h"

namespace morvex::storage::format::table {

namespace {

ByteSpan physical_part(ByteSpan key) { return key.first(key.size() - 8); }

Result<uint32_t, FormatError> read_entry_count(ByteSpan payload) {
  if (payload.size() < 4) return std::unexpected(FormatError::insufficient_bytes(kDataBlockFormat, 4, payload.size()));
  const uint32_t count = load_u32_le(payload.data());
  if (count == 0 || count > kMaxBlockEntries) return invalid_length("entry_count");
  return count;
}

Result<uint32_t, FormatError> read_key_len(ByteReader& r) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t n, r.u32());
  if (n == 0 || n > kMaxInternalKeyLen) return invalid_length("internal_key_len");
  return n;
}

Result<ByteSpan, FormatError> read_row(ByteReader& r) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t m, r.u32());
  if (m == 0 || m > kMaxRowLen) return invalid_length("row_len");
  return r.bytes(m);
}

// The fields of a stored row read in place, when its bytes are exactly a form
// the parts decoder accepts for `expected` (the stored-row grammar is in
// storage_row_codec.h). None for anything else: that decoder then gives its
// verdict, so a refusal keeps its error while a sound row skips the reader's
// checked steps.
// `key_canonical` says the expected key bytes are already known to pass check_physical_key.
std::optional<StoredRowParts> sound_stored_row(ByteSpan bytes, const StorageRowExpectation& expected,
                                               bool key_canonical) {
  const ByteSpan key = expected.physical_key;
  const size_t k = key.size();
  if (bytes.size() < kStorageRowFixedBytes + k) return std::nullopt;
  const uint8_t* at = bytes.data();
  if (at[0] != kStorageRowFormat || load_u32_le(at + 1) != k) return std::nullopt;
  if (k != 0 && std::memcmp(at + 5, key.data(), k) != 0) return std::nullopt;
  at += 5 + k;
  StoredRowParts parts;
  parts.physical_key = bytes.subspan(5, k);
  parts.commit_version = load_u64_le(at);
  parts.timestamp = load_u64_le(at + 8);
  parts.expiry = load_u64_le(at + 16);
  const uint8_t tombstone = at[28];
  const uint32_t value_len = load_u32_le(at + 29);
  if (parts.commit_version != expected.commit_version.get() || load_u32_le(at + 24) != 0 || tombstone > 1 ||
      bytes.size() - kStorageRowFixedBytes - k != value_len) {
    return std::nullopt;
  }
  parts.is_tombstone = tombstone == 1;
  if (parts.is_tombstone && (parts.expiry != 0 || value_len != 0)) return std::nullopt;
  if (!key_canonical && !check_physical_key(key)) return std::nullopt;
  parts.value = bytes.subspan(kStorageRowFixedBytes + k, value_len);
  return parts;
}

// The entries of a payload from one offset on, framed as read_key_len and
// read_row frame them through a ByteReader over the same bytes, refusing with
// the same errors, but with the fields read in place rather than by a call each.
class EntryWalk {
 public:
  struct Entry {
    ByteSpan key;
    ByteSpan row;
  };

  EntryWalk(ByteSpan payload, uint64_t start) : rest_(payload.subspan(start)) {}

  // Bytes framed so far, from the start offset.
  uint64_t offset() const { return at_; }

  // The key of the next entry, framed as next() frames it, without moving on.
  Result<ByteSpan, FormatError> peek_key() const {
    EntryWalk ahead = *this;
    return ahead.next_key();
  }

  Result<Entry, FormatError> next() {
    MORVEX_ASSIGN_OR_RETURN(ByteSpan key, next_key());
    MORVEX_ASSIGN_OR_RETURN(uint32_t row_len, u32());
    if (row_len == 0 || row_len > kMaxRowLen) return invalid_length("row_len");
    MORVEX_ASSIGN_OR_RETURN(ByteSpan row, bytes(row_len));
    return Entry{key, row};
  }

 private:
  [[gnu::always_inline]] Result<ByteSpan, FormatError> next_key() {
    MORVEX_ASSIGN_OR_RETURN(uint32_t key_len, u32());
    if (key_len == 0 || key_len > kMaxInternalKeyLen) return invalid_length("internal_key_len");
    return bytes(key_len);
  }
  std::unexpected<FormatError> short_of(uint64_t n) const {
    return std::unexpected(FormatError::insufficient_bytes(kDataBlockFormat, at_ + n, rest_.size()));
  }
  Result<uint32_t, FormatError> u32() {
    if (rest_.size() - at_ < 4) return short_of(4);
    const uint32_t v = load_u32_le(rest_.data() + at_);
    at_ += 4;
    return v;
  }
  Result<ByteSpan, FormatError> bytes(uint64_t n) {
    if (rest_.size() - at_ < n) return short_of(n);
    const ByteSpan out = rest_.subspan(at_, n);
    at_ += n;
    return out;
  }

  ByteSpan rest_;
  uint64_t at_ = 0;
};

// Whether the encoding of `key` passes check_physical_key, told from its parts:
// the encoder writes the branch, the space and its end mark, the storage space
// and the escaped user key with its terminator, so of what the check refuses
// only a storage space of 0x00 and a space that is not UTF-8 can occur (a key
// never holds an empty space or one with a NUL byte).
bool encodes_canonically(const PhysicalKey& key) {
  const std::string_view space = key.space();
  return key.storage_space().is_valid() &&
         is_valid_utf8(ByteSpan(reinterpret_cast<const uint8_t*>(space.data()), space.size()));
}

// Where the words steer a seek: `at` is the seek key's place, or, when `one_tie`
// is set, the one entry whose word ties with the seek key's, which is either
// its place or the last entry before it.
struct SteeredPlace {
  size_t at = 0;
  bool one_tie = false;
};

// Where the seek key goes, found by bisecting the search words and comparing
// full keys only among the entries whose word ties with the seek key's; none
// when the words do not fit a block of `count` entries. A key whose framing is
// off is refused as the bisection over keys refuses it. A run of one tied
// entry is left to the caller, whose walk reads that entry anyway.
template <typename Bisect>
Result<std::optional<SteeredPlace>, FormatError> steered_lower_bound(ByteSpan words, uint32_t count, ByteSpan seek_key,
                                                                     Bisect& bisect) {
  using Place = std::optional<SteeredPlace>;
  const std::optional<SearchWordRun> run = search_word_run(words, count, seek_key);
  if (!run) return Place();
  if (run->end == run->first) return Place(SteeredPlace{run->first});
  if (run->end - run->first == 1) return Place(SteeredPlace{run->first, true});
  MORVEX_ASSIGN_OR_RETURN(size_t found, bisect(run->first, run->end));
  return Place(SteeredPlace{found});
}

bool visible_version(const TableDataBlockSeekTarget& t, uint64_t version) {
  return !t.read_version || version <= t.read_version->get();
}
bool visible_time(const TableDataBlockSeekTarget& t, const StorageRow& row) {
  return !t.timestamp_bound || row.timestamp <= *t.timestamp_bound;
}

}  // namespace

Result<void, FormatError> validate_scanned_block_against_index(const TableIndexEntry& index_entry,
                                                               uint64_t entry_count,
                                                               std::optional<ByteSpan> first_key,
                                                               std::optional<ByteSpan> last_key) {
  if (entry_count != index_entry.row_count()) return invalid_value("index_row_count");
  if (!first_key || !std::ranges::equal(*first_key, index_entry.first_key_bytes()))
    return invalid_value("index_first_key");
  if (!last_key || !std::ranges::equal(*last_key, index_entry.last_key_bytes())) return invalid_value("index_last_key");
  return {};
}

Result<TableDataBlockPointSeek, FormatError> seek_table_data_block_point(const TableIndexEntry& index_entry,
                                                                        ByteSpan payload,
                                                                        const TableDataBlockSeekTarget& target) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, read_entry_count(payload));
  ByteReader r(payload, kDataBlockFormat);
  (void)r.u32();
  TableDataBlockPointSeek out;
  out.entry_count = count;
  bool reached = false, passed = false, on_key = false;
  std::optional<ByteSpan> first_key, previous_key;
  for (uint32_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(uint32_t key_len, read_key_len(r));
    MORVEX_ASSIGN_OR_RETURN(ByteSpan key, r.bytes(key_len));
    if (key.size() < kMinInternalKeyBytes)
      return std::unexpected(FormatError::insufficient_bytes("internal_key", kMinInternalKeyBytes, key.size()));
    MORVEX_ASSIGN_OR_RETURN(PhysicalKey physical, decode_physical_key(physical_part(key)));
    const uint64_t version = internal_key_version(key);
    if (previous_key) {
      const auto order = compare_key_bytes(*previous_key, key);
      if (order == std::strong_ordering::equal) return invalid_value("internal_key");
      if (order == std::strong_ordering::greater) return invalid_value("internal_key_order");
    }
    if (!first_key) first_key = key;
    previous_key = key;
    MORVEX_ASSIGN_OR_RETURN(ByteSpan row_bytes, read_row(r));

    // Past this point the rest of the block is still framed and ordered-checked,
    // but nothing more is compared.
    if (out.row || passed) continue;
    if (!reached) {
      if (compare_key_bytes(key, target.seek_key) == std::strong_ordering::less) continue;
      reached = true;
    }
    core::saturating_increment(out.compared_entries);
    const auto order = compare_key_bytes(physical_part(key), target.physical_key);
    if (order != std::strong_ordering::equal) {
      if (order == std::strong_ordering::greater) passed = true;
      on_key = false;
      continue;
    }
    if (!visible_version(target, version)) {
      on_key = true;
      continue;
    }
    MORVEX_ASSIGN_OR_RETURN(StorageRow row, decode_storage_row_inner(row_bytes));
    if (!(row.physical_key == physical)) return invalid_value("physical_key");
    if (row.commit_version.get() != version) return invalid_value("commit_version");
    core::saturating_increment(out.decoded_rows);
    if (visible_time(target, row)) out.row = std::move(row);
    on_key = true;
    passed = false;
  }
  MORVEX_TRY(r.finish());
  MORVEX_TRY(validate_scanned_block_against_index(index_entry, count, first_key, previous_key));
  out.stopped_on_key = on_key && !passed;
  return out;
}

Result<TableDataBlockPointSeek, FormatError> seek_table_data_block_point_indexed(ByteSpan payload,
                                                                                 ByteSpan entry_offsets,
                                                                                 const TableDataBlockSeekTarget& target,
                                                                                 ByteSpan search_words) {
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, read_entry_count(payload));
  const uint64_t len = payload.size();
  if (entry_offsets.size() % 4 != 0 || entry_offsets.size() / 4 != count || len > UINT32_MAX || len == 4)
    return invalid_length("entry_offsets");
  auto offset_at = [&](size_t i) { return load_u32_le(entry_offsets.data() + 4 * i); };
  if (offset_at(0) != 4) return invalid_length("entry_offsets");
  // Only the offsets a seek touches are checked, each with its neighbours: an
  // offset past the block or out of order is refused where it is met, and a
  // seek does not pay for a walk over the offsets of the whole block.
  auto touched_is_sound = [&](size_t i) {
    const uint32_t at = offset_at(i);
    if (at >= len) return false;
    if (i > 0 && offset_at(i - 1) >= at) return false;
    return i + 1 == count || (offset_at(i + 1) > at && offset_at(i + 1) < len);
  };

  // The internal key of entry `i`, its offset and key framing checked.
  auto key_at = [&](size_t i) -> Result<ByteSpan, FormatError> {
    if (!touched_is_sound(i)) return invalid_length("entry_offsets");
    const uint64_t at = offset_at(i);
    const uint64_t remaining = len - at;
    if (remaining < 4) return std::unexpected(FormatError::insufficient_bytes(kDataBlockFormat, 4, remaining));
    const uint32_t key_len = load_u32_le(payload.data() + at);
    if (key_len == 0 || key_len > kMaxInternalKeyLen) return invalid_length("internal_key_len");
    if (remaining < uint64_t{key_len} + 4)
      return std::unexpected(FormatError::insufficient_bytes(kDataBlockFormat, uint64_t{key_len} + 4, remaining));
    return payload.subspan(at + 4, key_len);
  };
  // Whether entry `i` sorts before the seek key.
  auto before_target = [&](size_t i) -> Result<bool, FormatError> {
    MORVEX_ASSIGN_OR_RETURN(ByteSpan key, key_at(i));
    return compare_key_bytes(key, target.seek_key) == std::strong_ordering::less;
  };
  // The first entry in [lo, hi) at or after the seek key, given that every
  // entry before lo sorts before it and none from hi on does.
  auto bisect = [&](size_t lo, size_t hi) -> Result<size_t, FormatError> {
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      MORVEX_ASSIGN_OR_RETURN(bool before, before_target(mid));
      if (before) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  };

  TableDataBlockPointSeek out;
  out.entry_count = count;
  std::optional<SteeredPlace> steered;
  if (!search_words.empty()) {
    MORVEX_ASSIGN_OR_RETURN(steered, steered_lower_bound(search_words, count, target.seek_key, bisect));
  }
  size_t lo = 0;
  if (steered) {
    lo = steered->at;
  } else {
    MORVEX_ASSIGN_OR_RETURN(lo, bisect(0, count));
  }
  if (lo == count) return out;

  if (!touched_is_sound(lo)) return invalid_length("entry_offsets");
  uint32_t start = offset_at(lo);
  EntryWalk walk(payload, start);
  if (steered && steered->one_tie) {
    // The one tied entry is placed from the walk's own read of its key, framed
    // and compared as the bisection would: one before the seek key is passed
    // over uncounted. Point reads mostly land on such an entry, so this spares
    // them a second framing of it.
    MORVEX_ASSIGN_OR_RETURN(ByteSpan tied, walk.peek_key());
    if (compare_key_bytes(tied, target.seek_key) == std::strong_ordering::less) {
      if (++lo == count) return out;
      if (!touched_is_sound(lo)) return invalid_length("entry_offsets");
      start = offset_at(lo);
      walk = EntryWalk(payload, start);
    }
  }
  bool passed = false, last_compared_was_key = false;
  for (size_t i = lo; i < count; ++i) {
    // Each entry read must begin where its offset says.
    if (start + walk.offset() != offset_at(i) || !touched_is_sound(i)) return invalid_length("entry_offsets");
    MORVEX_ASSIGN_OR_RETURN(EntryWalk::Entry entry, walk.next());
    const ByteSpan key = entry.key;
    const ByteSpan row_bytes = entry.row;
    if (out.row || passed) break;
    core::saturating_increment(out.compared_entries);
    if (key.size() < 8) return std::unexpected(FormatError::insufficient_bytes("internal_key", 8, key.size()));
    const auto order = compare_key_bytes(physical_part(key), target.physical_key);
    last_compared_was_key = order == std::strong_ordering::equal;
    if (order == std::strong_ordering::greater) passed = true;
    if (order != std::strong_ordering::equal) continue;
    const uint64_t version = internal_key_version(key);
    if (!visible_version(target, version)) continue;
    const StorageRowExpectation expected{target.physical_key, core::CommitVersion(version)};
    if (target.key == nullptr) {
      MORVEX_ASSIGN_OR_RETURN(StorageRow row, decode_storage_row_inner(row_bytes, expected));
      core::saturating_increment(out.decoded_rows);
      if (visible_time(target, row)) out.row = std::move(row);
      continue;
    }
    // The parts decoder refuses what the row decoder refuses; the row is built
    // in place only once it is known to be visible.
    // The stored key equals `physical_key`, the encoding of *target.key: its
    // canonical check is answered from the key's parts.
    std::optional<StoredRowParts> sound = sound_stored_row(row_bytes, expected, encodes_canonically(*target.key));
    if (!sound) {
      MORVEX_ASSIGN_OR_RETURN(StoredRowParts refused, decode_storage_row_parts(row_bytes, expected));
      sound = refused;  // reached only if the in-place reading is stricter than the decoder
    }
    const StoredRowParts& parts = *sound;
    core::saturating_increment(out.decoded_rows);
    if (target.timestamp_bound && parts.timestamp > target.timestamp_bound->get()) continue;
    out.row.emplace(*target.key, Bytes(parts.value.begin(), parts.value.end()),
                    core::CommitVersion(parts.commit_version), core::Timestamp(parts.timestamp),
                    core::Timestamp(parts.expiry), parts.is_tombstone);
  }
  out.stopped_on_key = out.row.has_value() || (!passed && last_compared_was_key);
  return out;
}

bool search_words_fit(ByteSpan words, uint32_t count) {
  const uint64_t words_len = uint64_t{count} * 8;
  if (words.size() < words_len + 4) return false;
  const uint64_t prefix_len = load_u32_le(words.data() + words.size() - 4);
  return prefix_len <= kMaxSearchPrefix && words.size() == words_len + prefix_len + 4;
}

std::optional<SearchWordRun> search_word_run(ByteSpan words, uint32_t count, ByteSpan seek_key) {
  if (!search_words_fit(words, count)) return std::nullopt;
  const uint64_t words_len = uint64_t{count} * 8;
  const uint64_t prefix_len = load_u32_le(words.data() + words.size() - 4);
  // Words order only keys that share the prefix; a seek key without it sorts
  // before or after every key of the block.
  const auto by_prefix = compare_key_bytes(seek_key.first(std::min<uint64_t>(prefix_len, seek_key.size())),
                                           words.subspan(words_len, prefix_len));
  if (by_prefix == std::strong_ordering::less) return SearchWordRun{0, 0};
  if (by_prefix == std::strong_ordering::greater) return SearchWordRun{count, count};
  const uint64_t target = search_word(seek_key, prefix_len);
  const uint8_t* at = words.data();
  auto word = [&](size_t i) {
    uint64_t w;
    std::memcpy(&w, at + 8 * i, 8);
    return w;
  };
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (word(mid) < target) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Every entry before lo sorts before the seek key, and none from the end of
  // the run of words equal to its word does. That run is mostly one entry or
  // a few versions of one key, so it is found by steps doubling from lo, on
  // the words next to it, rather than by halving the rest of the block.
  size_t tie_end = lo;
  hi = count;
  if (tie_end < hi && word(tie_end) == target) {
    ++tie_end;
    for (size_t step = 1; tie_end < hi; step *= 2) {
      const size_t probe = std::min(tie_end + step - 1, hi - 1);
      if (word(probe) > target) {
        hi = probe;
        break;
      }
      tie_end = probe + 1;
    }
    while (tie_end < hi) {
      const size_t mid = tie_end + (hi - tie_end) / 2;
      if (word(mid) <= target) {
        tie_end = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  return SearchWordRun{lo, tie_end};
}

void append_entry_offsets(Bytes& out, std::span<const uint32_t> offsets) {
  const size_t at = out.size();
  out.resize(at + offsets.size() * 4);
  for (size_t i = 0; i < offsets.size(); ++i) store_u32_le(out.data() + at + 4 * i, offsets[i]);
}

Bytes entry_offsets_with_search_words(Bytes entry_offsets, ByteSpan payload) {
  const uint64_t count = entry_offsets.size() / 4;
  if (count == 0 || entry_offsets.size() % 4 != 0) return entry_offsets;
  auto key_at = [&](uint64_t i) -> std::optional<ByteSpan> {
    const uint64_t at = load_u32_le(entry_offsets.data() + 4 * i);
    if (at > payload.size() || payload.size() - at < 4) return std::nullopt;
    const uint64_t key_len = load_u32_le(payload.data() + at);
    if (payload.size() - at - 4 < key_len) return std::nullopt;
    return payload.subspan(at + 4, key_len);
  };
  const std::optional<ByteSpan> first = key_at(0), last = key_at(count - 1);
  if (!first || !last) return entry_offsets;
  const uint64_t prefix_len = shared_key_prefix_len(*first, *last, kMaxSearchPrefix);
  Bytes out(count * 12 + prefix_len + 4);
  for (uint64_t i = 0; i < count; ++i) {
    const std::optional<ByteSpan> key = key_at(i);
    if (!key) return entry_offsets;
    const uint64_t word = search_word(*key, prefix_len);
    std::memcpy(out.data() + 8 * i, &word, 8);
  }
  uint8_t* at = out.data() + count * 8;
  std::memcpy(at, first->data(), prefix_len);
  store_u32_le(at + prefix_len, static_cast<uint32_t>(prefix_len));
  std::memcpy(at + prefix_len + 4, entry_offsets.data(), count * 4);
  return out;
}

std::optional<EntryOffsetsValue> split_entry_offsets_value(ByteSpan value, uint32_t count) {
  const uint64_t offsets_len = uint64_t{count} * 4;
  if (value.size() == offsets_len) return EntryOffsetsValue{value, {}};
  if (value.size() < uint64_t{count} * 12 + 4) return std::nullopt;
  const uint64_t prefix_len = load_u32_le(value.data() + value.size() - offsets_len - 4);
  if (prefix_len > kMaxSearchPrefix || value.size() != uint64_t{count} * 12 + prefix_len + 4) return std::nullopt;
  return EntryOffsetsValue{value.last(offsets_len), value.first(value.size() - offsets_len)};
}

Bytes entry_offsets_bytes(std::span<const uint32_t> offsets) {
  Bytes out;
  append_entry_offsets(out, offsets);
  return out;
}

}  // namespace morvex::storage::format::table
