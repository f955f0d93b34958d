// The preheat progress steps on their own: which step sequences leave a pass
// wanted, held, resumable or ended, and what a finished chunk reports.
#include "storage/lifecycle/durable/cache_preheat_progress.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace morvex::storage::lifecycle::durable {
namespace {

// All cursors made here share a default branch id and the table "t", so two of them differ only in
// their block number.
DurableCachePreheatCursor cursor_at(uint64_t block) { return DurableCachePreheatCursor{core::BranchId(), "t", block}; }

// Each case replays its steps on a preheat object and then compares five observed values. The
// steps discard what begin_chunk and finish_chunk return; the next test checks those.
TEST(DurableCachePreheatSteps, SequencesLeaveTheExpectedState) {
  using Step = std::function<void(DurableCachePreheat&)>;
  const Step request = [](DurableCachePreheat& p) { p.request(); };
  const Step hold = [](DurableCachePreheat& p) { p.hold_back(); };
  const Step disable = [](DurableCachePreheat& p) { p.disable(); };
  const Step fail = [](DurableCachePreheat& p) { p.fail_chunk(); };
  const Step begin = [](DurableCachePreheat& p) { (void)p.begin_chunk(); };
  // A cursor without saturation keeps the pass wanted, so the next chunk can begin without another
  // request.
  const Step stopped = [](DurableCachePreheat& p) { (void)p.finish_chunk(5, cursor_at(2), false); };
  // Differs from the step above only in the saturation flag: the cursor is kept too, but the pass
  // is no longer wanted until a new request arrives.
  const Step saturated = [](DurableCachePreheat& p) { (void)p.finish_chunk(5, cursor_at(2), true); };
  // With no cursor there is nowhere to resume, which ends the pass.
  const Step complete = [](DurableCachePreheat& p) { (void)p.finish_chunk(5, std::nullopt, false); };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    // A pass can be wanted without being pending, when only a cursor is left to resume from. In
    // these cases active is true for a pass that is held, not for a chunk in flight.
    bool wanted, pending, active, has_cursor;
    // Each finished chunk adds 5, so a resumed pass reaches 5 + 5 = 10. Beginning without a cursor
    // restarts at 0, while a failed chunk or a disable leaves the 5 already counted.
    uint64_t bytes;
  };
  for (const Case& c : {
           Case{"idle", {}, false, false, false, false, 0},
           Case{"requested", {request}, true, true, false, false, 0},
           Case{"a chunk stopped inside the pass resumes", {request, begin, stopped}, true, false, false, true, 5},
           Case{"a saturated chunk holds the pass", {request, begin, saturated}, false, false, true, true, 5},
           Case{"a new request clears the hold", {request, begin, saturated, request}, true, true, false, true, 5},
           Case{"held back keeps the cursor", {request, begin, stopped, hold}, false, false, true, true, 5},
           Case{"a resumed chunk keeps counting",
                {request, begin, stopped, begin, complete},
                false,
                false,
                false,
                false,
                10},
           Case{"a new pass counts from zero",
                {request, begin, complete, request, begin},
                false,
                false,
                false,
                false,
                0},
           Case{"a failed chunk ends the pass", {request, begin, stopped, begin, fail}, false, false, false, false, 5},
           Case{"disabled forgets everything",
                {request, begin, saturated, request, disable},
                false,
                false,
                false,
                false,
                5},
       }) {
    DurableCachePreheat preheat;
    for (const Step& step : c.steps) step(preheat);
    EXPECT_EQ(preheat.wanted(), c.wanted) << c.name;
    EXPECT_EQ(preheat.pending(), c.pending) << c.name;
    EXPECT_EQ(preheat.active(), c.active) << c.name;
    EXPECT_EQ(preheat.cursor().has_value(), c.has_cursor) << c.name;
    EXPECT_EQ(preheat.bytes(), c.bytes) << c.name;
  }
}

TEST(DurableCachePreheatSteps, BeginHandsOverTheCursorAndFinishNamesTheStop) {
  DurableCachePreheat preheat;
  preheat.request();
  EXPECT_EQ(preheat.begin_chunk(), std::nullopt);
  EXPECT_EQ(preheat.finish_chunk(1, cursor_at(3), false), "cache preheat chunk complete, more pending");
  // Beginning moves the cursor out, so a chunk that then fails leaves no position to resume.
  EXPECT_EQ(preheat.begin_chunk(), cursor_at(3));
  EXPECT_FALSE(preheat.cursor().has_value());
  EXPECT_EQ(preheat.finish_chunk(1, cursor_at(4), true), "cache preheat stopped: shards saturated");
  // The saturated stop left the pass held; the request lifts that hold before the last chunk
  // begins.
  preheat.request();
  (void)preheat.begin_chunk();
  EXPECT_EQ(preheat.finish_chunk(1, std::nullopt, false), "cache preheat pass complete");
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
