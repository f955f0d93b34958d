// The one-walk check of a data block read from a table file, against the
// straightforward two walks it stands for (framing every entry, then checking
// the keys in order and the block against its index entry), on seeded blocks
// that are sound and on the same blocks with bytes overwritten, cut short,
// extended, or described by another index entry; every form of its offsets,
// among them the words and offsets written in place behind a decoded payload.
#include "storage/format/table/data_block_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "storage/format/table/data_block_key_lead.h"
#include "storage/format/table/data_block_seek.h"
#include "storage/format/table/key_bytes.h"
#include "table_test_rows.h"

namespace morvex::storage::format::table {
namespace {

using namespace testing;

// Frames every entry first, then walks the keys, as a reader would without the fused walk.
Result<std::vector<uint32_t>, FormatError> two_walks(const TableIndexEntry& entry, ByteSpan payload) {
  MORVEX_ASSIGN_OR_RETURN(std::vector<uint32_t> offsets, build_data_block_entry_offsets(payload));
  std::optional<ByteSpan> first, previous;
  for (uint32_t at : offsets) {
    const uint32_t key_len = load_u32_le(payload.data() + at);
    const ByteSpan key = payload.subspan(at + 4, key_len);
    if (key.size() < kMinInternalKeyBytes)
      return std::unexpected(FormatError::insufficient_bytes("internal_key", kMinInternalKeyBytes, key.size()));
    if (previous) {
      const auto order = compare_key_bytes(*previous, key);
      if (order == std::strong_ordering::equal) return std::unexpected(FormatError::invalid_value("internal_key"));
      if (order == std::strong_ordering::greater)
        return std::unexpected(FormatError::invalid_value("internal_key_order"));
    }
    if (!first) first = key;
    previous = key;
  }
  MORVEX_TRY(validate_scanned_block_against_index(entry, offsets.size(), first, previous));
  return offsets;
}

TEST(DataBlockViewTest, OneWalkRefusesAndAcceptsExactlyAsTwoWalks) {
  std::mt19937_64 rng(4242);
  uint64_t refused = 0;
  for (uint32_t round = 0; round < 40; ++round) {
    const auto rows = random_sorted_rows(round, 1 + rng() % 40, 24);
    const EncodedTableDataBlock encoded = encode_table_data_block_from_encoded_rows(streaming_rows(rows)).value();
    const auto count = static_cast<uint32_t>(rows.size());
    const TableIndexEntry index =
        TableIndexEntry::from_parts(encoded.first_key, encoded.last_key, 64, 100, count).value();
    const TableIndexEntry other_count =
        TableIndexEntry::from_parts(encoded.first_key, encoded.last_key, 64, 100, count + 1).value();
    const Bytes& encoded_payload = encoded.payload;
    std::vector<std::pair<const TableIndexEntry*, Bytes>> cases{{&index, encoded.payload},
                                                                {&other_count, encoded.payload}};
    for (int m = 0; m < 12; ++m) {
      Bytes p = encoded.payload;
      switch (rng() % 4) {
        case 0:  // a few bytes overwritten, often a length or a key byte
          for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) p[rng() % p.size()] = static_cast<uint8_t>(rng());
          break;
        case 1:
          p.resize(rng() % p.size());
          break;
        case 2:
          p.insert(p.end(), 1 + rng() % 5, static_cast<uint8_t>(rng()));
          break;
        default:
          p[rng() % std::min<size_t>(p.size(), 4)] = static_cast<uint8_t>(rng() % 3);
          break;  // the count
      }
      cases.emplace_back(&index, std::move(p));
    }
    for (const auto& [entry, payload] : cases) {
      auto want = two_walks(*entry, payload);
      auto got = DataBlockView::validate(*entry, payload);
      // The encoded form is the same walk writing the offsets as the cache keeps them.
      auto encoded = DataBlockView::validate_encoded(*entry, payload);
      // And writing the search words beside them as it passes each key.
      auto with_words = DataBlockView::validate_with_search_words(*entry, payload);
      ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
      ASSERT_EQ(encoded.has_value(), want.has_value()) << "round " << round;
      ASSERT_EQ(with_words.has_value(), want.has_value()) << "round " << round;
      // Written in place behind a payload, as a decoded block keeps them: exactly those bytes,
      // into room of their size or more, or nothing at all (the walk above then decides); never
      // for a refused block, nor into room a byte short.
      const size_t needed = with_words ? with_words->size() : 0;
      for (size_t room_len : {needed, needed + 64, needed == 0 ? 0 : needed - 1, payload.size() * 3 + 128}) {
        Bytes room(room_len, 0xEE);
        const std::optional<size_t> written = DataBlockView::sound_search_words_into(*entry, payload, room);
        if (!with_words || room_len < needed) {
          EXPECT_FALSE(written) << "round " << round << ", room " << room_len;
          continue;
        }
        if (written) {
          ASSERT_EQ(*written, needed) << "round " << round;
          EXPECT_EQ(Bytes(room.begin(), room.begin() + needed), *with_words) << "round " << round;
        }
        if (entry == &index && payload == encoded_payload) {
          EXPECT_TRUE(written) << "a sound block is written in place, round " << round;
        }
      }
      if (want) {
        EXPECT_EQ(*got, *want);
        EXPECT_EQ(*encoded, entry_offsets_bytes(*want));
        EXPECT_EQ(*with_words, entry_offsets_with_search_words(entry_offsets_bytes(*want), payload));
      } else {
        EXPECT_EQ(got.error(), want.error()) << "round " << round;
        EXPECT_EQ(encoded.error(), want.error()) << "round " << round;
        EXPECT_EQ(with_words.error(), want.error()) << "round " << round;
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0u);
}

// A payload framing `keys` in order, each with a row of a few arbitrary bytes:
// the walks frame rows without reading them.
Bytes payload_of(const std::vector<Bytes>& keys, std::mt19937_64& rng) {
  Bytes out(4);
  store_u32_le(out.data(), static_cast<uint32_t>(keys.size()));
  for (const Bytes& key : keys) {
    Bytes len(4);
    store_u32_le(len.data(), static_cast<uint32_t>(key.size()));
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), key.begin(), key.end());
    const Bytes row(1 + rng() % 9, static_cast<uint8_t>(rng()));
    store_u32_le(len.data(), static_cast<uint32_t>(row.size()));
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Blocks whose keys share a long prefix and differ anywhere from their first
// bytes to their last, so the order check meets its difference at every
// place a key compare can find it; framed soundly, then with keys out of
// order, repeated, cut below the least key length, a key that is a prefix of
// the one before it, extends it, or outgrows it with a smaller last byte, and against index entries whose end keys
// are other keys of the block or other versions of its end keys. The words'
// walk says what the two walks say, with the same error.
TEST(DataBlockViewTest, WordsWalkJudgesKeyOrderAndEndKeysAsTwoWalks) {
  std::mt19937_64 rng(7373);
  uint64_t refused = 0, accepted = 0;
  for (uint32_t round = 0; round < 300; ++round) {
    Bytes shared(rng() % 60);
    for (auto& b : shared) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
    std::vector<Bytes> keys;
    const size_t wanted = 1 + rng() % 24;
    while (keys.size() < wanted) {
      Bytes uk = shared;
      for (size_t n = rng() % 12; n > 0; --n) uk.push_back(static_cast<uint8_t>(rng() % 3));
      const PhysicalKey key = make_key(std::move(uk), static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 3 : 0));
      keys.push_back(internal_key_of(make_row(key, 1 + rng() % 4)));
    }
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    std::vector<std::vector<Bytes>> blocks{keys};
    const size_t i = rng() % keys.size();
    if (keys.size() > 1) {
      const size_t j = i + 1 < keys.size() ? i + 1 : i - 1;
      auto swapped = keys;
      std::swap(swapped[i], swapped[j]);
      blocks.push_back(std::move(swapped));
      const size_t k = std::max<size_t>(i, 1);
      auto cut = keys;  // a prefix of the key before it
      cut[k] = Bytes(keys[k - 1].begin(), keys[k - 1].end() - 1 - static_cast<std::ptrdiff_t>(rng() % 3));
      blocks.push_back(std::move(cut));
    }
    auto repeated = keys;
    repeated.insert(repeated.begin() + static_cast<std::ptrdiff_t>(i), keys[i]);
    blocks.push_back(std::move(repeated));
    auto short_key = keys;
    short_key[i].resize(1 + rng() % (kMinInternalKeyBytes - 1));
    blocks.push_back(std::move(short_key));
    auto extended = keys;  // still in order, unless it now reaches the key after it
    extended[i].push_back(static_cast<uint8_t>(rng() % 2));
    blocks.push_back(std::move(extended));
    auto dipped = keys;  // longer than the key before it, but smaller in that key's last byte
    Bytes after = keys[i];
    after.back() -= 1;
    after.push_back(static_cast<uint8_t>(rng()));
    dipped.insert(dipped.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(after));
    blocks.push_back(std::move(dipped));

    // The index entry's end keys: the block's own, one of them another key of
    // the block, and one of them another version of the same key.
    auto other_version = [](const Bytes& key, int step) {
      Bytes out = key;
      for (size_t b = out.size(); b-- > out.size() - 8;) {
        if (out[b] += static_cast<uint8_t>(step); out[b] != (step > 0 ? 0 : 0xFF)) break;
      }
      return out;
    };
    std::vector<std::pair<Bytes, Bytes>> ends{{keys.front(), keys.back()},
                                              {keys[i], keys.back()},
                                              {keys.front(), keys[i]},
                                              {other_version(keys.front(), 1), keys.back()},
                                              {keys.front(), other_version(keys.back(), -1)}};
    for (const auto& block_keys : blocks) {
      const Bytes payload = payload_of(block_keys, rng);
      for (uint32_t count : {static_cast<uint32_t>(block_keys.size()), static_cast<uint32_t>(keys.size())}) {
        for (const auto& [first, last] : ends) {
          auto index = TableIndexEntry::from_parts(first, last, 64, 100, count);
          if (!index) continue;
          SCOPED_TRACE(::testing::Message() << "round " << round << " keys " << block_keys.size());
          auto want = two_walks(*index, payload);
          auto got = DataBlockView::validate_with_search_words(*index, payload);
          ASSERT_EQ(got.has_value(), want.has_value());
          if (want) {
            EXPECT_EQ(*got, entry_offsets_with_search_words(entry_offsets_bytes(*want), payload));
            ++accepted;
          } else {
            EXPECT_EQ(got.error(), want.error());
            ++refused;
          }
        }
      }
    }
  }
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(refused, 0u);
}

// The keyed read of an entry against its key and its row read one after the
// other: the same key, parts and refusals, on seeded blocks with deletion
// markers and versions of one key, sound and with bytes overwritten.
TEST(DataBlockViewTest, KeyedRowReadEqualsTheKeyAndRowReadApart) {
  std::mt19937_64 rng(5151);
  uint64_t refused = 0;
  for (uint32_t round = 0; round < 40; ++round) {
    std::vector<StorageRow> rows = random_sorted_rows(1000 + round, 1 + rng() % 30, 40);
    const PhysicalKey hot = make_key(user_key("\xff\xff hot"), 3);
    for (uint64_t v = 1 + rng() % 6; v >= 1; --v) rows.push_back(make_row(hot, v, Bytes(v, 7), 0, v % 2 == 0));
    const EncodedTableDataBlock encoded = encode_table_data_block_from_encoded_rows(streaming_rows(rows)).value();
    const Bytes offsets = entry_offsets_bytes(build_data_block_entry_offsets(encoded.payload).value());
    for (int m = 0; m < 6; ++m) {
      Bytes p = encoded.payload;
      if (m > 0) {
        for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k)
          p[4 + rng() % (p.size() - 4)] = static_cast<uint8_t>(rng());
      }
      auto view = DataBlockView::over_trusted(p, offsets);
      if (!view) continue;
      for (size_t i = 0; i < view->entry_count(); ++i) {
        SCOPED_TRACE(::testing::Message() << "round " << round << " damage " << m << " entry " << i);
        auto keyed = view->keyed_row_parts_at(i);
        auto row = view->row_parts_at(i);
        ASSERT_EQ(keyed.has_value(), row.has_value());
        if (!row) {
          EXPECT_EQ(keyed.error(), row.error());
          ++refused;
          continue;
        }
        const ByteSpan key = view->key_at(i).value();
        EXPECT_EQ(keyed->key.data(), key.data());
        EXPECT_EQ(keyed->key.size(), key.size());
        EXPECT_TRUE(std::ranges::equal(keyed->row.physical_key, row->physical_key));
        EXPECT_TRUE(std::ranges::equal(keyed->row.value, row->value));
        EXPECT_EQ(keyed->row.commit_version, row->commit_version);
        EXPECT_EQ(keyed->row.timestamp, row->timestamp);
        EXPECT_EQ(keyed->row.expiry, row->expiry);
        EXPECT_EQ(keyed->row.is_tombstone, row->is_tombstone);
        if (m == 0) {
          EXPECT_EQ(Bytes(key.begin(), key.end()), internal_key_of(rows[i]));
          EXPECT_EQ(keyed->row.is_tombstone, rows[i].is_tombstone);
        }
      }
    }
  }
  EXPECT_GT(refused, 0u);
}


// A walk that keeps the lead of the last key it checked in full reads every
// entry as the plain keyed read does: the same parts and the same refusals,
// in entry order, on seeded blocks whose keys change branch, space and storage
// space from entry to entry (so the lead changes), sound, with bytes overwritten, and with a
// fault written into both copies of one entry's physical key (the internal
// key and the row's own), after the lead (an escape or the terminator) or in
// the lead itself, where only checking the key again can find it.
TEST(DataBlockViewTest, LeadKeepingWalkReadsEveryEntryAsTheKeyedRead) {
  std::mt19937_64 rng(6161);
  uint64_t refused = 0, lead_faults = 0;
  for (uint32_t round = 0; round < 40; ++round) {
    // Keys of three branches, two spaces and three storage spaces, with zero bytes in user keys.
    const std::vector<StorageRow> rows = random_sorted_rows(2000 + round, 2 + rng() % 50, 40);
    const EncodedTableDataBlock encoded = encode_table_data_block_from_encoded_rows(streaming_rows(rows)).value();
    const std::vector<uint32_t> entry_offsets = build_data_block_entry_offsets(encoded.payload).value();
    const Bytes offsets = entry_offsets_bytes(entry_offsets);
    enum Damage { kNone, kBytes, kEscape, kTerminator, kLead, kDamageKinds };
    for (int d = kNone; d < kDamageKinds; ++d) {
      Bytes p = encoded.payload;
      const size_t damaged = rng() % entry_offsets.size();
      const uint32_t at = entry_offsets[damaged];
      const uint32_t key_len = load_u32_le(p.data() + at);
      const size_t key_at = at + 4;
      const size_t row_key_at = at + 8 + key_len + 5;  // past the row's format byte and key length
      const size_t physical_len = key_len - 8;
      const size_t lead_len =
          static_cast<size_t>(std::find(p.begin() + key_at + 16, p.end(), uint8_t{0}) - (p.begin() + key_at)) + 2;
      // Writes `bytes` at `offset` of the entry's physical key, in both of its copies.
      auto write_both = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
        size_t i = 0;
        for (const uint8_t b : bytes) {
          p[key_at + offset + i] = b;
          p[row_key_at + offset + i] = b;
          ++i;
        }
      };
      switch (d) {
        case kBytes:
          for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k)
            p[4 + rng() % (p.size() - 4)] = static_cast<uint8_t>(rng());
          break;
        case kEscape:  // a zero byte followed by neither 0 nor 1, just after the lead
          write_both(lead_len, {0x00, 0x02});
          break;
        case kTerminator:  // the closing 0 0 turned into an escaped zero: no terminator left
          write_both(physical_len - 2, {0x00, 0x01});
          break;
        case kLead:  // the space name no longer valid UTF-8
          write_both(16, {0xFF});
          break;
        default:
          break;
      }
      auto view = DataBlockView::over_trusted(p, offsets);
      if (!view) continue;
      CheckedKeyLead lead;
      for (size_t i = 0; i < view->entry_count(); ++i) {
        SCOPED_TRACE(::testing::Message() << "round " << round << " damage " << d << " entry " << i);
        auto walked = view->keyed_row_parts_at(i, lead);
        auto keyed = view->keyed_row_parts_at(i);
        ASSERT_EQ(walked.has_value(), keyed.has_value());
        if (!keyed) {
          EXPECT_EQ(walked.error(), keyed.error());
          ++refused;
          if (d >= kEscape && i == damaged) ++lead_faults;
          continue;
        }
        EXPECT_EQ(walked->key.data(), keyed->key.data());
        EXPECT_EQ(walked->key.size(), keyed->key.size());
        EXPECT_EQ(walked->row.physical_key.data(), keyed->row.physical_key.data());
        EXPECT_EQ(walked->row.physical_key.size(), keyed->row.physical_key.size());
        EXPECT_EQ(walked->row.value.data(), keyed->row.value.data());
        EXPECT_EQ(walked->row.value.size(), keyed->row.value.size());
        EXPECT_EQ(walked->row.commit_version, keyed->row.commit_version);
        EXPECT_EQ(walked->row.timestamp, keyed->row.timestamp);
        EXPECT_EQ(walked->row.expiry, keyed->row.expiry);
        EXPECT_EQ(walked->row.is_tombstone, keyed->row.is_tombstone);
      }
    }
  }
  EXPECT_GT(refused, 0u);
  // Every written key fault is refused where it lies, lead matched or not.
  EXPECT_EQ(lead_faults, 40u * 3);
}

}  // namespace
}  // namespace morvex::storage::format::table
