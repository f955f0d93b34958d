// Replaying one WAL record into a branch state: applied once, recognised when
// already installed, refused (changing nothing) when malformed, partly or
// differently installed, or blocked by another unresolved commit; recorded in
// the unresolved-durable gate when it is durable but cannot be applied or
// published.
#include "storage/commit/commit_replay.h"

#include <gtest/gtest.h>

#include "commit_test_util.h"
#include "storage/branch/branch_point_read.h"
#include "storage/commit/commit_timeline.h"

namespace morvex::storage::commit {
namespace commit_replay_test {
namespace {

using test::branch;
using test::bytes_of;
using K = CommitRuntimeError::Kind;
using V = core::CommitVersion;
using T = core::Timestamp;

// Its fill byte 0x11 is also the default of put(). The two must agree, or ordinary requests would
// be refused with a branch mismatch.
const core::BranchId kBranch = branch(0x11);

branch::BranchRuntimeConfig branch_config() { return {4, 4, 4, 1 << 20}; }

// Ties one timestamp to each version, such as 1007 for version 7. The helpers for user rows and
// requests share this mapping, because replay refuses a row whose timestamp differs from that of
// its record. The offset also keeps timestamps apart from the small versions used here, so mixing
// them up shows.
uint64_t ts(uint64_t v) { return 1000 + v; }

// With the defaults, the row fits request(v, ...). Passing another space or fill byte gives a row
// in a storage-owned space or in another branch, which the refusal cases rely on.
StorageRow put(std::string_view key, uint64_t v, std::string_view value = "v", uint8_t space = 0x20,
               uint8_t fill = 0x11) {
  return test::row(test::pkey(key, "api", space, fill), v, value, ts(v));
}
StorageRow del(std::string_view key, uint64_t v) { return test::tombstone(test::pkey(key, "api"), v, ts(v)); }

// Encodes with the highest byte first, so 0x0102 becomes six zero bytes, then 01 and 02. The loop
// index is signed because it has to go below zero to stop.
std::vector<uint8_t> be64(uint64_t x) {
  std::vector<uint8_t> out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(x >> (8 * i)));
  return out;
}
// Takes version and timestamp separately, without going through ts(), so that a test can build a
// timeline row that contradicts its record.
StorageRow timeline_row(std::vector<uint8_t> user_key, std::vector<uint8_t> value, uint64_t v, uint64_t t) {
  return StorageRow{test::pkey(std::move(user_key), "timeline", 0x01), std::move(value), V(v), T(t), T(0), false};
}
// One half of the timeline pair: the key is made from the version and the value holds the
// timestamp. timestamp_row() goes the other way, with both numbers in the key and the version as
// value. A payload must carry both rows or neither.
StorageRow version_row(uint64_t v, uint64_t t) { return timeline_row(version_timeline_key(V(v)), be64(t), v, t); }
StorageRow timestamp_row(uint64_t v, uint64_t t) {
  return timeline_row(timestamp_timeline_key(T(t), V(v)), be64(v), v, t);
}

// Derives the commit timestamp from the version, so the rows passed in should be built for the
// same version. The commit instant stays unset unless a test assigns it.
CommitReplayRequest request(uint64_t v, std::vector<StorageRow> rows, CommitDurability durability = CommitDurability::Standard) {
  CommitReplayRequest r;
  r.rows = std::move(rows);
  r.commit_version = V(v);
  r.branch_id = kBranch;
  r.commit_timestamp = T(ts(v));
  r.durability = durability;
  return r;
}

// A publisher that refuses every publication, with a fixed visible version.
class FailingPublisher final : public CommitVisiblePublisher {
 public:
  // The visible version decides whether the refusal matters. At 0 a replayed version still has to
  // be published and fails, while at 10 a replay of version 5 is already covered.
  explicit FailingPublisher(V visible = V(0)) : visible_(visible) {}
  CommitResult<VisiblePublication> publish_from_facts(const CommitVisibilityFacts&) override {
    return std::unexpected(CommitRuntimeError::invalid_visibility_facts("publisher is down"));
  }
  // Stays fixed whatever is replayed, because no publication succeeds here.
  core::CommitVersion current_visible() const override { return visible_; }

