/*
 * Counts reservations of table object names that builds still hold. Guards share one registry, add
 * to its per-name counts as they reserve, and give back their own reservations when destroyed, so
 * a name stays listed until its last holder lets go.
 */
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/object_names.h"

namespace morvex::storage::lifecycle {
namespace {

using morvex::testing::object_name;

TEST(InFlightTableOutputsTest, GuardsCountNamesAndReleaseOnlyTheirOwnReservations) {
  auto registry = std::make_shared<InFlightTableOutputs>();
  const ObjectName a = object_name("tables/b/l0000/a");
  const ObjectName z = object_name("tables/b/l0001/z");
  {
    InFlightOutputsGuard first(registry);
    // Reserving z before a tells the two listings apart: the registry's snapshot is sorted and
    // lists each name once, while the guard keeps reservation order.
    first.reserve(z);
    first.reserve(a);
    {
      InFlightOutputsGuard second(registry);
      second.reserve(a);
      EXPECT_EQ(registry->count(a), 2u);
      EXPECT_EQ(registry->snapshot(), (std::vector<ObjectName>{a, z}));
    }
    // The second build let go; the first still holds `a`.
    EXPECT_EQ(registry->count(a), 1u);
    EXPECT_EQ(first.reserved(), (std::vector<ObjectName>{z, a}));
  }
  EXPECT_TRUE(registry->empty());
  EXPECT_TRUE(registry->snapshot().empty());
  // Releasing what nobody holds changes nothing.
  registry->remove_one(a);
  EXPECT_EQ(registry->count(a), 0u);
}

TEST(InFlightTableOutputsTest, ConcurrentReservationsThroughOneGuardAreAllReleased) {
  auto registry = std::make_shared<InFlightTableOutputs>();
  auto guard = std::make_shared<InFlightOutputsGuard>(registry);
  {
    // Leaving this scope joins the threads, so the counts below see every reservation.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&guard, t] {
        // Each thread reserves 50 names four times: 4 * 200 = 800 reservations of 4 * 50 = 200
        // names. "t3-7" comes up at i = 7, 57, 107 and 157.
        for (int i = 0; i < 200; ++i)
          guard->reserve(object_name("tables/b/l0000/t" + std::to_string(t) + "-" + std::to_string(i % 50)));
      });
  }
  EXPECT_EQ(guard->reserved().size(), 800u);
  EXPECT_EQ(registry->snapshot().size(), 200u);
  EXPECT_EQ(registry->count(object_name("tables/b/l0000/t3-7")), 4u);
  guard.reset();
  EXPECT_TRUE(registry->empty());
}

}  // namespace
}  // namespace morvex::storage::lifecycle
