// The quarantine inventory: one object per branch listing the table objects
// copied into the branch's quarantine family, so that nothing is deleted
// before a purge can prove it unreachable.
//
//   0   4  magic "MVQI"
//   4   4  version u32 = 1
//   8  16  database_id (verbatim)
//   24 16  branch_id (verbatim)
//   40  4  codec id length n (1..256)
//   44  n  codec_id (UTF-8, no 0x00)
//   44+n 4 entry count u32
//   48+n   entries in compare_entries order, each:
//          u32 a | object_id (a single object-name component)
//          u32 b | source_object (an object name)
//          u64 byte_count | u64 quarantine_timestamp
//   L-4 4  CRC-32 of bytes [0, L-4)
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/sha256.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/object.h"

namespace morvex::storage::format::quarantine {

inline constexpr size_t kQuarantineInventoryMinBytes = 52;
inline constexpr size_t kQuarantineEntryMinBytes = 26;

class QuarantineInventory;

// One quarantined object. Immutable validated value.
class QuarantineEntry {
 public:
  // An object_id holding '/' or not valid as an object name: InvalidValue "object_id".
  static Result<QuarantineEntry, FormatError> create(std::string object_id, ObjectName source_object,
                                                     uint64_t byte_count, uint64_t quarantine_timestamp);

  const std::string& object_id() const { return object_id_; }
  const ObjectName& source_object() const { return source_object_; }
  uint64_t byte_count() const { return byte_count_; }
  uint64_t quarantine_timestamp() const { return quarantine_timestamp_; }

  bool operator==(const QuarantineEntry&) const = default;

 private:
  // The decoder defers object_id checks to the whole-list validation.
  friend Result<QuarantineInventory, FormatError> decode_quarantine_inventory(ByteSpan bytes);
  QuarantineEntry(std::string object_id, ObjectName source_object, uint64_t byte_count,
                  uint64_t quarantine_timestamp)
      : object_id_(std::move(object_id)), source_object_(std::move(source_object)), byte_count_(byte_count),
        quarantine_timestamp_(quarantine_timestamp) {}

  std::string object_id_;
  ObjectName source_object_;
  uint64_t byte_count_;
  uint64_t quarantine_timestamp_;
};

// By object_id bytes, then by source_object bytes (a proper prefix first).
std::strong_ordering compare_entries(const QuarantineEntry& a, const QuarantineEntry& b);

// Per entry: object_id rules and uniqueness, source_object uniqueness; then
// every neighbouring pair in compare_entries order ("entry_order").
Result<void, FormatError> validate_entries(const std::vector<QuarantineEntry>& entries);

// The database manifest's codec-id rule: 1 to 256 bytes, no 0x00.
Result<void, FormatError> validate_codec_id(std::string_view codec_id);

// One branch's inventory. Immutable validated value.
class QuarantineInventory {
 public:
  // Sorts the entries by compare_entries (stable), then from_parts.
  static Result<QuarantineInventory, FormatError> create(std::array<uint8_t, 16> database_id,
                                                         core::BranchId branch_id, std::string_view codec_id,
                                                         std::vector<QuarantineEntry> entries);
  // Checks without sorting: the codec-id rule, then validate_entries.
  static Result<QuarantineInventory, FormatError> from_parts(std::array<uint8_t, 16> database_id,
                                                             core::BranchId branch_id, std::string codec_id,
                                                             std::vector<QuarantineEntry> entries);

  const std::array<uint8_t, 16>& database_id() const { return database_id_; }
  const core::BranchId& branch_id() const { return branch_id_; }
  const std::string& codec_id() const { return codec_id_; }
  const std::vector<QuarantineEntry>& entries() const { return entries_; }

  bool operator==(const QuarantineInventory&) const = default;

 private:
  QuarantineInventory(std::array<uint8_t, 16> database_id, core::BranchId branch_id, std::string codec_id,
                      std::vector<QuarantineEntry> entries)
      : database_id_(database_id), branch_id_(branch_id), codec_id_(std::move(codec_id)),
        entries_(std::move(entries)) {}

  std::array<uint8_t, 16> database_id_;
  core::BranchId branch_id_;
  std::string codec_id_;
  std::vector<QuarantineEntry> entries_;
};

Result<Bytes, FormatError> encode_quarantine_inventory(const QuarantineInventory& inventory);
Result<QuarantineInventory, FormatError> decode_quarantine_inventory(ByteSpan bytes);

// The inventory token: SHA-256 of the stored bytes, which tells a purge
// whether the inventory changed since its proof was made.
using QuarantineInventoryToken = std::array<uint8_t, 32>;
// OpenSSL fails only on its own resources, which says nothing of the bytes,
// so that failure comes back as the core error rather than as a FormatError.
Result<QuarantineInventoryToken, core::Sha256Error> quarantine_inventory_token(ByteSpan stored_bytes);

std::string debug_string(const QuarantineEntry& entry);
std::string debug_string(const QuarantineInventory& inventory);

}  // namespace morvex::storage::format::quarantine