 private:
  V visible_;
};

// Everything a replay may change.
struct Observed {
  std::vector<StorageRow> rows;
  V last_allocated;
  std::optional<T> timestamp_floor;
  V visible;
  std::optional<CommitUnresolvedDurable> unresolved;
  // The defaulted comparison covers each member, so a single check shows that rows, allocator,
  // visible version and gate are all unchanged. A member added later is included without further
  // work.
  bool operator==(const Observed&) const = default;
};

// Owns the state that outlives a single replay. Each call to replay() builds a new runtime over
// the same allocator, branch, tracker and gate, so effects add up within one harness, and tests
// that need a clean start create another.
struct Harness {
  CommitRuntimeConfig config;
  CommitFactAllocator allocator{V(0), std::nullopt, commit::CommitTimestampSource(1)};
  // The branch has to be marked before any row goes in, and a member initializer has no room for a
  // second statement, hence the lambda that is called at once.
  branch::BranchLocalState state = [] {
    auto s = branch::BranchLocalState::create(kBranch, branch_config()).value();
    s.mark_complete_from_birth();  // so that commit instants can be read back
    return s;
  }();
  VisibleVersionTracker tracker;
  std::shared_ptr<CommitUnresolvedDurableGate> gate = CommitUnresolvedDurableGate::create();

  // Against `view`, or a view captured now.
  CommitResult<CommitReplayOutcome> replay(const CommitReplayRequest& r, CommitVisiblePublisher* publisher = nullptr,
                                           const branch::BranchReadView* view = nullptr) {
    // A publisher passed in takes the place of the tracker for this call, so the tracker keeps its
    // old visible version while publication fails elsewhere.
    CommitReplayRuntime rt{config, allocator, state, publisher ? *publisher : tracker, gate};
    if (view) return rt.replay_with_view(r, *view);
    // The view is taken anew for each call, which is how a repeated replay gets to see the rows of
    // the one before. It is a named local so that it lives until the replay returns.
    const branch::BranchReadView captured = state.capture_read_view().value();
    return rt.replay_with_view(r, captured);
  }

  Observed observe() const {
    Observed o;
    // Walks the active memtable alone. Rows moved out by a rotation would not be listed, so before
    // and after should be compared without rotating in between.
    for (const auto& row : state.active().iter()) o.rows.push_back(row->row());
    o.last_allocated = allocator.last_allocated();
    o.timestamp_floor = allocator.timestamp_floor();
    o.visible = tracker.visible();
    o.unresolved = gate->unresolved().value();
    return o;
  }

