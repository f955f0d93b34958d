#include "core/json/record_registry.h"

#include <vector>

namespace morvex::core::json {

namespace {

// Built on first use, so registrations from static initializers of any
// translation unit find it ready.
std::vector<DescribedRecordEntry>& entries() {
  static std::vector<DescribedRecordEntry> list;
  return list;
}

}  // namespace

bool register_record(DescribedRecordEntry entry) {
  entries().push_back(entry);
  return true;
}

std::span<const DescribedRecordEntry> registered_records() { return entries(); }

std::string round_trip_left_out() {
  return "this build leaves the record round trips out (MORVEX_CXX_TESTS is not all)";
}

}  // namespace morvex::core::json
