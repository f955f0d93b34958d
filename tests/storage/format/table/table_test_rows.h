// Rows, keys and hand-assembled table files for the table format tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "storage/format/key_codec.h"
#include "storage/format/table/block_frame.h"
#include "storage/format/table/data_block.h"
#include "storage/format/table/filter_frame.h"
#include "storage/format/table/index_block.h"
#include "storage/format/table/table_layout.h"
#include "storage/format/table/table_properties.h"
#include "storage/row.h"

namespace morvex::storage::format {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// FormatError. With it, a failed EXPECT_EQ on two errors prints their debug strings.
inline void PrintTo(const FormatError& e, std::ostream* os) { *os << e.debug_string(); }
}  // namespace morvex::storage::format

namespace morvex::storage::format::table::testing {

// The branch number lands in the last byte of an otherwise zero id, so two branch values give ids
// that differ only there. The result of create is unwrapped without a check, so pass only parts
// that it accepts.
inline PhysicalKey make_key(Bytes user_key, uint8_t branch = 7, std::string_view space = "default",
                            uint8_t storage_space = 0x20) {
  core::BranchId::Bytes id{};
  id[15] = branch;
  auto key = PhysicalKey::create(core::BranchId(id), SpaceName::intern(space), StorageSpaceId(storage_space),
                                 std::move(user_key));
  return std::move(key).value();
}

inline Bytes user_key(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A timestamp of 0 means "derive it": version 7 then gets timestamp 70. A caller therefore cannot
// ask for a stored timestamp of 0 unless the version is 0 too. A tombstone drops whatever value
// was passed and carries empty bytes.
inline StorageRow make_row(const PhysicalKey& key, uint64_t version, Bytes value = {1, 2, 3}, uint64_t timestamp = 0,
                           bool tombstone = false) {
  StorageRow row{key, tombstone ? Bytes{} : std::move(value), core::CommitVersion(version),
                 core::Timestamp(timestamp == 0 ? version * 10 : timestamp), core::Timestamp(0), tombstone};
  return row;
}

// These bytes are the sort key for the whole header: random_sorted_rows orders and removes
// duplicates by them, and parts_of takes the table's first and last keys from them.
inline Bytes internal_key_of(const StorageRow& row) { return encode_internal_key(row.physical_key, row.commit_version); }

inline StreamingTableRow streaming(const StorageRow& row) { return StreamingTableRow{internal_key_of(row), row}; }

// Keeps the order it is given and sorts nothing, so rows meant for a block must already be in
// internal key order.
inline std::vector<StreamingTableRow> streaming_rows(const std::vector<StorageRow>& rows) {
  std::vector<StreamingTableRow> out;
  for (const auto& r : rows) out.push_back(streaming(r));
  return out;
}

// Distinct rows in table order: random user keys (zero bytes included), one to
// three versions each, values of random length and tombstones.
inline std::vector<StorageRow> random_sorted_rows(uint32_t seed, size_t count, size_t max_value = 64) {
  std::mt19937_64 rng(seed);
  std::vector<StorageRow> rows;
  while (rows.size() < count) {
    // Lengths run from 0 to 11, so empty user keys turn up as well.
    Bytes uk(rng() % 12);
    for (auto& b : uk) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    const PhysicalKey key = make_key(std::move(uk), static_cast<uint8_t>(rng() % 3),
                                     rng() % 2 ? "default" : "api", static_cast<uint8_t>(0x20 + rng() % 3));
    const size_t versions = 1 + rng() % 3;
    // Testing the size here as well stops the inner loop in the middle of a key, so no more than
    // count rows are ever generated.
    for (size_t v = 0; v < versions && rows.size() < count; ++v) {
      Bytes value(rng() % (max_value + 1));
      for (auto& b : value) b = static_cast<uint8_t>(rng());
      // The range is small enough that one key can draw the same version twice. Such pairs have
      // equal internal keys and are reduced to one row after the sort.
      const uint64_t version = 1 + rng() % 1000;
      // The timestamp starts at 1 because make_row would replace a 0 with ten times the version.
      // About one row in eight is a tombstone, whose random value make_row throws away.
      rows.push_back(make_row(key, version, std::move(value), 1 + rng() % 100000, rng() % 8 == 0));
    }
  }
  std::vector<std::pair<Bytes, StorageRow>> keyed;
  // std::move is only a cast here, and the row is moved inside the pair's constructor, after
  // internal_key_of has read it. The order in which the two arguments are evaluated therefore does
  // not matter.
  for (auto& r : rows) keyed.emplace_back(internal_key_of(r), std::move(r));
  std::ranges::sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
  // unique compares neighbours only, so it depends on the sort above. Each duplicate removed is
  // not replaced, so the result can hold fewer rows than count.
  keyed.erase(std::unique(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              keyed.end());
  std::vector<StorageRow> out;
  for (auto& [k, r] : keyed) out.push_back(std::move(r));
  return out;
}

// A raw data block payload from (key, row bytes) pairs and a stated count.
inline Bytes raw_block(uint32_t count, const std::vector<std::pair<Bytes, Bytes>>& entries) {
  Bytes out;
  ByteWriter w(out);
  // The count is written as stated and never compared with entries.size(), so a test can claim
  // three entries and supply two.
  w.u32(count);
  for (const auto& [key, row] : entries) {
    w.u32(static_cast<uint32_t>(key.size()));
    w.bytes(key);
    w.u32(static_cast<uint32_t>(row.size()));
    w.bytes(row);
  }
  return out;
}

// Assembles a table file from parts, each encoded as given, so that tests can
// build files whose parts disagree with each other.
struct TableParts {
  // Written exactly as given: assemble does not recompute its counts or commit range from the
  // frames.
  TableHeader header;
  // Complete frames, already encoded, which are placed one after another behind the header.
  std::vector<Bytes> data_frames;
  std::optional<Bytes> filter_frame;
  // A bare payload, unlike the data and filter frames: assemble wraps it, and the properties
  // payload, in an uncompressed frame.
  Bytes index_payload;
  Bytes properties_payload;
  Bytes gap_before_index;  // bytes inserted between the data (or filter) and the index frame
  Bytes filter_slack;      // bytes after the filter frame that its recorded length covers

  Bytes assemble() const {
    Bytes out = encode_table_header(header);
    for (const auto& f : data_frames) out.insert(out.end(), f.begin(), f.end());
    TableFooter footer;
    // The gap is added before the filter is placed. With a filter present it separates the data
    // from the filter, and the filter offset below already includes it.
    out.insert(out.end(), gap_before_index.begin(), gap_before_index.end());
    if (filter_frame) {
      // Each offset is taken as the current size of the output just before its frame is appended,
      // so these statements must stay ahead of the insert.
      footer.filter_block_offset = out.size();
      footer.filter_block_frame_len = static_cast<uint32_t>(filter_frame->size() + filter_slack.size());
      out.insert(out.end(), filter_frame->begin(), filter_frame->end());
      out.insert(out.end(), filter_slack.begin(), filter_slack.end());
    }
    Bytes index = encode_table_block_frame(index_payload, TableBlockCodec::None, TableBlockType::Index).value();
    footer.index_block_offset = out.size();
    footer.index_block_frame_len = static_cast<uint32_t>(index.size());
    out.insert(out.end(), index.begin(), index.end());
    Bytes props =
        encode_table_block_frame(properties_payload, TableBlockCodec::None, TableBlockType::Properties).value();
    footer.properties_block_offset = out.size();
    footer.properties_block_frame_len = static_cast<uint32_t>(props.size());
    out.insert(out.end(), props.begin(), props.end());
    // The footer encoder receives all the bytes that precede the footer, so it has to run last,
    // with nothing changed in out afterwards except the footer being appended.
    Bytes f = encode_table_footer(footer, out).value();
    out.insert(out.end(), f.begin(), f.end());
    return out;
  }
};

// Parts of a consistent table with one block per group of rows.
inline TableParts parts_of(const std::vector<std::vector<StorageRow>>& groups, uint32_t target = 4096) {
  // Needs at least one group and no empty group, because the properties read the first row of the
  // first group and the last row of the last one.
  TableParts parts;
  std::vector<TableIndexEntry> entries;
  // The first data frame starts right behind the header. cmin starts at the largest value and cmax
  // at zero so that the first row replaces both.
  uint64_t offset = kTableHeaderLen, rows = 0, cmin = UINT64_MAX, cmax = 0;
  for (const auto& g : groups) {
    EncodedTableDataBlock block = encode_table_data_block_from_encoded_rows(streaming_rows(g)).value();
    Bytes frame = encode_table_block_frame(block.payload, TableBlockCodec::None, TableBlockType::Data).value();
    // The entry must record the offset before it advances: the second block starts at
    // kTableHeaderLen plus the size of the first frame.
    entries.push_back(TableIndexEntry::from_parts(block.first_key, block.last_key, offset,
                                                  static_cast<uint32_t>(frame.size()),
                                                  static_cast<uint32_t>(g.size()))
                          .value());
    offset += frame.size();
    parts.data_frames.push_back(std::move(frame));
    rows += g.size();
    // Rows are ordered by key and not by version across keys, so the commit range has to be
    // gathered from each row and cannot be read off the ends.
    for (const auto& r : g) {
      cmin = std::min(cmin, r.commit_version.get());
      cmax = std::max(cmax, r.commit_version.get());
    }
  }
  parts.header = {target, static_cast<uint32_t>(groups.size()), rows, cmin, cmax};
  parts.index_payload = encode_table_index_block(entries).value();
  // The same totals go into the header and the properties, which is what makes the parts agree
  // until a test alters one of them.
  auto props = TableProperties::from_parts(rows, static_cast<uint32_t>(groups.size()), cmin, cmax,
                                           internal_key_of(groups.front().front()),
                                           internal_key_of(groups.back().back()))
                   .value();
  parts.properties_payload = encode_table_properties(props).value();
  return parts;
}

}  // namespace morvex::storage::format::table::testing