  // Returns the newest row for the key, tombstones included. A deleted key therefore gives a row
  // with is_tombstone set, and nullopt means that no row was found at all.
  std::optional<StorageRow> read(std::string_view key) const {
    const auto view = state.capture_read_view().value();
    auto found = branch::read_point_or_tombstone(view, test::pkey(key, "api"), branch::BranchReadBound::latest()).value();
    if (!found) return std::nullopt;
    return found->row;
  }
};

TEST(CommitReplayTest, ReplayAppliesOnceThenFindsTheRecordInstalled) {
  Harness h;
  // One put, one delete and a complete timeline pair, so each of the three mutation counts checked
  // below is nonzero.
  CommitReplayRequest r = request(7, {put("a", 7, "1"), del("b", 7), version_row(7, ts(7)), timestamp_row(7, ts(7))}, CommitDurability::Always);
  // Differs from the commit timestamp 1007, so the checks can tell which of the two values ended
  // up where.
  r.commit_instant = T(555);
  const CommitReplayRequest original = r;

  const auto first = h.replay(r);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(r, original);  // the request stays intact
  EXPECT_EQ(first->disposition, CommitReplayDisposition::Applied);
  EXPECT_EQ(first->payload_row_count, 4u);
  EXPECT_EQ(first->applied_row_count, 4u);
  EXPECT_FALSE(first->resolved_unresolved);
  const CommitOutcome& outcome = first->outcome;
  EXPECT_EQ(outcome.kind(), CommitOutcomeKind::Replay);
  EXPECT_EQ(outcome.phase(), CommitPhase::Replay);
  EXPECT_EQ(outcome.durability_claim(), CommitDurability::Always);
  EXPECT_EQ(outcome.facts(), (CommitFacts{T(555), kBranch, V(7), T(ts(7)), CommitTimestampOrigin::AsRequested}));
  // The counts are puts, deletes and timeline rows, in that order. They add up to the four payload
  // rows.
  EXPECT_EQ(outcome.mutation_counts(), (CommitMutationCounts{1, 1, 2}));
  EXPECT_EQ(outcome.visibility(), (CommitVisibilityFacts{V(7), V(7), V(7), V(7), V(7)}));
  EXPECT_EQ(outcome.read_snapshot(), std::nullopt);
  EXPECT_EQ(h.read("a")->value, bytes_of("1"));
  EXPECT_TRUE(h.read("b")->is_tombstone);
  EXPECT_EQ(h.state.active().len(), 4u);
  EXPECT_EQ(h.tracker.visible(), V(7));
  EXPECT_EQ(h.allocator.last_allocated(), V(7));
  EXPECT_EQ(h.allocator.timestamp_floor(), T(ts(7)));
  // Reads the instant back through the branch timeline: version 7 must be dated 555, the instant
  // of the record, and not 1007.
  const auto dated = h.state.timeline()->committed_at_for_versions(std::vector{V(7)}, std::nullopt);
  ASSERT_TRUE(dated.has_value());
  EXPECT_EQ((*dated)[0], T(555));

  // The same record again: nothing written, the version still published.
  const auto second = h.replay(r);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  EXPECT_EQ(second->disposition, CommitReplayDisposition::AlreadyInstalled);
  EXPECT_EQ(second->payload_row_count, 4u);
  EXPECT_EQ(second->applied_row_count, 0u);
  // The outcome describes the commit and not the work done, so it is equal even though the second
  // replay wrote no rows. Only disposition and applied_row_count tell the two apart.
  EXPECT_EQ(second->outcome, outcome);
  EXPECT_EQ(h.state.active().len(), 4u);
  EXPECT_EQ(h.tracker.visible(), V(7));
}

TEST(CommitReplayTest, AlreadyInstalledRowsAreFoundInFrozenMemtables) {
  Harness h;
  const auto r = request(3, {put("a", 3), put("b", 3)});
  ASSERT_TRUE(h.replay(r).has_value());
  // Moves the rows out of the active memtable, so the second replay has to find them in a frozen
  // one.
  ASSERT_TRUE(h.state.rotate_active().is_rotated());
  const auto again = h.replay(r);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(again->disposition, CommitReplayDisposition::AlreadyInstalled);
  // An empty active memtable shows that the rows were not written a second time.
  EXPECT_EQ(h.state.active().len(), 0u);
}

struct RefusalCase {
  std::string name;
  CommitReplayRequest request;
  K kind;
  std::string message;
};

// Every refusal before apply leaves branch, allocator, visible version and gate as they were.
TEST(CommitReplayTest, MalformedRecordsAreRefusedAndChangeNothing) {
  const std::string other = core::to_string(branch(0x22));
  const std::string mine = core::to_string(kBranch);
  // Changes the branch of the request alone. The rows keep the branch they were built with, so the
  // caller has to pass rows that already belong to the new one.
  auto with_branch = [](CommitReplayRequest r, core::BranchId b) {
    r.branch_id = b;
    return r;
  };
  // The rows stay at version 5 while the record says 0. Both are grounds for refusal, and the
  // expected message shows that the zero version is reported before the row mismatch.
  auto with_version = [](CommitReplayRequest r, uint64_t v) {
    r.commit_version = V(v);
    return r;
  };
  StorageRow late_instant = put("b", 5);
  // The request for version 5 carries timestamp 1005, so the row has the right version and differs
  // in its timestamp alone.
  late_instant.timestamp = T(1);
  StorageRow bad_prefix = version_row(5, ts(5));
  // Space and value still look like a timeline row, and just the key prefix is unknown, so the
  // refusal must come from decoding the key.
  bad_prefix.physical_key = test::pkey("zz-v1", "timeline", 0x01);
  // Each case breaks one rule, so its message can be tied to that rule. In a branch mismatch,
  // "expected" is the branch of the record: a foreign row is reported as expected 0x11, actual
  // 0x22, and a record meant for another branch state the other way round. The duplicates of "a"
  // carry different values, which shows that key and version decide and not the contents.
  const std::vector<RefusalCase> cases = {
      {"durability 0", request(5, {put("a", 5)}, CommitDurability::NotDurable), K::DurabilityUnavailable,
       "commit durability is unavailable: replay requires a durable WAL record"},
      {"durability 3", request(5, {put("a", 5)}, CommitDurability::Uncertain), K::DurabilityUnavailable,
       "commit durability is unavailable: replay requires a durable WAL record"},
      {"version 0", with_version(request(5, {put("a", 5)}), 0), K::InvalidCommitState,
       "commit state is invalid: commit version must be nonzero"},
      {"row of another branch", request(5, {put("a", 5), put("b", 5, "v", 0x20, 0x22)}), K::BranchMismatch,
       "commit branch mismatch: expected " + mine + ", actual " + other},
      {"storage-owned space", request(5, {put("a", 5), put("b", 5, "v", 0x05)}), K::StorageOwnedMutationSpace,
       "commit caller key targets storage-owned space 0x05"},
      {"storage-owned space 31", request(5, {put("a", 5, "v", 0x1F)}), K::StorageOwnedMutationSpace,
       "commit caller key targets storage-owned space 0x1f"},
      {"user row at another version", request(5, {put("a", 5), put("b", 4)}), K::InvalidCommitState,
       "commit state is invalid: replay row does not match WAL commit facts"},
      {"user row at another timestamp", request(5, {put("a", 5), late_instant}), K::InvalidCommitState,
       "commit state is invalid: replay row does not match WAL commit facts"},
      {"timeline rows only", request(5, {version_row(5, ts(5)), timestamp_row(5, ts(5))}), K::InvalidCommitState,
       "commit state is invalid: replay payload is missing user mutation rows"},
      {"duplicate internal rows", request(5, {put("a", 5, "1"), put("b", 5), put("a", 5, "2")}),
       K::InvalidCommitState, "commit state is invalid: replay payload contains duplicate internal rows"},
      {"version row without timestamp row", request(5, {put("a", 5), version_row(5, ts(5))}),
       K::InvalidTimelineFact, "commit timeline fact is invalid: replay payload has a partial commit timeline row pair"},
      {"timestamp row without version row", request(5, {timestamp_row(5, ts(5)), put("a", 5)}),
       K::InvalidTimelineFact, "commit timeline fact is invalid: replay payload has a partial commit timeline row pair"},
      {"timeline row at another timestamp",
       request(5, {put("a", 5), version_row(5, 77), timestamp_row(5, ts(5))}), K::TimelineConflict,
       "commit timeline facts conflict: replay timeline row does not match WAL commit facts"},
      {"unreadable timeline row", request(5, {put("a", 5), bad_prefix}), K::InvalidTimelineFact,
       "commit timeline fact is invalid: timeline row has unknown key prefix"},
      {"record of another branch than the state",
       with_branch(request(5, {put("a", 5, "v", 0x20, 0x22)}), branch(0x22)), K::BranchMismatch,
       "commit branch mismatch: expected " + other + ", actual " + mine},
  };
  for (const auto& c : cases) {
    Harness h;
    // Installing version 2 first gives the comparison something to lose: there is a row, and
    // allocator and visible version stand at 2 instead of their initial 0.
    ASSERT_TRUE(h.replay(request(2, {put("a", 2)})).has_value());
    const Observed before = h.observe();
    const auto refused = h.replay(c.request);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().kind(), c.kind) << c.name;
    EXPECT_EQ(refused.error().to_string(), c.message) << c.name;
    EXPECT_EQ(h.observe(), before) << c.name;
  }
}

TEST(CommitReplayTest, BadConfigurationIsRefusedFirst) {
  Harness h;
  h.config.max_mutations_per_batch = 0;
  // The request is not durable either, which alone would give DurabilityUnavailable. Getting
  // InvalidConfig instead proves that the configuration is checked first.
  const auto refused = h.replay(request(1, {put("a", 1)}, CommitDurability::NotDurable));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), K::InvalidConfig);
  EXPECT_EQ(refused.error().field(), "max_mutations_per_batch");
}

