// Every described record registers itself the first time its reader is
// built into a program, so a test can round-trip all of them without a hand
// kept list that would fall behind as records are added, and the command
// reference can list every record's fields from the same entries.
//
// API:
//   DescribedRecordEntry{name, round_trip, fields}   round_trip(): empty, or why the record
//                                            did not read back equal; fields(): the
//                                            record's fields for the reference (field_docs.h)
//   register_record(entry)                   returns true (for a static initializer)
//   registered_records()                     in registration order
//   round_trip_left_out()                    the round trip of a build that leaves them out
//                                            (record_codec.h): says so, never empty
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::core::json {

// How a field stands in its record: it must be given, it may be left out
// (none), it keeps a default when left out, or its members are written into
// the parent's object.
enum class FieldPresence : uint8_t { required, optional, defaulted, flattened };

struct FieldDoc {
  std::string name;
  std::string type;
  FieldPresence presence = FieldPresence::required;
  std::string default_text;  // the compact JSON of the default, for a defaulted field
};

struct DescribedRecordEntry {
  std::string_view name;
  std::string (*round_trip)();
  std::vector<FieldDoc> (*fields)();
};

bool register_record(DescribedRecordEntry entry);
std::span<const DescribedRecordEntry> registered_records();
std::string round_trip_left_out();

}  // namespace morvex::core::json
