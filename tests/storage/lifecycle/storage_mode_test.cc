/*
 * Checks the display name and the backend request text of four storage modes, row by row.
 */
#include "storage/lifecycle/storage_mode.h"

#include <gtest/gtest.h>

namespace morvex::storage::lifecycle {
namespace {

TEST(StorageModeTest, NamesAndRequests) {
  struct Case {
    StorageMode mode;
    const char* display;
    const char* request;
  } cases[] = {
      {StorageMode::Cache, "cache", "Cache"},
      {StorageMode::DurableLocalStandard, "durable-local-standard", "DurableLocal(Standard)"},
      {StorageMode::DurableLocalAlways, "durable-local-always", "DurableLocal(Always)"},
      {StorageMode::ObjectDurableCandidate, "object-durable-candidate", "ObjectDurableCandidate"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.mode), c.display);
    EXPECT_EQ(backend::debug_string(storage_mode_request(c.mode)), c.request);
  }
  // Pins the numeric value of the enumerator, so inserting or reordering modes ahead of it makes
  // this fail even when the names still match.
  EXPECT_EQ(static_cast<int>(StorageMode::ObjectDurableCandidate), 3);
}

}  // namespace
}  // namespace morvex::storage::lifecycle