TEST(CommitReplayTest, SpaceZeroIsAUserRowAndNoTimelineRowIsAccepted) {
  Harness h;
  // The spaces 0x00 and 0xFF lie on both sides of the storage-owned ones used in the refusal
  // cases, and both count as user puts. The payload has no timeline rows, which is accepted,
  // whereas half a pair is not.
  const auto out = h.replay(request(1, {put("a", 1, "v", 0x00), put("b", 1, "v", 0xFF)}));
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  EXPECT_EQ(out->outcome.mutation_counts(), (CommitMutationCounts{2, 0, 0}));
}

TEST(CommitReplayTest, PartlyOrDifferentlyInstalledRecordsAreRefused) {
  struct Case {
    std::string name;
    std::vector<StorageRow> installed;
    std::string message;
  };
  // The request brings "a" and "b", both with value "v". With just "a" installed the record is
  // partial. With "b" installed as "other" it conflicts, even when "a" matches.
  const std::vector<Case> cases = {
      {"half installed", {put("a", 4)}, "commit state is invalid: replay rows are only partially installed"},
      {"a different value installed", {put("b", 4, "other")},
       "commit state is invalid: replay row conflicts with installed row facts"},
      // A conflict wins over the mix, wherever it sits.
      {"one identical, one different", {put("a", 4), put("b", 4, "other")},
       "commit state is invalid: replay row conflicts with installed row facts"},
  };
  for (const auto& c : cases) {
    Harness h;
    // Appends straight to the branch, past the replay, so allocator and visible version are still
    // 0 when the replay is refused and must remain so.
    ASSERT_TRUE(h.state.append_committed_rows_atomically(c.installed).has_value());
    const Observed before = h.observe();
    const auto refused = h.replay(request(4, {put("a", 4), put("b", 4)}));
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().kind(), K::InvalidCommitState) << c.name;
    EXPECT_EQ(refused.error().to_string(), c.message) << c.name;
    EXPECT_EQ(h.observe(), before) << c.name;
  }
}

