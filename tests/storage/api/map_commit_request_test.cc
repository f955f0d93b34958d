/*
 * Follows a write from the storage API to the commit runtime. CommitRequest::create judges the
 * batch by itself: it must hold a mutation, a ttl must not be zero and no key may repeat;
 * create_conditional adds expectations. map_commit_request then takes the request with a timestamp
 * policy and a durability, judges what was left open, such as space ids and the pinned generation,
 * and builds physical keys and absolute expiries. The last test runs a mapped batch through the
 * cache executor and reads the rows back. Most refusals are compared by their text, so a reworded
 * message has to be changed here too.
 */
#include "storage/api/map_commit_request.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "fixtures/rows.h"
#include "storage/api/commit_request.h"
#include "storage/commit/commit_timestamp_source.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_point_read.h"
#include "storage/commit/commit_cache_executor.h"
#include "storage/lifecycle/budget/budgeted_commit_branch.h"

namespace morvex::storage::api {
namespace map_commit_request_test {
namespace {

using commit::CommitDelete;
using commit::CommitExpectation;
using commit::CommitMutation;
using commit::CommitOptions;
using commit::CommitPut;
using commit::CommitRequest;
using commit::TtlDuration;
using test::branch;
using test::bytes_of;
using Policy = storage::commit::CommitTimestampPolicy;
// Timestamps are u64 microseconds, so the edge cases of the ttl test are built to land exactly on
// this value or one past it.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Builds the request-side put, which carries a bare space id and a relative ttl. The mapped
// storage::commit::CommitPut is another type, with a physical key and an absolute expiry. The
// default space 0x20 is the lowest id the mapping accepts, so a test names a space only when the
// space matters.
CommitMutation put(std::string_view key, uint8_t space = 0x20, std::optional<TtlDuration> ttl = std::nullopt,
                   std::string_view value = "v") {
  return CommitPut{StorageSpaceId(space), bytes_of(key), bytes_of(value), ttl};
}
CommitMutation del(std::string_view key, uint8_t space = 0x20) {
  return CommitDelete{StorageSpaceId(space), bytes_of(key)};
}
// The key a mapping is expected to build. The 0x11 is fixed, so these expectations hold only for
// requests made on branch(0x11), which is the branch used throughout this test.
PhysicalKey api_key(std::string_view key, uint8_t space = 0x20) { return test::pkey(key, "api", space, 0x11); }

TEST(CommitRequestTest, RequestCases) {
  // A duration is {seconds, nanoseconds}, so {0, 1} is one nanosecond. It is shorter than a
  // microsecond yet still not zero, and must be accepted.
  const TtlDuration zero{0, 0};
  const TtlDuration one_ns{0, 1};
  struct Case {
    const char* name;
    std::vector<CommitMutation> mutations;
    const char* field;   // nullptr: accepted
    // The whole to_string() text, with its prefix and field name, not the bare reason().
    const char* message;
  };
  // Mutations are judged one by one in batch order, and the ttl of a mutation before its key. In
  // "zero ttl before a repeat" (b, a, z with zero ttl, b) the third mutation is refused for its
  // ttl and the second b is not reached. In "repeat before a zero ttl" (b, a, b, z) the third is
  // refused as a repeat. In "zero ttl on the repeat" both faults sit on one mutation and the ttl
  // is reported.
  const std::vector<Case> cases = {
      {"empty", {}, "mutations",
       "invalid storage API argument mutations: commit batch must contain at least one mutation"},
      {"zero ttl then delete", {put("k", 0x20, zero), del("k")}, "ttl",
       "invalid storage API argument ttl: ttl duration must be greater than zero"},
      {"ttl judged before duplicate", {put("k"), put("k", 0x20, zero)}, "ttl",
       "invalid storage API argument ttl: ttl duration must be greater than zero"},
      {"put then delete", {put("k"), del("k")}, "mutations",
       "invalid storage API argument mutations: commit batch must not contain duplicate keys"},
      {"two puts", {put("a"), put("b"), put("a")}, "mutations",
       "invalid storage API argument mutations: commit batch must not contain duplicate keys"},
      {"same key two spaces", {put("k", 0x20), del("k", 0x21)}, nullptr, nullptr},
      // Only a batch out of key order is searched for a repeat; the first
      // refusal in batch order still decides.
      {"descending, no repeat", {put("c"), put("b", 0x21), put("a", 0x20)}, nullptr, nullptr},
      {"repeat after the order breaks", {put("b"), put("c"), put("a"), put("d"), put("c")}, "mutations",
       "invalid storage API argument mutations: commit batch must not contain duplicate keys"},
      {"repeat before a zero ttl", {put("b"), put("a"), put("b"), put("z", 0x20, zero)}, "mutations",
       "invalid storage API argument mutations: commit batch must not contain duplicate keys"},
      {"zero ttl before a repeat", {put("b"), put("a"), put("z", 0x20, zero), put("b")}, "ttl",
       "invalid storage API argument ttl: ttl duration must be greater than zero"},
      {"zero ttl on the repeat", {put("b"), put("a"), put("b", 0x20, zero)}, "ttl",
       "invalid storage API argument ttl: ttl duration must be greater than zero"},
      {"prefix keys differ", {put("k"), put("ka"), put("kk")}, nullptr, nullptr},
      {"one nanosecond ttl", {put("k", 0x20, one_ns)}, nullptr, nullptr},
      // Space ids are judged when mapped, not here.
      {"engine space accepted here", {put("k", 0x01)}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The case is const, so its mutation list is still whole afterwards and can be compared with
    // what the request holds.
    auto batch = CommitRequest::create(branch(0x11), c.mutations, CommitOptions{});
    if (c.field == nullptr) {
      ASSERT_TRUE(batch.has_value()) << c.name << ": " << batch.error().to_string();
      // The request must keep the mutations in the order given, even for "descending, no repeat",
      // where the search for repeats may have sorted the keys.
      EXPECT_EQ(batch->mutations(), c.mutations) << c.name;
      EXPECT_TRUE(batch->expectations().empty()) << c.name;
      continue;
    }
    // ASSERT leaves the test at once, so error() below is never read from an accepted batch. The
    // later cases are then not run.
    ASSERT_FALSE(batch.has_value()) << c.name;
    EXPECT_EQ(batch.error().kind(), StorageApiError::Kind::InvalidArgument) << c.name;
    EXPECT_EQ(batch.error().field(), c.field) << c.name;
    EXPECT_EQ(batch.error().to_string(), c.message) << c.name;
    // The code is the same for a bad ttl and a bad batch; a caller tells them apart by the field.
    EXPECT_EQ(batch.error().code(), "invalid_argument.storage_api.argument");
  }
}

// Out-of-order batches are searched for a repeat pair by pair up to 16
// mutations and by sorting their keys past that; both must give the verdict
// of a plain set over (space, key), whatever the size, with keys that share
// prefixes, that differ only in their space, and repeats at either end.
TEST(CommitRequestTest, RepeatSearchAgreesWithASetAcrossBatchSizes) {
  // The seed is fixed, so a build draws the same batches on every run and the round number in a
  // failure message is enough to find the batch again.
  std::mt19937_64 rng(20261220);
  const char* keys[] = {"", "a", "ab", "abc", "b", "ba", "k", "kk", "z"};
  for (int round = 0; round < 3000; ++round) {
    // Sizes run from 2 to 31, so batches fall on both sides of the limit of 16 where the search
    // changes its method.
    const size_t size = 2 + rng() % 30;
    std::vector<CommitMutation> mutations;
    std::set<std::pair<uint8_t, std::string>> seen;
    bool repeats = false;
    for (size_t i = 0; i < size; ++i) {
      // The prefixes hold no digits, so two draws give the same key only if both prefix and number
      // agree. A batch of 31 draws from 9 prefixes, 35 numbers and 2 spaces, 630 pairs in all,
      // which leaves both verdicts common among large batches.
      std::string key = std::string(keys[rng() % std::size(keys)]) + std::to_string(rng() % (size + 4));
      const uint8_t space = static_cast<uint8_t>(0x20 + rng() % 2);
      // emplace reports false when the pair is already in the set. Once a repeat is found the flag
      // stays true for the rest of the batch.
      repeats = !seen.emplace(space, key).second || repeats;
      // Puts and deletes are mixed because a put and a delete of one key count as a repeat, just
      // as two puts do.
      mutations.push_back(rng() % 2 == 0 ? put(key, space) : del(key, space));
    }
    auto batch = CommitRequest::create(branch(0x11), mutations, CommitOptions{});
    // No mutation here has a ttl and no batch is empty, so a repeat is the one reason left for a
    // refusal.
    ASSERT_EQ(batch.has_value(), !repeats) << "round " << round << ", " << size << " mutations";
    if (repeats) {
      EXPECT_EQ(batch.error().to_string(),
                "invalid storage API argument mutations: commit batch must not contain duplicate keys");
    }
  }
}

TEST(CommitRequestTest, OptionsAreNotExaminedUntilMapped) {
  CommitOptions options;
  // Generation 0 is never valid as a pinned generation. create lets it through and
  // map_commit_request refuses it, so a request that exists may still fail to map.
  options.expected_generation = 0;
  options.durability = commit::CommitDurabilityRequest::Always;
  auto batch = CommitRequest::create(branch(0x11), {put("k")}, options);
  ASSERT_TRUE(batch.has_value());
  auto mapped = map_commit_request(*batch, Policy::at_least(core::Timestamp(5)), storage::commit::CommitDurability::NotDurable);
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(mapped.error().to_string(),
            "invalid storage API argument branch_generation: expected branch generation must be nonzero");
}

// The expiry is the source value plus the duration in whole microseconds, with the rest of the
// nanoseconds dropped. Two refusals are kept apart: a duration that does not fit in u64
// microseconds by itself, and one that fits but overflows once the source is added.
TEST(MapCommitRequestTest, TtlBecomesAbsoluteExpiryFromTheSourceValue) {
  struct Case {
    uint64_t source;
    TtlDuration ttl;
    std::optional<uint64_t> expiry;  // none: refused with `message`
    const char* message;
  };
  // For {2, 500'000} from source 100: 2 seconds give 2'000'000, 500'000 ns give 500, and the sum
  // with 100 is 2'000'600. At the top, kMax / 1'000'000 seconds leave 551'615 microseconds. So
  // 551'615'999 ns still round down to kMax, and one nanosecond more makes 551'616 and does not
  // fit.
  const std::vector<Case> cases = {
      {100, {0, 1}, 100, nullptr},  // below a microsecond still counts, adds nothing
      {100, {0, 1999}, 101, nullptr},
      {100, {2, 500'000}, 2'000'600, nullptr},
      // The largest duration: exactly the u64 maximum of microseconds.
      {0, {kMax / 1'000'000, 551'615'999}, kMax, nullptr},
      {0, {kMax / 1'000'000, 551'616'000}, std::nullopt, "ttl duration is too large"},
      {0, {kMax / 1'000'000 + 1, 0}, std::nullopt, "ttl duration is too large"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto expiry = ttl_expiry(core::Timestamp(c.source), c.ttl);
    if (c.expiry) {
      ASSERT_TRUE(expiry.has_value()) << i;
      EXPECT_EQ(expiry->get(), *c.expiry) << i;
    } else {
      ASSERT_FALSE(expiry.has_value()) << i;
      // reason() is the bare message. to_string() puts the "invalid storage API argument ttl:"
      // prefix before it, as the overflow check below shows.
      EXPECT_EQ(expiry.error().reason(), c.message) << i;
      EXPECT_EQ(expiry.error().field(), "ttl");
    }
  }
  // A fine duration that does not fit after the source value.
  auto late = ttl_expiry(core::Timestamp(kMax - 5), TtlDuration{0, 6'000});
  // 6'000 ns are 6 microseconds, and kMax - 5 + 6 is one past the maximum.
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().to_string(), "invalid storage API argument ttl: ttl expiration overflows timestamp");
  // 5'999 ns round down to 5 microseconds, which lands exactly on kMax and is accepted.
  auto edge = ttl_expiry(core::Timestamp(kMax - 5), TtlDuration{0, 5'999});
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->get(), kMax);
  // The mapping counts from the policy's source value and refuses the overflow.
  auto request = CommitRequest::create(branch(0x11), {put("k", 0x20, TtlDuration{1, 0})}, CommitOptions{}).value();
  // One second is 1'000'000 microseconds, one more than the 999'999 left after this source value.
  auto mapped = map_commit_request(request, Policy::explicit_at(core::Timestamp(kMax - 999'999)), storage::commit::CommitDurability::NotDurable);
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(mapped.error().reason(), "ttl expiration overflows timestamp");
  // ttl_expiry refuses zero itself, so the rule also holds for a caller that did not come through
  // CommitRequest::create.
  auto zero = ttl_expiry(core::Timestamp(1), TtlDuration{});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().reason(), "ttl duration must be greater than zero");
}

TEST(MapCommitRequestTest, MapsEveryFieldOfTheRequest) {
  CommitOptions options;
  options.expected_generation = 7;
  // The commit instant and the policy's source value differ on purpose, 555 against 1000, so that
  // a mapping which mixed them up would show in the expiry below.
  options.committed_at = core::Timestamp(555);
  auto request = CommitRequest::create(branch(0x11),
                                       {put("a", 0x20, TtlDuration{3, 0}, "1"), del("b", 0x21), put("c", 0xFF)},
                                       options)
                     .value();
  auto mapped = map_commit_request(request, Policy::at_least(core::Timestamp(1000)), storage::commit::CommitDurability::Standard);
  ASSERT_TRUE(mapped.has_value()) << mapped.error().to_string();
  const storage::commit::CommitBatch& b = mapped->batch;
  // The pinned generation travels beside the batch, not inside it, and is handed to the executor
  // as a separate argument.
  EXPECT_EQ(mapped->expected_generation, 7u);
  EXPECT_EQ(b.commit_instant, core::Timestamp(555));
  EXPECT_EQ(b.timestamp_policy, Policy::at_least(core::Timestamp(1000)));
  // With no expectations and no conflict check asked for, the batch is unconditional.
  EXPECT_TRUE(b.unconditional);
  EXPECT_FALSE(b.read_only_diagnostic);
  EXPECT_EQ(b.durability, storage::commit::CommitDurability::Standard);
  EXPECT_EQ(b.branch_id, branch(0x11));
  EXPECT_TRUE(b.validation_facts.read_facts.empty());
  EXPECT_TRUE(b.validation_facts.cas_facts.empty());
  // The size is asserted first because the lines below index into the vector.
  ASSERT_EQ(b.mutations.size(), 3u);
  // 3 seconds counted from the policy's 1000 give 3'000'000 + 1'000 = 3'001'000. Counted from the
  // commit instant it would be 3'000'555.
  EXPECT_EQ(b.mutations[0], (storage::commit::CommitMutation{storage::commit::CommitPut{
                                core::Timestamp(3'001'000), api_key("a"), bytes_of("1")}}));
  EXPECT_EQ(b.mutations[1], (storage::commit::CommitMutation{storage::commit::CommitDelete{api_key("b", 0x21)}}));
  // A put without a ttl maps to no expiry at all, not to an expiry of zero. Space 0xFF, the
  // highest one-byte id, is accepted.
  EXPECT_EQ(b.mutations[2], (storage::commit::CommitMutation{
                                storage::commit::CommitPut{std::nullopt, api_key("c", 0xFF), bytes_of("v")}}));

  // Asking for a conflict check makes even an expectation-free batch conditional.
  options.require_conflict_check = true;
  auto checked = CommitRequest::create(branch(0x11), {put("a")}, options).value();
  EXPECT_FALSE(map_commit_request(checked, Policy::explicit_at(core::Timestamp(9)), storage::commit::CommitDurability::Always)->batch.unconditional);
}

// An expectation with a version becomes "present at that version", and one without becomes
// "missing". The key expected need not be written by the batch: "z" in space 0x30 appears only as
// an expectation.
TEST(MapCommitRequestTest, ExpectationsBecomeCasFacts) {
  auto request = CommitRequest::create_conditional(
                     branch(0x11), {put("a")},
                     {CommitExpectation{StorageSpaceId(0x20), bytes_of("a"), core::CommitVersion(4)},
                      CommitExpectation{StorageSpaceId(0x30), bytes_of("z"), std::nullopt}},
                     CommitOptions{})
                     .value();
  auto mapped = map_commit_request(request, Policy::at_least(core::Timestamp(1)), storage::commit::CommitDurability::NotDurable).value();
  EXPECT_FALSE(mapped.batch.unconditional);
  EXPECT_TRUE(mapped.batch.validation_facts.read_facts.empty());
  const std::vector<storage::commit::CommitCasFact> expected = {
      {storage::commit::CommitObservedVersion::present(core::CommitVersion(4)), api_key("a")},
      {storage::commit::CommitObservedVersion::missing(), api_key("z", 0x30)},
  };
  // The facts are compared as a vector, so they must keep the order of the expectations.
  EXPECT_EQ(mapped.batch.validation_facts.cas_facts, expected);
}

TEST(MapCommitRequestTest, EngineOwnedSpacesAreRefused) {
  const char* message = "invalid storage API argument storage_space: storage space must use an engine-owned id";
  // The lowest two ids and the last one below 0x20, where the accepted range starts.
  for (uint8_t space : {0x00, 0x01, 0x1F}) {
    for (auto mutation : {put("k", space), del("k", space)}) {
      // The bad mutation follows a good one, so a single refused space must refuse the whole
      // request. The .value() relies on create not judging spaces.
      auto request = CommitRequest::create(branch(0x11), {put("ok"), mutation}, CommitOptions{}).value();
      auto mapped = map_commit_request(request, Policy::at_least(core::Timestamp(1)), storage::commit::CommitDurability::NotDurable);
      ASSERT_FALSE(mapped.has_value()) << int(space);
      EXPECT_EQ(mapped.error().to_string(), message);
    }
    // Here the mutation is acceptable and only the expectation names a refused space, so
    // expectations must go through the same check.
    auto conditional = CommitRequest::create_conditional(
                           branch(0x11), {put("ok")},
                           {CommitExpectation{StorageSpaceId(space), bytes_of("k"), std::nullopt}}, CommitOptions{})
                           .value();
    auto mapped = map_commit_request(conditional, Policy::at_least(core::Timestamp(1)), storage::commit::CommitDurability::NotDurable);
    ASSERT_FALSE(mapped.has_value());
    EXPECT_EQ(mapped.error().to_string(), message);
  }
  // The first engine-owned id is accepted.
  auto request = CommitRequest::create(branch(0x11), {put("k", 0x20)}, CommitOptions{}).value();
  EXPECT_TRUE(map_commit_request(request, Policy::at_least(core::Timestamp(1)), storage::commit::CommitDurability::NotDurable).has_value());
}

// A mapped batch committed by the cache executor lands with the expiry
// counted from the source value.
TEST(MapCommitRequestTest, MappedBatchCommitsThroughTheCacheExecutor) {
  branch::BranchRuntimeConfig bc;
  bc.max_level_count = 4;
  bc.max_inherited_layers = 4;
  bc.max_frozen_tables = 4;
  bc.active_rotation_bytes = 1 << 20;
  auto state = branch::BranchLocalState::create(branch(0x11), bc).value();
  state.mark_complete_from_birth();
  storage::commit::CommitRuntimeConfig config = storage::commit::CommitRuntimeConfig::storage_api_default();
  storage::commit::CommitBranchRegistry registry;
  // The branch is registered at generation 1. The first request pins 1 and is admitted; the last
  // one pins 2.
  ASSERT_TRUE(registry.register_active(branch(0x11), 1).has_value());
  auto guards = storage::commit::CommitBranchGuardSet::create();
  storage::commit::CommitFactAllocator allocator{core::CommitVersion(0), std::nullopt, storage::commit::CommitTimestampSource(1)};
  storage::commit::VisibleVersionTracker tracker;
  auto gate = storage::commit::CommitUnresolvedDurableGate::create();
  auto budget = lifecycle::StorageBudgetLedger::create(lifecycle::StorageRuntimeBudget::default_budget()).value();

  CommitOptions options;
  options.expected_generation = 1;
  options.committed_at = core::Timestamp(42);
  auto request = CommitRequest::create(branch(0x11),
                                       {put("t", 0x20, TtlDuration{10, 0}, "ttl"), put("p", 0x21, std::nullopt, "keep"),
                                      del("gone")},
                                     options)
                     .value();
  auto mapped = map_commit_request(request, Policy::at_least(core::Timestamp(5'000)), storage::commit::CommitDurability::NotDurable).value();

  // The executor writes its rows through this object into state, so the view captured from state
  // after the commit shows them.
  lifecycle::BudgetedCommitBranch apply(state, budget);
  storage::commit::CommitCacheRuntime rt{config, registry, guards, allocator, apply, tracker, gate};
  // Moving the batch out leaves expected_generation intact, since it is a separate member of the
  // mapped result.
  auto out = rt.execute(std::move(mapped.batch), mapped.expected_generation);
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  // The policy sets a lower bound, so the commit timestamp may be later than 5'000. The expiry was
  // already fixed when the request was mapped and does not move with it.
  EXPECT_GE(out->facts()->timestamp, core::Timestamp(5'000));

  // The view has to be captured after execute to contain the new rows. The reads are bounded by
  // the visible version that the commit advanced in the tracker.
  auto view = state.capture_read_view().value();
  auto read = [&](const PhysicalKey& key) {
    return branch::read_point(view, key, branch::BranchReadBound::at_version(tracker.visible())).value();
  };
  auto t = read(api_key("t"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->row.value, bytes_of("ttl"));
  // 10 seconds from the source value 5'000: 10'000'000 + 5'000.
  EXPECT_EQ(t->row.expiry, core::Timestamp(10'005'000));
  auto p = read(api_key("p", 0x21));
  ASSERT_TRUE(p.has_value());
  // The absent expiry of the mapped put is stored in the row as timestamp 0, which stands for no
  // expiry.
  EXPECT_EQ(p->row.expiry, core::Timestamp(0));
  EXPECT_FALSE(read(api_key("gone")).has_value());

  // A stale pinned generation is refused by the executor.
  options.expected_generation = 2;
  auto stale = CommitRequest::create(branch(0x11), {put("x")}, options).value();
  // Mapping accepts generation 2 because it is nonzero. Whether it is current is known only from
  // the registry, which holds 1, so the refusal comes from execute.
  auto stale_mapped = map_commit_request(stale, Policy::at_least(core::Timestamp(6'000)), storage::commit::CommitDurability::NotDurable).value();
  auto refused = rt.execute(std::move(stale_mapped.batch), stale_mapped.expected_generation);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), storage::commit::CommitRuntimeError::Kind::BranchGenerationMismatch);
}

}  // namespace
}  // namespace map_commit_request_test
}  // namespace morvex::storage::api
