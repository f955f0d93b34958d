/*
 * Commits through a data view with and without a `RegisteredSpaceMemo` and checks that both answer
 * alike, then checks the memo's own bookkeeping. The memo records which spaces are known to be
 * registered at one head version of a branch generation. `put` is the path for data: it builds a
 * service over a `World`, commits, and reads the catalog back from the store. Each test opens its
 * own `World`, and within one the order of commits matters because each one moves the branch head.
 */
#include "engine/control/registered_space_memo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/api/space_service.h"
#include "engine/control/control_fixture.h"
#include "engine/control/control_records.h"
#include "engine/control/space_catalog.h"
#include "engine/data/kv/kv_service.h"
#include "fixtures/engine_values.h"

namespace morvex::engine::control {
namespace {

using namespace testing;

// Data commits through a view that keeps the memo, against the same steps
// through a view without one: whatever happens to the space catalog between
// two commits, both must answer alike.
class RegisteredSpaceMemoTest : public ::testing::Test {
 protected:
  // The memo belongs to the world and not to a service, so what one `put` learns is still there
  // for the next.
  struct World {
    std::unique_ptr<StoragePersistence> store;
    std::unique_ptr<ControlPlane> plane;
    RegisteredSpaceMemo memo;
    core::BranchId branch;

    RowAddress space_row(std::vector<uint8_t> key) const {
      return RowAddress{std::move(key), branch, RowClass::SpaceControl};
    }
  };

  // The world lives on the heap, so the pointer to `memo` that views receive stays valid when the
  // owning pointer is moved.
  static std::unique_ptr<World> open_world() {
    auto world = std::make_unique<World>();
    world->store = open_store(PersistenceTarget::cache());
    auto plane = bootstrap_or_load(*world->store, true, std::nullopt);
    EXPECT_TRUE(plane.has_value());
    world->plane = std::make_unique<ControlPlane>(std::move(plane).value());
    world->branch = world->plane->active_record(branch_name("default")).value().storage_branch_id;
    return world;
  }