// Builds the gate record of a commit, or of a group covering versions first to last, that is
// durable but whose rows never reached the branch. Allocated and durable are set to the last
// version and the remaining facts stay unset. The timestamp is that of the last version too.
CommitUnresolvedDurable durable_not_applied(uint64_t first, uint64_t last, CommitDurability durability = CommitDurability::Standard) {
  CommitUnresolvedDurable r;
  r.visibility.allocated = V(last);
  r.visibility.durable = V(last);
  r.reason = "durable commit publication failed";
  r.branch_id = kBranch;
  r.first_version = V(first);
  r.last_version = V(last);
  r.timestamp = T(ts(last));
  r.durability_claim = durability;
  return r;
}

TEST(CommitReplayTest, GateHoldingThisCommitIsClearedByTheReplay) {
  Harness h;
  // First and last version are both 6 and the durability is the same, so the record describes
  // exactly the commit replayed next.
  ASSERT_TRUE(h.gate->record_unresolved(durable_not_applied(6, 6)).has_value());
  const auto out = h.replay(request(6, {put("a", 6)}));
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  EXPECT_TRUE(out->resolved_unresolved);
  EXPECT_EQ(h.gate->unresolved().value(), std::nullopt);
  // With the record gone, the gate lets new commits through again.
  EXPECT_TRUE(h.gate->require_no_unresolved_fact().has_value());
}

