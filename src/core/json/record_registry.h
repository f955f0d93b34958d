// Every described record registers itself the first time its reader is
// built into a program, so a test can round-trip all of them without a hand
// kept list that would fall behind as records are added.
//
// API:
//   DescribedRecordEntry{name, round_trip}   round_trip(): empty, or why the record
//                                            did not read back equal
//   register_record(entry)                   returns true (for a static initializer)
//   registered_records()                     in registration order
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace morvex::core::json {

struct DescribedRecordEntry {
  std::string_view name;
  std::string (*round_trip)();
};

bool register_record(DescribedRecordEntry entry);
std::span<const DescribedRecordEntry> registered_records();

}  // namespace morvex::core::json
