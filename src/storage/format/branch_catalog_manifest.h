// The branch catalog manifest: which branches of a durable database exist or
// were deleted, with generations and fork origins; rebuilt and republished
// after every branch operation and replayed into the branch catalog at recovery.
//
//   0   4  magic "MVBC"
//   4   4  version u32 = 1
//   8  16  owner_id (opaque)
//   24  8  sequence u64 (>= 1)
//   32  4  entry count u32 (<= 4096)
//   36  .. entries, strictly ascending by branch_id bytes, each:
//          16 branch_id | u64 generation (>= 1) | u8 status (0 active, 1 deleted)
//          u8 flags (bit0 fork_origin, bit1 created_at, bit2 deleted_at; bits 3-7 zero)
//          u64 content_epoch
//          [bit0] 16 source_branch_id + u64 fork_version
//          [bit1] u64 created_at (>= 1)
//          [bit2] u64 deleted_at (>= 1, deleted entries only)
//   L-4 4  CRC-32 of bytes [0, L-4)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format::branch_catalog_manifest {

inline constexpr size_t kMaxBranchCatalogEntries = 4096;
inline constexpr size_t kBranchCatalogHeaderBytes = 36;
inline constexpr size_t kBranchCatalogMinBytes = 40;

enum class BranchCatalogEntryStatus : uint8_t { Active = 0, Deleted = 1 };
std::string_view name(BranchCatalogEntryStatus status);

struct BranchCatalogForkOrigin {
  core::BranchId source_branch_id;
  uint64_t fork_version = 0;

  bool operator==(const BranchCatalogForkOrigin&) const = default;
};

// One branch as the catalog records it. Plain value.
struct BranchCatalogEntry {
  core::BranchId branch_id;
  uint64_t generation = 1;
  BranchCatalogEntryStatus status = BranchCatalogEntryStatus::Active;
  uint64_t content_epoch = 0;
  std::optional<BranchCatalogForkOrigin> fork_origin;
  std::optional<uint64_t> created_at;
  std::optional<uint64_t> deleted_at;

  bool operator==(const BranchCatalogEntry&) const = default;
};

// The whole catalog. Plain value; its rules are checked by the codec both ways.
struct BranchCatalogManifest {
  std::array<uint8_t, 16> owner_id{};
  uint64_t sequence = 1;
  std::vector<BranchCatalogEntry> entries;

  bool operator==(const BranchCatalogManifest&) const = default;
};

Result<Bytes, FormatError> encode_branch_catalog_manifest(const BranchCatalogManifest& manifest);
Result<BranchCatalogManifest, FormatError> decode_branch_catalog_manifest(ByteSpan bytes);

std::string debug_string(const BranchCatalogEntry& entry);
std::string debug_string(const BranchCatalogManifest& manifest);

}  // namespace morvex::storage::format::branch_catalog_manifest