TEST(CommitReplayTest, GateHoldingTheCoveringGroupStaysInPlace) {
  Harness h;
  const CommitUnresolvedDurable group = durable_not_applied(4, 8);
  ASSERT_TRUE(h.gate->record_unresolved(group).has_value());
  // Covers the first version, one inside and the last version of the group 4 to 8. A replay brings
  // back one version at a time, and 5 and 7 are still outstanding at the end, so the group must
  // not be cleared.
  for (uint64_t v : {4, 6, 8}) {
    // Version 8 matches the group's commit version but not its first: it is
    // this very record only when the durability agrees as well.
    const auto out = h.replay(request(v, {put("k" + std::to_string(v), v)}, v == 8 ? CommitDurability::Always : CommitDurability::Standard));
    ASSERT_TRUE(out.has_value()) << v << ": " << out.error().to_string();
    EXPECT_FALSE(out->resolved_unresolved);
    EXPECT_EQ(h.gate->unresolved().value(), group);
  }
}

TEST(CommitReplayTest, AnyOtherUnresolvedCommitBlocksReplay) {
  Harness h;
  ASSERT_TRUE(h.gate->record_unresolved(durable_not_applied(4, 8)).has_value());
  const Observed before = h.observe();
  // Version 9 is just past the group that ends at 8, so the replay does not belong to the
  // unresolved commit.
  const auto refused = h.replay(request(9, {put("a", 9)}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), K::UnresolvedDurableCommit);
  // The message names version 8, the last one of the blocking group, and not the version 9 that
  // was to be replayed.
  EXPECT_EQ(refused.error().to_string(), "commit version 8 for branch " + core::to_string(kBranch) +
                                             " is unresolved and blocks mutating commits: different unresolved "
                                             "durable commit blocks replay");
  EXPECT_EQ(h.observe(), before);
  // The gate is consulted before the rows: a conflicting row is not reached.
  ASSERT_TRUE(h.state.append_committed_rows_atomically(std::vector<StorageRow>{put("a", 3, "other")}).has_value());
  // Version 3 lies below the group. Its row has another value than the installed one, which would
  // be an InvalidCommitState if the rows were compared first.
  EXPECT_EQ(h.replay(request(3, {put("a", 3)})).error().kind(), K::UnresolvedDurableCommit);
}

// A view captured before the rows were appended classifies them absent; the
// append then refuses the duplicates and the commit is recorded as durable
// but not applied, unless the gate already tracks it.
TEST(CommitReplayTest, RefusedApplyIsRecordedAsDurableButNotApplied) {
  for (const bool tracked : {false, true}) {
    Harness h;
    // Must be captured before the append below. A later view would contain "b", and the replay
    // would be refused as partly installed without trying to apply anything.
    const branch::BranchReadView stale = h.state.capture_read_view().value();
    ASSERT_TRUE(h.state.append_committed_rows_atomically(std::vector<StorageRow>{put("b", 5)}).has_value());
    if (tracked) {
      ASSERT_TRUE(h.gate->record_unresolved(durable_not_applied(5, 5, CommitDurability::Always)).has_value());
    }
    const auto failed = h.replay(request(5, {put("a", 5), put("b", 5)}, CommitDurability::Always), nullptr, &stale);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), K::DurableButNotVisible);
    EXPECT_EQ(failed.error().to_string(), "commit version 5 for branch " + core::to_string(kBranch) +
                                              " is durable but not visible: branch state rejected replay rows");
    // The causes are nested: the durable-but-not-visible error wraps a LowerLayer error, which in
    // turn wraps the error of the branch itself. Callers can follow the chain down to the table
    // failure.
    const CommitRuntimeError* lower = failed.error().source_as<CommitRuntimeError>();
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower->kind(), K::LowerLayer);
    EXPECT_EQ(lower->reason(), "branch state rejected commit rows");
    ASSERT_NE(lower->source_as<branch::BranchRuntimeError>(), nullptr);
    EXPECT_EQ(lower->source_as<branch::BranchRuntimeError>()->kind(), branch::BranchRuntimeError::Kind::TableRuntime);
    // The one row is the "b" appended by the test. The "a" of the replay was not written, although
    // it did not clash with anything.
    EXPECT_EQ(h.state.active().len(), 1u);  // all or nothing
    EXPECT_EQ(h.tracker.visible(), V(0));
    // The allocator moves forward only after the rows are in, so a refused apply leaves it at 0.
    EXPECT_EQ(h.allocator.last_allocated(), V(0));
    const auto recorded = h.gate->unresolved().value();
    ASSERT_TRUE(recorded.has_value());
    if (tracked) {
      // The record put there beforehand survives with its own reason, since it already says that
      // the commit is durable and not applied.
      EXPECT_EQ(*recorded, durable_not_applied(5, 5, CommitDurability::Always));
    } else {
      EXPECT_EQ(recorded->reason, "branch state rejected replay rows");
      // Just the first two facts, allocated and durable, are set to 5, because nothing was applied
      // or published.
      EXPECT_EQ(recorded->visibility, (CommitVisibilityFacts{V(5), V(5), std::nullopt, std::nullopt, std::nullopt}));
      EXPECT_EQ(recorded->first_version, V(5));
      EXPECT_EQ(recorded->last_version, V(5));
      EXPECT_EQ(recorded->timestamp, T(ts(5)));
      EXPECT_FALSE(recorded->applied);
      EXPECT_EQ(recorded->durability_claim, CommitDurability::Always);
    }
  }
}

