// The pending releases manifest: table objects that a deleted or cleared
// branch no longer references, kept until retention and quarantine
// maintenance takes them over; each entry is its branch's release plan again
// after recovery.
//
//   0   4  magic "MVPR"
//   4   4  version u32 = 1
//   8  16  owner_id (opaque)
//   24  8  sequence u64 (>= 1)
//   32  4  entry count u32 (<= 4096)
//   36  .. entries, strictly ascending by branch_id bytes, each:
//          16 branch_id | u32 table count (<= 4096)
//          per table: u32 identity length (1..256) | identity bytes (UTF-8,
//          no '/' or 0x00), identities strictly ascending
//   L-4 4  CRC-32 of bytes [0, L-4)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"

namespace morvex::storage::format::pending_releases_manifest {

inline constexpr size_t kMaxPendingReleasesEntries = 4096;
inline constexpr size_t kMaxReleasedTables = 4096;
inline constexpr size_t kMaxReleasedTableIdentityBytes = 256;
inline constexpr size_t kPendingReleasesMinBytes = 40;

// Count, length, identity text and strictly ascending order of one branch's
// released table identities. An empty list is valid.
Result<void, FormatError> validate_released_tables(const std::vector<std::string>& released_tables);

// One branch's released tables. Immutable validated value.
class PendingReleasesEntry {
 public:
  static Result<PendingReleasesEntry, FormatError> create(core::BranchId branch_id,
                                                          std::vector<std::string> released_tables);

  const core::BranchId& branch_id() const { return branch_id_; }
  const std::vector<std::string>& released_tables() const { return released_tables_; }

  bool operator==(const PendingReleasesEntry&) const = default;

 private:
  PendingReleasesEntry(core::BranchId branch_id, std::vector<std::string> released_tables)
      : branch_id_(branch_id), released_tables_(std::move(released_tables)) {}

  core::BranchId branch_id_;
  std::vector<std::string> released_tables_;
};

// The whole manifest. Immutable validated value.
class PendingReleasesManifest {
 public:
  static Result<PendingReleasesManifest, FormatError> create(std::array<uint8_t, 16> owner_id, uint64_t sequence,
                                                             std::vector<PendingReleasesEntry> entries);

  const std::array<uint8_t, 16>& owner_id() const { return owner_id_; }
  uint64_t sequence() const { return sequence_; }
  const std::vector<PendingReleasesEntry>& entries() const { return entries_; }

  bool operator==(const PendingReleasesManifest&) const = default;

 private:
  PendingReleasesManifest(std::array<uint8_t, 16> owner_id, uint64_t sequence,
                          std::vector<PendingReleasesEntry> entries)
      : owner_id_(owner_id), sequence_(sequence), entries_(std::move(entries)) {}

  std::array<uint8_t, 16> owner_id_;
  uint64_t sequence_;
  std::vector<PendingReleasesEntry> entries_;
};

Result<Bytes, FormatError> encode_pending_releases_manifest(const PendingReleasesManifest& manifest);
Result<PendingReleasesManifest, FormatError> decode_pending_releases_manifest(ByteSpan bytes);

std::string debug_string(const PendingReleasesManifest& manifest);

}  // namespace morvex::storage::format::pending_releases_manifest
