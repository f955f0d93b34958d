// WAL segments: the objects "wal/<16 hex digits>" that hold the write-ahead
// log, each opened by the 36-byte segment header (format/wal_segment.h) and
// followed by frames (format/wal_frame.h). This file names, lists, checks,
// creates and opens segments; wal_segment_reader.h walks their records.
//
// Free functions over a backend; they keep no state and take no lock, so any
// thread may call them (the WAL service calls them under the runtime lock).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/backend/backend.h"
#include "storage/format/format_error.h"
#include "storage/format/wal_record.h"
#include "storage/format/wal_segment.h"
#include "storage/service/wal_error.h"

namespace morvex::storage::service {

using format::wal::DatabaseIdBytes;
using format::wal::WalRecord;
using format::Bytes;

inline constexpr uint64_t kWalSegmentHeaderBytes = format::wal::kSegmentHeaderBytes;
// The only codec a segment is written with: frames hold the records as they are.
inline constexpr std::string_view kWalIdentityCodec = "identity";

// One opened or created segment: its name, the bytes that belong to the log
// (header plus whole frames) and the ranges of the records it holds.
struct WalSegment {
  ObjectName object;
  uint64_t size_bytes = 0;
  uint64_t segment_id = 0;
  uint64_t min_commit_timestamp = std::numeric_limits<uint64_t>::max();
  uint64_t max_commit_timestamp = 0;
  uint64_t min_commit_version = std::numeric_limits<uint64_t>::max();
  uint64_t max_commit_version = 0;
  uint64_t record_count = 0;

  // A segment holding no record: empty ranges.
  static WalSegment empty(ObjectName object, uint64_t segment_id, uint64_t size_bytes);
  // Widens the ranges by one record and counts it.
  void fold(const WalRecord& record);
  // The same from a record's commit version and timestamp alone.
  void fold_facts(uint64_t version, uint64_t timestamp);

  bool operator==(const WalSegment&) const = default;
};

std::string debug_string(const WalSegment& segment);

// What a walk reports when the newest segment does not end in a whole frame:
// where the last whole frame ends, how large the object was and, when the
// bytes there are not a frame at all rather than an unfinished one, why.
struct WalTruncationFact {
  uint64_t segment_id = 0;
  uint64_t valid_end_offset = 0;
  uint64_t object_size = 0;
  std::optional<format::FormatError> damage;

  bool operator==(const WalTruncationFact&) const = default;
};

std::string debug_string(const WalTruncationFact& fact);

// A listed segment object and the id its name carries.
struct WalSegmentEntry {
  uint64_t segment_id = 0;
  ObjectName object;

  bool operator==(const WalSegmentEntry&) const = default;
};

// Every object under "wal/", ascending by id. A name that is not a segment
// name fails the listing (Backend, List, InvalidObjectName).
Result<std::vector<WalSegmentEntry>, WalServiceError> list_segments(const backend::Backend& backend);

// Classifies one listed name: "not a WAL object", "WAL segment object has
// invalid component", "WAL segment object id must be nonzero".
Result<WalSegmentEntry, WalServiceError> parse_segment_object(const ObjectName& name);

// The listed ids must form a gap-free run (any first id; empty passes).
Result<void, WalServiceError> verify_wal_segment_inventory(const backend::Backend& backend);

// The 36 header bytes of a new segment.
Bytes wal_segment_header_bytes(uint64_t segment_id, const DatabaseIdBytes& database_id);

// Publishes a new segment holding only its header (create-only, durable).
Result<WalSegment, WalServiceError> create_segment(const backend::Backend& backend,
                                                   const DatabaseIdBytes& database_id, uint64_t segment_id);

// The outcome of a durable WAL publish must name `name`, report `expected_size`
// bytes and be durable; the first mismatch is Backend(operation, name,
// MetadataMismatch "WAL publish returned invalid <field> metadata").
Result<void, WalServiceError> validate_wal_publish_outcome(WalOperation operation, const ObjectName& name,
                                                           uint64_t expected_size,
                                                           const backend::PublishOutcome& outcome);

// Opens an existing segment (walking it, a torn tail tolerated and left in
// place: size_bytes stops before it) or creates a missing one.
Result<WalSegment, WalServiceError> open_or_create_segment(const backend::Backend& backend,
                                                           const DatabaseIdBytes& database_id, uint64_t segment_id,
                                                           std::string_view codec_id);

}  // namespace morvex::storage::service