  // "ok <spaces>" or "<code>: <message>" for one put into `space_name`.
  static std::string put(World& world, bool with_memo, const std::string& space_name) {
    data::kv::KvService kv(data::DataServiceView(*world.store, *world.plane, branch_name("default"),
                                                 test::space(space_name), with_memo ? &world.memo : nullptr));
    auto outcome = kv.put(test::key("k"), {1, 2, 3});
    if (!outcome) return std::string(outcome.error().code()) + ": " + std::string(outcome.error().message());
    // The record is fetched after the commit, so the listing uses the branch as the plane knows it
    // now.
    auto record = world.plane->active_record(branch_name("default")).value();
    auto spaces = registered_spaces(*world.store, record);
    if (!spaces) return "catalog unreadable: " + std::string(spaces.error().message());
    std::string text = "ok";
    for (const auto& space : *spaces) text += " " + space.as_str();
    return text;
  }
};

TEST_F(RegisteredSpaceMemoTest, ACommitOnAnUnchangedBranchIsKnownSound) {
  auto world = open_world();
  EXPECT_EQ(put(*world, true, "s"), "ok default s");
  auto head = world->store->branch_head_version(world->branch);
  ASSERT_TRUE(head.has_value() && head->has_value());
  const uint64_t generation = world->plane->active_record(branch_name("default")).value().generation;
  EXPECT_TRUE(world->memo.holds(world->branch, generation, **head, test::space("s")));
  EXPECT_FALSE(world->memo.holds(world->branch, generation, **head, test::space("t")));
  // Knowledge holds for one exact head version, so even the version just before it gets no answer.
  EXPECT_FALSE(world->memo.holds(world->branch, generation, **head - 1, test::space("s")));
  EXPECT_EQ(put(*world, true, "s"), "ok default s");
  // A commit in another space keeps what was known of the first one.
  EXPECT_EQ(put(*world, true, "t"), "ok default s t");
  // The commit into `t` moved the head, so it must be read again. Asking with the old version
  // would fail for both spaces.
  head = world->store->branch_head_version(world->branch);
  EXPECT_TRUE(world->memo.holds(world->branch, generation, **head, test::space("s")));
  EXPECT_TRUE(world->memo.holds(world->branch, generation, **head, test::space("t")));
}

// Moving on from the head a check was answered at keeps every space known
// there; moving on from any other head keeps none.
TEST_F(RegisteredSpaceMemoTest, AdvancingKeepsOnlyWhatTheHeadBeforeHeld) {
  auto world = open_world();
  RegisteredSpaceMemo& memo = world->memo;
  const core::BranchId& branch = world->branch;
  // With no earlier head given, the memo starts at version 10 knowing only `s`. The next call
  // names 10 as the head before, so `s` is carried to 11 and `t` joins it.
  memo.remember(branch, 1, std::nullopt, 10, test::space("s"));
  memo.remember(branch, 1, 10, 11, test::space("t"));
  memo.advance(branch, 1, 11, 12);
  EXPECT_TRUE(memo.holds(branch, 1, 12, test::space("s")));
  EXPECT_TRUE(memo.holds(branch, 1, 12, test::space("t")));
  // The memo has moved to 12 and no longer answers for 11.
  EXPECT_FALSE(memo.holds(branch, 1, 11, test::space("s")));
  // The memo stands at 12, so a step from 99 means commits it did not see. It drops `s` for the
  // new head 13 and for the old head 12 as well.
  memo.advance(branch, 1, 99, 13);  // not the head the memo holds
  EXPECT_FALSE(memo.holds(branch, 1, 13, test::space("s")));
  EXPECT_FALSE(memo.holds(branch, 1, 12, test::space("s")));
  memo.remember(branch, 1, 13, 14, test::space("s"));
  // The head 14 matches but the generation does not, and that alone loses `s` under both
  // generations.
  memo.advance(branch, 2, 14, 15);  // another generation of the branch
  EXPECT_FALSE(memo.holds(branch, 2, 15, test::space("s")));
  EXPECT_FALSE(memo.holds(branch, 1, 15, test::space("s")));
}

// Each change commits without telling the memo, so the head moves past the version it knows. The
// next commit must then check the catalog again, and `expected` is the answer both modes have to
// give.
TEST_F(RegisteredSpaceMemoTest, ChangesBetweenCommitsAnswerAsWithoutTheMemo) {
  struct Case {
    const char* name;
    std::function<void(World&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing", [](World&) {}, "ok default s"},
      {"catalog row deleted",
       [](World& w) { delete_row(*w.store, w.space_row(persistence::space_catalog_key("s"))); },
       "data_loss.engine.space_catalog: required branch-local space control row is missing"},
      {"catalog row names another space",
       [](World& w) {
         put_row(*w.store, w.space_row(persistence::space_catalog_key("s")), encode_space_record(test::space("t")));
       },
       "data_loss.engine.space_catalog: space catalog row name does not match its index entry"},
      {"index row deleted", [](World& w) { delete_row(*w.store, w.space_row(persistence::space_index_key())); },
       "data_loss.engine.space_catalog: required branch-local space control row is missing"},
      {"space deleted",
       [](World& w) {
         api::SpaceService spaces(*w.store, *w.plane, branch_name("default"));
         // The space is gone from the catalog, so the put that follows registers it again and the
         // answer is `ok default s`, as if nothing had happened. A stale memo would leave `s` out
         // of the list.
         ASSERT_TRUE(spaces.remove(test::space("s"), true).has_value());
       },
       "ok default s"},
      {"other space written", [](World& w) { put(w, false, "u"); }, "ok default s u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool with_memo : {false, true}) {
      SCOPED_TRACE(with_memo ? "with the memo" : "without the memo");
      // A fresh world for each mode keeps damage done in one run out of the next.
      auto world = open_world();
      ASSERT_EQ(put(*world, with_memo, "s"), "ok default s");
      // The second put runs at a head the memo already knows, so the shortcut is exercised before
      // the change is made.
      ASSERT_EQ(put(*world, with_memo, "s"), "ok default s");
      c.change(*world);
      EXPECT_EQ(put(*world, with_memo, "s"), c.expected);
    }
  }
}

}  // namespace
}  // namespace morvex::engine::control
