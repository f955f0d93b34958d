// The one-walk check of a data block read from a table file, against the
// straightforward two walks it stands for (framing every entry, then checking
// the keys in order and the block against its index entry), on seeded blocks
// that are sound and on the same blocks with bytes overwritten, cut short,
// extended, or described by another index entry; both forms of its offsets.
#include "storage/format/table/data_block_view.h"

#include <gtest/gtest.h>

#include <random>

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
      ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round;
      ASSERT_EQ(encoded.has_value(), want.has_value()) << "round " << round;
      if (want) {
        EXPECT_EQ(*got, *want);
        EXPECT_EQ(*encoded, entry_offsets_bytes(*want));
      } else {
        EXPECT_EQ(got.error(), want.error()) << "round " << round;
        EXPECT_EQ(encoded.error(), want.error()) << "round " << round;
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace morvex::storage::format::table
