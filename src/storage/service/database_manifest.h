// The database manifest `manifest/current`: which database a directory holds,
// its codec, the active WAL segment, the latest checkpoint snapshot and the
// commit through which data is flushed. It is where recovery starts, so it is
// only ever replaced whole, and every image is decoded again before it is
// published.
//
// Byte grammar (little-endian; n = codec id length):
//   0      4  magic "MVXM"
//   4      4  version u32 = 1
//   8     16  database_id (raw)
//   24     4  n, 1..256
//   28     n  codec_id (UTF-8, no 0x00)
//   28+n   8  active_wal_segment (nonzero)
//   36+n   8  snapshot_watermark (0 = absent)
//   44+n   8  snapshot_id (0 = absent)
//   52+n   8  flushed_through_commit_id (0 = absent)
//   60+n   4  CRC-32 of bytes [0, 60+n)
// The object is exactly 64+n bytes (65 to 320).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "storage/backend/backend_handle.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/object.h"
#include "storage/service/manifest_service_error.h"

namespace morvex::storage::service {

inline constexpr std::string_view kDatabaseManifestFormat = "database_manifest";
inline constexpr size_t kDatabaseManifestFixedBytes = 64;

using DatabaseId = std::array<uint8_t, 16>;

// Plain value. snapshot_watermark and snapshot_id form the snapshot recovery
// pair: both present or both absent, and never 0 when present.
struct DatabaseManifest {
  DatabaseId database_id{};
  std::string codec_id;
  uint64_t active_wal_segment = 1;
  std::optional<uint64_t> snapshot_watermark;
  std::optional<uint64_t> snapshot_id;
  std::optional<uint64_t> flushed_through_commit_id;

  bool operator==(const DatabaseManifest&) const = default;
};

std::string debug_string(const DatabaseManifest& manifest);

// The writer's rules (codec id, nonzero active segment, the recovery pair),
// checked before anything is encoded.
Result<void, format::FormatError> validate_database_manifest(const DatabaseManifest& manifest);

// The image of a manifest that passed validate_database_manifest.
Result<format::Bytes, format::FormatError> encode_database_manifest(const DatabaseManifest& manifest);

// The reader; `name` appears only in the error (Decode, role Database).
Result<DatabaseManifest, ManifestServiceError> decode_database_manifest(const ObjectName& name,
                                                                        format::ByteSpan bytes);

// Validates, encodes, decodes the image again and publishes it (create-only
// or replace), then checks the reported outcome.
Result<ManifestWrite<DatabaseManifest>, ManifestServiceError> publish_database_manifest(
    const backend::BackendHandle& backend, const ObjectName& name, const DatabaseManifest& manifest,
    bool create_only);

}  // namespace morvex::storage::service
