#include <gtest/gtest.h>

#include "core/json/record_registry.h"

namespace morvex::hub::protocol {

// Every described hub record, filled from seeds, written as text and as a
// value tree, reads back equal.
TEST(HubRecordsRoundTripTest, EveryDescribedRecordReadsBackEqual) {
  size_t records = 0;
  for (const core::json::DescribedRecordEntry& entry : core::json::registered_records()) {
    ++records;
    EXPECT_EQ(entry.round_trip(), "") << entry.name;
  }
  EXPECT_GE(records, 30u);
}

}  // namespace morvex::hub::protocol
