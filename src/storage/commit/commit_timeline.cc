/*
 * Encodes a commit's version and timestamp as a pair of timeline rows, checks such rows back into
 * facts, and answers lookups over the resulting history. The row builders and the checks share the
 * two prefixes and the big-endian integer helpers, so a layout change must reach both sides and
 * the in-place encoder together. Rows become a view through a builder that collects their borrowed
 * fields and yields entries, or fails, when finished; ready entries skip that step. The view keeps
 * the same entries in two orders, one for each direction of lookup, and both binary searches
 * depend on those orders.
 */
#include "storage/commit/commit_timeline.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "storage/commit/commit_timeline_builder.h"

namespace morvex::storage::commit {

namespace {

using E = CommitRuntimeError;

// The explicit lengths keep the trailing zero byte in each prefix; a view built from the bare
// literal would stop before it. They also fix the offsets used below: integers start at byte 6
// after this prefix and at byte 7 after the version prefix.
constexpr std::string_view kTsPrefix("ts-v1\0", 6);
constexpr std::string_view kVerPrefix("ver-v1\0", 7);

// Reads exactly the first 8 bytes and checks no length, so callers must establish the size first.
// The validators do so by testing the whole key and value lengths before decoding.
uint64_t be_u64(std::span<const uint8_t> bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
  return v;
}

// Written with one byte swap rather than eight shifts: a flush writes five
// such integers per commit it carries.
void store_be_u64(uint8_t* out, uint64_t v) {
  // Only a little-endian host needs the swap. Version 258 is stored as 00 00 00 00 00 00 01 02 on
  // either kind of host, and memcpy lets the target be unaligned, as it is after a 7-byte prefix.
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  std::memcpy(out, &v, 8);
}

// Appended in one insert: byte by byte, an empty value vector was regrown
// four times, and a flush makes two timeline rows per commit.
void put_be_u64(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t bytes[8];
  store_be_u64(bytes, v);
  out.insert(out.end(), bytes, bytes + 8);
}

// The size test must come first, because std::equal is given only the prefix's end and would read
// past a shorter key.
bool starts_with(std::span<const uint8_t> key, std::string_view prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin(),
                                                   [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

// Version breaks ties, so commits sharing a timestamp stand in ascending version order.
// version_at_or_before relies on this to return the highest of them.
bool by_time_less(const CommitTimelineEntry& a, const CommitTimelineEntry& b) {
  return std::tie(a.timestamp, a.commit_version) < std::tie(b.timestamp, b.commit_version);
}

}  // namespace

// The two spans point into the row's own key and value buffers, so the result must not outlive the
// row or be used after those buffers change.
CommitTimelineRowFields CommitTimelineRowFields::of(const StorageRow& row) {
  const PhysicalKey& key = row.physical_key;
  return CommitTimelineRowFields{key.storage_space(),
                                 key.space() == SpaceName::kTimeline,
                                 row.is_tombstone,
                                 row.expiry,
                                 row.commit_version,
                                 row.timestamp,
                                 std::span<const uint8_t>(key.user_key()),
                                 std::span<const uint8_t>(row.value)};
}

CommitResult<CommitTimelineFact> CommitTimelineFact::validate(const StorageRow& row) {
  return validate_fields(row.physical_key.branch_id(), CommitTimelineRowFields::of(row));
}

CommitResult<CommitTimelineFact> CommitTimelineFact::validate_fields(const core::BranchId& branch_id,
                                                                     const CommitTimelineRowFields& row) {
  if (row.storage_space != StorageSpaceId::timeline())
    return std::unexpected(E::invalid_timeline_fact("timeline row uses the wrong storage space"));
  if (!row.timeline_space_name)
    return std::unexpected(E::invalid_timeline_fact("timeline row uses the wrong physical key space"));
  if (row.is_tombstone) return std::unexpected(E::invalid_timeline_fact("timeline row must be a put row"));
  if (row.expiry.get() != 0) return std::unexpected(E::invalid_timeline_fact("timeline row must not expire"));
  if (row.commit_version.get() == 0)
    return std::unexpected(E::invalid_timeline_fact("timeline row version must be nonzero"));
  const std::span<const uint8_t> user = row.user_key;
  const std::span<const uint8_t> value = row.value;
  // Six bytes is the shorter prefix's length. A longer key that matches neither prefix gets the
  // same error at the end.
  if (user.size() < 6) return std::unexpected(E::invalid_timeline_fact("timeline row has unknown key prefix"));

  // The 22 bytes are prefix 0 to 5, timestamp 6 to 13 and version 14 to 21. Both numbers are in
  // the key, so each is compared with the row's own field, and the value must repeat the version
  // bytes.
  if (starts_with(user, kTsPrefix)) {
    if (user.size() != 22) return std::unexpected(E::invalid_timeline_fact("timestamp timeline key has invalid length"));
    if (value.size() != 8) return std::unexpected(E::invalid_timeline_fact("timeline value has invalid length"));
    const uint64_t key_version = be_u64(user.subspan(14, 8));
    if (!std::ranges::equal(value, user.subspan(14, 8)))
      return std::unexpected(E::invalid_timeline_fact("timestamp timeline key and value disagree"));
    if (row.commit_version.get() != key_version)
      return std::unexpected(E::invalid_timeline_fact("timestamp timeline row version disagrees with key"));
    if (row.timestamp.get() != be_u64(user.subspan(6, 8)))
      return std::unexpected(E::invalid_timeline_fact("timestamp timeline row timestamp disagrees with key"));
    if (key_version == 0) return std::unexpected(E::invalid_timeline_fact("commit version must be nonzero"));
    return CommitTimelineFact{branch_id, row.commit_version, row.timestamp, CommitTimelineIndex::Timestamp};
  }
  // This key holds only the version, at bytes 7 to 14, so the timestamp is checked against the
  // value instead.
  if (starts_with(user, kVerPrefix)) {
    if (user.size() != 15) return std::unexpected(E::invalid_timeline_fact("version timeline key has invalid length"));
    if (value.size() != 8) return std::unexpected(E::invalid_timeline_fact("timeline value has invalid length"));
    const uint64_t key_version = be_u64(user.subspan(7, 8));
    if (row.commit_version.get() != key_version)
      return std::unexpected(E::invalid_timeline_fact("version timeline row version disagrees with key"));
    if (row.timestamp.get() != be_u64(value))
      return std::unexpected(E::invalid_timeline_fact("version timeline row timestamp disagrees with value"));
    if (key_version == 0) return std::unexpected(E::invalid_timeline_fact("commit version must be nonzero"));
    return CommitTimelineFact{branch_id, row.commit_version, row.timestamp, CommitTimelineIndex::Version};
  }
  return std::unexpected(E::invalid_timeline_fact("timeline row has unknown key prefix"));
}

// Big-endian digits make bytewise key order equal numeric order: 255 ends in 00 FF and 256 in 01
// 00, so 255 sorts first. Little-endian bytes would reverse them.
std::vector<uint8_t> version_timeline_key(core::CommitVersion version) {
  std::vector<uint8_t> key;
  key.reserve(kVerPrefix.size() + 8);
  key.assign(kVerPrefix.begin(), kVerPrefix.end());
  put_be_u64(key, version.get());
  return key;
}

// The timestamp precedes the version, so bytewise order is by time and then by version, the same
// order as by_time_less.
std::vector<uint8_t> timestamp_timeline_key(core::Timestamp timestamp, core::CommitVersion version) {
  std::vector<uint8_t> key;
  key.reserve(kTsPrefix.size() + 16);
  key.assign(kTsPrefix.begin(), kTsPrefix.end());
  put_be_u64(key, timestamp.get());
  put_be_u64(key, version.get());
  return key;
}

CommitResult<std::vector<StorageRow>> commit_timeline_rows(const core::BranchId& branch_id,
                                                           core::CommitVersion version, core::Timestamp timestamp) {
  if (version.get() == 0) return std::unexpected(E::invalid_timeline_fact("commit version must be nonzero"));
  std::vector<StorageRow> rows;
  rows.reserve(2);
  auto add = [&](std::vector<uint8_t> user_key, uint64_t value) -> CommitResult<void> {
    auto key = PhysicalKey::create(branch_id, SpaceName::from_static(SpaceName::kTimeline), StorageSpaceId::timeline(),
                                   std::move(user_key));
    if (!key) return std::unexpected(E::invalid_timeline_fact("timeline row key is invalid"));
    // Made at its size: inserting into an empty vector paid for growing it.
    uint8_t encoded[8];
    // Expiry 0 and the false tombstone flag below are what validate_fields demands; changing
    // either would make these rows fail their own check.
    store_be_u64(encoded, value);
    rows.push_back(StorageRow{std::move(key).value(), std::vector<uint8_t>(encoded, encoded + 8), version, timestamp,
                              core::Timestamp(0), false});
    return {};
  };
  MORVEX_TRY(add(version_timeline_key(version), timestamp.get()));
  MORVEX_TRY(add(timestamp_timeline_key(timestamp, version), version.get()));
  return rows;
}

CommitResult<std::array<CommitTimelineRowBytes, 2>> commit_timeline_row_bytes(core::CommitVersion version,
                                                                              core::Timestamp timestamp) {
  if (version.get() == 0) return std::unexpected(E::invalid_timeline_fact("commit version must be nonzero"));
  std::array<CommitTimelineRowBytes, 2> pair;
  CommitTimelineRowBytes& by_version = pair[0];
  std::memcpy(by_version.user_key.data(), kVerPrefix.data(), kVerPrefix.size());
  store_be_u64(by_version.user_key.data() + kVerPrefix.size(), version.get());
  // The buffer is sized for the 22-byte timestamp key, so this key fills 15 bytes and leaves 7
  // zeros. Readers must stop at user_key_len or the key gains a false tail.
  by_version.user_key_len = kVerPrefix.size() + 8;
  store_be_u64(by_version.value.data(), timestamp.get());
  CommitTimelineRowBytes& by_time = pair[1];
  std::memcpy(by_time.user_key.data(), kTsPrefix.data(), kTsPrefix.size());
  store_be_u64(by_time.user_key.data() + kTsPrefix.size(), timestamp.get());
  store_be_u64(by_time.user_key.data() + kTsPrefix.size() + 8, version.get());
  by_time.user_key_len = kTsPrefix.size() + 16;
  store_be_u64(by_time.value.data(), version.get());
  return pair;
}

// Members are initialised in declaration order, and by_time_ is declared before by_version_, so
// the copy is taken before the vector is moved. Reordering those two fields in the class would
// copy from a moved-from vector.
CommitTimelineView::CommitTimelineView(const core::BranchId& branch_id, std::vector<CommitTimelineEntry> by_version)
    : by_time_(by_version), by_version_(std::move(by_version)), branch_id_(branch_id) {
  // Commits mostly take rising timestamps, so version order is usually time order already.
  if (!std::ranges::is_sorted(by_time_, by_time_less)) std::ranges::stable_sort(by_time_, by_time_less);
  // minmax requires a non-empty range; returning here leaves the four bounds unset. Timestamps
  // need not rise with versions, so their bounds come from a scan rather than from the first and
  // last entries.
  if (by_version_.empty()) return;
  const auto [min_ts, max_ts] = std::ranges::minmax(by_version_, {}, &CommitTimelineEntry::timestamp);
  const auto [min_v, max_v] = std::ranges::minmax(by_version_, {}, &CommitTimelineEntry::commit_version);
  earliest_timestamp_ = core::Timestamp(min_ts.timestamp);
  latest_timestamp_ = core::Timestamp(max_ts.timestamp);
  earliest_version_ = core::CommitVersion(min_v.commit_version);
  latest_version_ = core::CommitVersion(max_v.commit_version);
}

CommitResult<CommitTimelineView> CommitTimelineView::from_rows(const core::BranchId& branch_id,
                                                                std::span<const StorageRow> rows) {
  CommitTimelineBuilder builder(branch_id);
  for (const auto& row : rows) {
    if (row.physical_key.branch_id() != branch_id || row.physical_key.storage_space() != StorageSpaceId::timeline())
      continue;
    builder.add(CommitTimelineRowFields::of(row));
  }
  MORVEX_ASSIGN_OR_RETURN(std::vector<CommitTimelineEntry> entries, std::move(builder).finish());
  return CommitTimelineView(branch_id, std::move(entries));
}

// The entries are neither sorted by version nor checked here. Out-of-order input would break the
// binary search in timestamp_for_version, while the time index is sorted by the constructor.
CommitTimelineView CommitTimelineView::from_entries(const core::BranchId& branch_id,
                                                    std::vector<CommitTimelineEntry> entries) {
  return CommitTimelineView(branch_id, std::move(entries));
}

// With versions 1, 2 and 3 at times 10, 20 and 20, a query at 5 gives BeforeEarliest and no entry,
// 15 gives version 1, and 20 gives version 3 as Within, since only a time above the last one
// counts as AfterLatest. A query at 25 gives version 3 as AfterLatest.
TimelineLookup CommitTimelineView::version_at_or_before(core::Timestamp t) const {
  TimelineLookup out;
  out.query = t;
  if (by_time_.empty()) return out;  // Empty
  if (t.get() < by_time_.front().timestamp) {
    out.position = TimelinePosition::BeforeEarliest;
    return out;
  }
  // First entry whose timestamp is above t; the one before it is the last
  // at or below t, and among equal timestamps the highest version.
  auto it = std::ranges::upper_bound(by_time_, t.get(), {}, &CommitTimelineEntry::timestamp);
  // Stepping back is valid because the earlier returns ensure that the first entry is at or below
  // t, so upper_bound cannot return begin.
  const CommitTimelineEntry& e = *std::prev(it);
  out.entry = TimelineLookup::Entry{core::CommitVersion(e.commit_version), core::Timestamp(e.timestamp)};
  out.position = by_time_.back().timestamp < t.get() ? TimelinePosition::AfterLatest : TimelinePosition::Within;
  return out;
}

std::optional<core::Timestamp> CommitTimelineView::timestamp_for_version(core::CommitVersion v) const {
  auto it = std::ranges::lower_bound(by_version_, v.get(), {}, &CommitTimelineEntry::commit_version);
  // lower_bound stops at the next higher version when v is absent, so equality must be tested:
  // with versions 1 and 3, asking for 2 lands on 3 and returns nullopt.
  if (it == by_version_.end() || it->commit_version != v.get()) return std::nullopt;
  return core::Timestamp(it->timestamp);
}

}  // namespace morvex::storage::commit
