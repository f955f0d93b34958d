/*
 * Stores per-branch commit timelines as one snapshot section and reads them back, including the
 * older entry layout. Encoding makes a first pass over the groups to validate them and add up the
 * size, then a second to write. Decoding checks each group's versions with the same helper once
 * that group is read. Groups keep the order they are given in.
 */
#include "storage/format/snapshot_timeline.h"

#include <algorithm>
#include <limits>

namespace morvex::storage::format::snapshot_timeline {
namespace {

constexpr std::string_view kFormat = "snapshot_timeline_section";
constexpr size_t kGroupHeadBytes = 20;

// The strict comparison refuses duplicates as well as descent. Versions 3, 0 fail as
// timeline_entry_order, while 0, 5 fail as timeline_commit_version; an empty group passes.
Result<void, FormatError> validate_group_versions(const std::vector<SnapshotTimelineEntry>& entries) {
  // Every neighbouring pair is ordered before any version is tested for zero.
  for (size_t i = 1; i < entries.size(); ++i)
    if (!(entries[i - 1].commit_version < entries[i].commit_version))
      return std::unexpected(FormatError::invalid_value("timeline_entry_order"));
  for (const SnapshotTimelineEntry& e : entries)
    if (e.commit_version.get() == 0) return std::unexpected(FormatError::invalid_value("timeline_commit_version"));
  return {};
}

}  // namespace

Result<snapshot::SnapshotSection, FormatError> encode_snapshot_timeline_section(
    const std::vector<SnapshotTimelineBranchGroup>& groups) {
  if (groups.size() > std::numeric_limits<uint32_t>::max())
    return std::unexpected(FormatError::invalid_length("timeline_group_count"));
  // Starts with the 4-byte group count. Two groups of 1 and 2 entries come to 4 + 2 * 20 + 3 * 24
  // = 116 bytes.
  size_t total_bytes = 4;
  for (const SnapshotTimelineBranchGroup& g : groups) {
    MORVEX_TRY(validate_group_versions(g.entries));
    // A present committed_at of 0 would read back as none.
    for (const SnapshotTimelineEntry& e : g.entries)
      if (e.committed_at && e.committed_at->get() == 0)
        return std::unexpected(FormatError::invalid_value("timeline_committed_at"));
    if (g.entries.size() > std::numeric_limits<uint32_t>::max())
      return std::unexpected(FormatError::invalid_length("timeline_entry_count"));
    total_bytes += kGroupHeadBytes + 24 * g.entries.size();
  }
  snapshot::SnapshotSection section{snapshot::kSnapshotTimelineSectionKind, {}};
  section.payload.reserve(total_bytes);
  ByteWriter w(section.payload);
  w.u32(static_cast<uint32_t>(groups.size()));
  for (const SnapshotTimelineBranchGroup& g : groups) {
    w.bytes(g.branch_id.bytes());
    w.u32(static_cast<uint32_t>(g.entries.size()));
    for (const SnapshotTimelineEntry& e : g.entries) {
      w.u64(e.commit_version.get());
      w.u64(e.timestamp.get());
      w.u64(e.committed_at ? e.committed_at->get() : 0);
    }
  }
  return section;
}

Result<std::vector<SnapshotTimelineBranchGroup>, FormatError> decode_snapshot_timeline_payload(ByteSpan payload,
                                                                                                uint8_t kind) {
  if (kind != snapshot::kSnapshotTimelineV1SectionKind && kind != snapshot::kSnapshotTimelineSectionKind)
    return std::unexpected(FormatError::invalid_value("snapshot_timeline_section_kind"));
  const size_t entry_bytes = kind == snapshot::kSnapshotTimelineSectionKind ? 24 : 16;
  ByteReader r(payload, kFormat);
  MORVEX_ASSIGN_OR_RETURN(uint32_t group_count, r.u32());

  std::vector<SnapshotTimelineBranchGroup> groups;
  // group_count is unproven at this point, so the reserve is capped by what the input could hold:
  // with 40 bytes left it makes room for at most 2 groups, however large the count.
  groups.reserve(std::min<size_t>(group_count, r.remaining() / kGroupHeadBytes));
  uint64_t total_entries = 0;
  for (uint32_t g = 0; g < group_count; ++g) {
    MORVEX_ASSIGN_OR_RETURN(ByteSpan head, r.bytes(kGroupHeadBytes));
    SnapshotTimelineBranchGroup group;
    core::BranchId::Bytes id;
    std::copy(head.begin(), head.begin() + 16, id.begin());
    group.branch_id = core::BranchId(id);
    uint32_t entry_count = load_u32_le(head.data() + 16);
    // The sum is 64 bits wide and runs across groups, so many mid-sized groups cannot slip past
    // the limit that one large group would hit.
    total_entries += entry_count;
    if (total_entries > kMaxSnapshotTimelineEntries)
      return std::unexpected(FormatError::invalid_length("timeline_entry_count"));
    // Taking the group's bytes first means the reserve below is backed by data really present.
    MORVEX_ASSIGN_OR_RETURN(ByteSpan raw, r.bytes(entry_count * entry_bytes));
    group.entries.reserve(entry_count);
    for (size_t at = 0; at < raw.size(); at += entry_bytes) {
      SnapshotTimelineEntry e;
      e.commit_version = core::CommitVersion(load_u64_le(raw.data() + at));
      e.timestamp = core::Timestamp(load_u64_le(raw.data() + at + 8));
      // V1 entries have no third field, so committed_at stays empty, just as it does for a stored
      // 0.
      if (entry_bytes == 24) {
        uint64_t committed_at = load_u64_le(raw.data() + at + 16);
        if (committed_at != 0) e.committed_at = core::Timestamp(committed_at);
      }
      group.entries.push_back(e);
    }
    MORVEX_TRY(validate_group_versions(group.entries));
    groups.push_back(std::move(group));
  }
  if (!r.at_end()) return std::unexpected(FormatError::invalid_length("timeline_section_trailing_bytes"));
  return groups;
}

}  // namespace morvex::storage::format::snapshot_timeline
