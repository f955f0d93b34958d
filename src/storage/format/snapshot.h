// The snapshot container: one checkpoint's rows and commit timelines as typed
// sections under a header that names the snapshot, its codec and its database.
//
//   0   4  magic "SNAP"
//   4   4  version u32 = 1 (0 and 2 are pre-V1 layouts)
//   8   8  snapshot_id u64 (nonzero)
//   16  8  snapshot_watermark u64
//   24  8  created_at u64 (the checkpoint writer's value, carried unexamined)
//   32 16  database_id
//   48  1  codec id length n (1..255)
//   49 15  reserved, zero
//   64  n  codec_id (UTF-8, no 0x00)
//   64+n   sections back to back: u8 kind (nonzero) | u64 payload length | payload
//          (at most 4096 sections, payloads together at most 64 MiB)
//   L-4 4  CRC-32 of bytes [0, L-4)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/time.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format::snapshot {

inline constexpr size_t kSnapshotHeaderBytes = 64;
inline constexpr size_t kSnapshotMinBytes = 69;
inline constexpr size_t kMaxSnapshotCodecIdBytes = 255;
inline constexpr size_t kMaxSnapshotSections = 4096;
inline constexpr uint64_t kMaxSnapshotPayloadBytes = 64ull * 1024 * 1024;

inline constexpr uint8_t kSnapshotRowSectionKind = 1;
inline constexpr uint8_t kSnapshotTimelineV1SectionKind = 2;
inline constexpr uint8_t kSnapshotTimelineSectionKind = 3;

// One typed section. The container keeps kinds it does not know.
struct SnapshotSection {
  uint8_t kind = 0;
  Bytes payload;

  bool operator==(const SnapshotSection&) const = default;
};

// One snapshot object's content. Plain value; the codec checks it both ways.
struct SnapshotContainer {
  std::string codec_id;
  uint64_t snapshot_id = 0;
  uint64_t snapshot_watermark = 0;
  core::Timestamp created_at;
  std::array<uint8_t, 16> database_id{};
  std::vector<SnapshotSection> sections;

  bool operator==(const SnapshotContainer&) const = default;
};

// Length 0 or above 255 bytes: InvalidLength "codec_id"; a 0x00 byte:
// InvalidUtf8 "codec_id".
Result<void, FormatError> validate_codec_id(std::string_view codec_id);

Result<Bytes, FormatError> encode_snapshot_container(const SnapshotContainer& container);
Result<SnapshotContainer, FormatError> decode_snapshot_container(ByteSpan bytes);

std::string debug_string(const SnapshotContainer& container);

}  // namespace morvex::storage::format::snapshot
