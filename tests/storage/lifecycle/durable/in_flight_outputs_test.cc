// The in-flight registry: counts shared by guards, names released only when
// the last guard holding them ends, and concurrent reservations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "storage/lifecycle/durable/in_flight_outputs.h"

namespace morvex::storage::lifecycle::durable {
namespace {

ObjectName obj(const std::string& text) { return ObjectName::create(text).value(); }

std::vector<std::string> texts(const std::vector<ObjectName>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(n.text());
  return out;
}

TEST(InFlightOutputsTest, NamesStayUntilEveryGuardHoldingThemEnds) {
  InFlightTableOutputs registry;
  EXPECT_TRUE(registry.snapshot().empty());
  // Held by shared_ptr so that the guard can gain a second owner further down and be ended at a
  // chosen point with reset().
  auto first = std::make_shared<InFlightOutputsGuard>(registry);
  {
    InFlightOutputsGuard second(registry);
    first->reserve(obj("tables/b/l0000/z"));
    first->reserve(obj("tables/b/l0000/a"));
    // A repeat by the same guard counts again: two from this guard and one from the second make
    // the 3 checked below.
    first->reserve(obj("tables/b/l0000/a"));
    second.reserve(obj("tables/b/l0000/a"));
    second.reserve(obj("tables/b/l0000/m"));
    // The snapshot gives a name once, in sorted order, while reserved() keeps call order and
    // repeats.
    EXPECT_EQ(texts(registry.snapshot()),
              (std::vector<std::string>{"tables/b/l0000/a", "tables/b/l0000/m", "tables/b/l0000/z"}));
    EXPECT_EQ(registry.count(obj("tables/b/l0000/a")), 3u);
    EXPECT_EQ(texts(first->reserved()),
              (std::vector<std::string>{"tables/b/l0000/z", "tables/b/l0000/a", "tables/b/l0000/a"}));
  }
  // The second guard's names are gone unless the first still holds them.
  EXPECT_EQ(texts(registry.snapshot()), (std::vector<std::string>{"tables/b/l0000/a", "tables/b/l0000/z"}));
  // The second guard gave back its single reservation, 3 - 1 = 2; "m" had no other holder and is
  // gone.
  EXPECT_EQ(registry.count(obj("tables/b/l0000/a")), 2u);
  // A copy of the shared guard keeps the reservation alive.
  auto held_by_publish_step = first;
  // Drops one of two owners, so the guard's destructor has not run yet.
  first.reset();
  EXPECT_EQ(registry.snapshot().size(), 2u);
  held_by_publish_step.reset();
  EXPECT_TRUE(registry.snapshot().empty());
  EXPECT_EQ(registry.count(obj("tables/b/l0000/a")), 0u);
}

TEST(InFlightOutputsTest, ConcurrentGuardsBalanceOut) {
  InFlightTableOutputs registry;
  InFlightOutputsGuard outer(registry);
  outer.reserve(obj("tables/b/l0000/shared"));
  {
    // The jthreads join when this vector goes out of scope, so the checks after the block see
    // finished threads.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      // The closure holds a copy of the registry, so the threads contend with the outer guard only
      // if copies share their counts.
      threads.emplace_back([registry, t] {
        for (int i = 0; i < 200; ++i) {
          InFlightOutputsGuard guard(registry);
          guard.reserve(obj("tables/b/l0000/shared"));
          // Seven names per thread, such as t2-0 to t2-6, are each taken and released 28 or 29
          // times.
          guard.reserve(obj("tables/b/l0000/t" + std::to_string(t) + "-" + std::to_string(i % 7)));
        }
      });
    }
  }
  EXPECT_EQ(texts(registry.snapshot()), (std::vector<std::string>{"tables/b/l0000/shared"}));
  // Only the outer reservation is left after 800 paired ones; a lost release would leave the count
  // higher.
  EXPECT_EQ(registry.count(obj("tables/b/l0000/shared")), 1u);
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