// Rows stay applied and the allocator advanced; the gate records the commit
// as applied but not visible (replacing a tracked record of it), and the
// next allocated version follows the replayed one.
TEST(CommitReplayTest, FailedPublicationLeavesRowsAppliedAndRecordsTheCommit) {
  for (const bool tracked : {false, true}) {
    Harness h;
    // Versions 1 to 3 go through the working tracker, which leaves the visible version at 3 and so
    // makes a stalled version 4 easy to spot.
    for (uint64_t v = 1; v <= 3; ++v) ASSERT_TRUE(h.replay(request(v, {put("k" + std::to_string(v), v)})).has_value());
    if (tracked) {
      ASSERT_TRUE(h.gate->record_unresolved(durable_not_applied(4, 4)).has_value());
    }
    // Its visible version is 0, below 4, so the replay has to attempt the publication and runs
    // into the failure.
    FailingPublisher down;
    const auto failed = h.replay(request(4, {put("k4", 4)}), &down);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), K::DurableButNotVisible);
    EXPECT_EQ(failed.error().to_string(), "commit version 4 for branch " + core::to_string(kBranch) +
                                              " is durable but not visible: visible publication failed after replay apply");
    ASSERT_NE(failed.error().source_as<CommitRuntimeError>(), nullptr);
    EXPECT_EQ(failed.error().source_as<CommitRuntimeError>()->reason(), "publisher is down");
    // The row can be read from the branch even though the visible version stays at 3, because a
    // failed publication does not undo the apply.
    EXPECT_EQ(h.read("k4")->commit_version, V(4));
    EXPECT_EQ(h.tracker.visible(), V(3));
    const auto recorded = h.gate->unresolved().value();
    ASSERT_TRUE(recorded.has_value());
    EXPECT_TRUE(recorded->applied);
    EXPECT_EQ(recorded->reason, "visible publication failed after replay apply");
    // Compared with a refused apply, the facts now reach further, and only the fourth one is unset
    // because publication is the step that failed.
    EXPECT_EQ(recorded->visibility, (CommitVisibilityFacts{V(4), V(4), V(4), std::nullopt, V(4)}));
    EXPECT_EQ(recorded->durability_claim, CommitDurability::Standard);

    // Replaying it again once publication works resolves the applied record.
    const auto retried = h.replay(request(4, {put("k4", 4)}));
    ASSERT_TRUE(retried.has_value()) << retried.error().to_string();
    // The rows were kept from the failed attempt, so the retry writes nothing, and what it still
    // has to do is publish version 4 and clear the gate.
    EXPECT_EQ(retried->disposition, CommitReplayDisposition::AlreadyInstalled);
    EXPECT_EQ(h.gate->unresolved().value(), std::nullopt);

    CommitBatch next = test::batch_of({test::put("x")});
    const auto allocation = h.allocator.allocate_for_batch(test::validated(std::move(next))).value();
    // The allocator moved to 4 although publication failed, so the next version is 4 + 1 = 5.
    // Handing out 4 again would give a new commit the version of rows that are already in the
    // branch.
    EXPECT_EQ(allocation.facts->commit_version, V(5)) << tracked;
    // Replay raises the timestamp floor as well, so a new commit cannot be stamped earlier than
    // 1004, the timestamp of the replayed one.
    EXPECT_GE(allocation.facts->timestamp, T(ts(4)));
  }
}

