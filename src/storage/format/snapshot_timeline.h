// The timeline section of a snapshot: each branch's retained commit timeline
// as the checkpoint saw it, so recovery can seed the timelines without
// scanning persisted timeline rows.
//
// Payload (`kSnapshotTimelineSectionKind`, and `kSnapshotTimelineV1SectionKind`
// for the older layout):
//   u32 group count
//   per group: 16 branch_id | u32 entry count | entries
//   entry (24 bytes): u64 commit_version | u64 timestamp | u64 committed_at (0 = none)
//   V1 entry (16 bytes): u64 commit_version | u64 timestamp (older layout, read only)
// Within a group commit versions are nonzero and strictly ascending. Nothing
// follows the last group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/format/snapshot.h"

namespace morvex::storage::format::snapshot_timeline {

// Across all groups of one section.
inline constexpr uint64_t kMaxSnapshotTimelineEntries = 268435456;

struct SnapshotTimelineEntry {
  std::optional<core::Timestamp> committed_at;
  core::CommitVersion commit_version;
  core::Timestamp timestamp;

  bool operator==(const SnapshotTimelineEntry&) const = default;
};

struct SnapshotTimelineBranchGroup {
  core::BranchId branch_id;
  std::vector<SnapshotTimelineEntry> entries;

  bool operator==(const SnapshotTimelineBranchGroup&) const = default;
};

// A kind-3 section holding the groups in the given order.
Result<snapshot::SnapshotSection, FormatError> encode_snapshot_timeline_section(
    const std::vector<SnapshotTimelineBranchGroup>& groups);

// The groups of a kind-2 or kind-3 payload.
Result<std::vector<SnapshotTimelineBranchGroup>, FormatError> decode_snapshot_timeline_payload(ByteSpan payload,
                                                                                                uint8_t kind);

}  // namespace morvex::storage::format::snapshot_timeline
