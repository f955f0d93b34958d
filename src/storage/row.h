// The logical shape of every row the storage engine holds: the storage space
// byte, the physical key a row lives under, a physical key at one version
// (internal key) and the versioned row itself. Their byte encodings live in
// format/key_codec.h and format/storage_row_codec.h; the encoded internal key
// is the sort order of the whole engine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/format/format_error.h"

namespace morvex::storage {

class PhysicalKey;

namespace format {
Result<PhysicalKey, FormatError> decode_physical_key(std::span<const uint8_t> bytes);
}  // namespace format

// One byte partitioning rows of one branch and space name by owner: 0x00 is
// invalid, 0x01..0x1F belong to the storage engine, 0x20..0xFF to the engine
// above storage. Any byte can be held; the key decoder refuses 0x00.
class StorageSpaceId {
 public:
  static constexpr uint8_t kInvalid = 0x00;
  static constexpr uint8_t kTimeline = 0x01;
  static constexpr uint8_t kFirstReserved = 0x01;
  static constexpr uint8_t kLastReserved = 0x1F;
  static constexpr uint8_t kFirstEngine = 0x20;

  constexpr StorageSpaceId() = default;
  constexpr explicit StorageSpaceId(uint8_t raw) : raw_(raw) {}
  static constexpr StorageSpaceId timeline() { return StorageSpaceId(kTimeline); }

  constexpr uint8_t get() const { return raw_; }
  constexpr bool is_valid() const { return raw_ != kInvalid; }
  constexpr bool is_storage_reserved() const { return raw_ >= kFirstReserved && raw_ <= kLastReserved; }
  constexpr auto operator<=>(const StorageSpaceId&) const = default;

 private:
  uint8_t raw_ = kInvalid;
};

std::string debug_string(StorageSpaceId id);  // "StorageSpaceId(n)", n decimal

// Space name text, shared static text for the well-known names and owned
// text otherwise, so the hot key decoder allocates nothing for common spaces.
// Every key and row carries a name, nearly always a static one, so a name is
// a view and a pointer: an owned name's characters sit in a block of their
// own that the view points into, which a move hands over without touching,
// and a static name owns nothing at all.
class SpaceName {
 public:
  static constexpr std::string_view kDefault = "default";
  static constexpr std::string_view kApi = "api";
  static constexpr std::string_view kTimeline = "timeline";

  // Static text: the caller guarantees the characters outlive every copy.
  static SpaceName from_static(std::string_view text) { return SpaceName(text, nullptr); }
  static SpaceName owned(std::string_view text);
  // The well-known names become static text; anything else is copied.
  static SpaceName intern(std::string_view text);

  // A copy of an owned name copies its characters; a move leaves the source
  // an empty name, as a moved-from string would be.
  SpaceName(const SpaceName& other);
  SpaceName(SpaceName&& other) noexcept : text_(other.text_), owned_(std::move(other.owned_)) {
    if (owned_ != nullptr) other.text_ = {};
  }
  SpaceName& operator=(const SpaceName& other) {
    if (this != &other) *this = SpaceName(other);
    return *this;
  }
  SpaceName& operator=(SpaceName&& other) noexcept {
    if (this != &other) {
      text_ = other.text_;
      owned_ = std::move(other.owned_);
      if (owned_ != nullptr) other.text_ = {};
    }
    return *this;
  }

  std::string_view view() const { return text_; }
  bool is_static() const { return owned_ == nullptr; }
  bool operator==(const SpaceName& other) const { return view() == other.view(); }

 private:
  SpaceName(std::string_view text, std::unique_ptr<char[]> owned) : text_(text), owned_(std::move(owned)) {}

  std::string_view text_;
  std::unique_ptr<char[]> owned_;  // null: static text
};

// The logical key of a row. Immutable once made; the space name is checked,
// the storage space and user key are accepted as given. The count of zero
// bytes in the user key (each escaped to two in every encoded key) is taken
// once, when the key is made: a committed row's key is sized by the commit
// checks, the budget, the memtable row and the log alike, and each would
// otherwise walk the user key again.
class PhysicalKey {
 public:
  // InvalidSpace "is empty" for an empty name, "contains NUL" for a 0x00 byte.
  static Result<PhysicalKey, format::FormatError> create(core::BranchId branch_id, SpaceName space,
                                                         StorageSpaceId storage_space,
                                                         std::vector<uint8_t> user_key);

  const core::BranchId& branch_id() const { return branch_id_; }
  std::string_view space() const { return space_.view(); }
  const SpaceName& space_name() const { return space_; }
  StorageSpaceId storage_space() const { return storage_space_; }
  const std::vector<uint8_t>& user_key() const { return user_key_; }
  // The zero bytes of the user key, as format::count_zero_bytes counts them.
  size_t user_key_zero_bytes() const { return user_key_zeros_ != kUncounted ? user_key_zeros_ : recount_zero_bytes(); }
  // Hands the user key over from a key that is about to be dropped, so an
  // answer built from it need not copy the bytes.
  std::vector<uint8_t> into_user_key() && { return std::move(user_key_); }

  bool operator==(const PhysicalKey&) const = default;

 private:
  // The decoder has counted the escapes it undid, so it hands the count in.
  friend Result<PhysicalKey, format::FormatError> format::decode_physical_key(std::span<const uint8_t> bytes);

  // A count at or above this is not kept but taken again when asked for.
  static constexpr uint32_t kUncounted = UINT32_MAX;
  size_t recount_zero_bytes() const;

  PhysicalKey(core::BranchId branch_id, SpaceName space, StorageSpaceId storage_space,
              std::vector<uint8_t> user_key, size_t zeros)
      : branch_id_(branch_id), space_(std::move(space)), storage_space_(storage_space),
        user_key_zeros_(zeros < kUncounted ? static_cast<uint32_t>(zeros) : kUncounted),
        user_key_(std::move(user_key)) {}

  core::BranchId branch_id_;
  SpaceName space_;
  StorageSpaceId storage_space_;
  // In the padding after the storage space byte: a key is no larger for it.
  uint32_t user_key_zeros_ = 0;
  std::vector<uint8_t> user_key_;
};

std::string debug_string(const PhysicalKey& key);

// A physical key at one commit version.
struct InternalKey {
  PhysicalKey physical_key;
  core::CommitVersion commit_version;
  bool operator==(const InternalKey&) const = default;
};

// One version of one key. A tombstone has an empty value and expiry 0: the
// decoder enforces it, producers must respect it (the encoder writes fields as
// they are). Plain value: copies copy every byte.
struct StorageRow {
  PhysicalKey physical_key;
  std::vector<uint8_t> value;
  core::CommitVersion commit_version;
  core::Timestamp timestamp;
  core::Timestamp expiry;  // 0: never expires
  bool is_tombstone = false;

  bool operator==(const StorageRow&) const = default;
};

std::string debug_string(const StorageRow& row);

// Stable sort into table order: by encoded internal key, rows with identical
// internal keys keeping their input order. Each key is encoded once.
void sort_rows_in_table_order(std::vector<StorageRow>& rows);

}  // namespace morvex::storage