// A version the visible version already covers is already visible: replay
// succeeds without publishing, records nothing in the gate and keeps the
// visible version where it is.
TEST(CommitReplayTest, VersionCoveredByTheVisibleOneNeedsNoPublication) {
  Harness h;
  // Puts the visible version at 10 before anything is replayed, while the allocator still stands
  // at 0.
  h.tracker = VisibleVersionTracker(V(10));
  const auto out = h.replay(request(5, {put("a", 5)}));
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  EXPECT_EQ(out->disposition, CommitReplayDisposition::Applied);
  // The outcome reports the version of the record, 5, as visible, and the tracker itself must not
  // be pulled back from 10.
  EXPECT_EQ(out->outcome.visibility().visible, V(5));
  EXPECT_EQ(h.tracker.visible(), V(10));
  EXPECT_EQ(h.gate->unresolved().value(), std::nullopt);
  EXPECT_EQ(h.allocator.last_allocated(), V(5));
  // A covered version cannot fail to publish, even with the publisher down.
  FailingPublisher down(V(10));
  // This publisher refuses each call to publish_from_facts(), so success proves that its current
  // visible version 10 was enough and that no publication was attempted.
  EXPECT_TRUE(h.replay(request(5, {put("a", 5)}), &down).has_value());
}

TEST(CommitReplayTest, MutationCountsByRowKind) {
  const std::vector<StorageRow> rows{put("a", 1), del("b", 1), put("c", 1), version_row(1, ts(1)),
                                     timestamp_row(1, ts(1))};
  // "a" and "c" are puts, "b" is a delete and the timeline pair counts as two, giving 2, 1 and 2.
  EXPECT_EQ(replay_mutation_counts(rows).value(), (CommitMutationCounts{2, 1, 2}));
  // Counting accepts an empty list and gives zeros. Refusing a payload without user rows is left
  // to the replay itself.
  EXPECT_EQ(replay_mutation_counts({}).value(), CommitMutationCounts{});
}

TEST(CommitReplayTest, RequestFromAWalRecordCarriesItsFacts) {
  auto payload = format::wal::WalCommitPayload::create({put("a", 9), del("b", 9)}).value();
  auto record = format::wal::WalRecord::create(V(9), kBranch, T(ts(9)), payload).value();
  // 42 differs from the commit timestamp 1009, so swapping the two while converting would be
  // noticed.
  record.set_committed_at(T(42));
  // The durability comes from the caller and is not read from the record, while the other facts
  // are taken from it.
  const CommitReplayRequest r = CommitReplayRequest::from_wal_record(record, CommitDurability::Always);
  EXPECT_EQ(r.commit_instant, T(42));
  EXPECT_EQ(r.rows, payload.rows());
  EXPECT_EQ(r.commit_version, V(9));
  EXPECT_EQ(r.branch_id, kBranch);
  EXPECT_EQ(r.commit_timestamp, T(ts(9)));
  EXPECT_EQ(r.durability, CommitDurability::Always);
}

}  // namespace
}  // namespace commit_replay_test
}  // namespace morvex::storage::commit
