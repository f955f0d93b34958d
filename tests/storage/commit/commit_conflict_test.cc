/*
 * Checks how validate_commit_conflicts weighs the versions a batch expects against the versions a
 * read source reports. The tests build a batch with read facts and compare-and-set facts, pass it
 * through validated, and then look at the returned counts or at the conflict held in the error.
 * MapSource answers the lookups from a map and counts them, so a test can also show how far the
 * check got before it stopped.
 */
#include "storage/commit/commit_conflict.h"

#include <gtest/gtest.h>

#include <map>

#include "commit_test_util.h"

namespace morvex::storage::commit {
namespace commit_conflict_test {
namespace {

using test::batch_of;
using test::pkey;
using test::put;
using test::validated;
using K = CommitRuntimeError::Kind;

// A map from user key text to its current version; counts reads.
class MapSource final : public CommitConflictReadSource {
 public:
  std::map<std::string, uint64_t> versions;
  // Mutable because the lookup is a const override and still has to count its calls.
  mutable int reads = 0;
  CommitResult<CommitObservedVersion> current_observed_version(const PhysicalKey& key) const override {
    ++reads;
    const std::string k(key.user_key().begin(), key.user_key().end());
    // This key makes the lookup itself fail, which is a different result from a key that has no
    // version.
    if (k == "broken")
      return std::unexpected(CommitRuntimeError::lower_layer(CommitLowerLayer::BranchRuntime,
                                                             "conflict read view lookup failed"));
    auto it = versions.find(k);
    // An absent key is a successful answer, so a fact that expects the key to be missing can hold.
    if (it == versions.end()) return CommitObservedVersion::missing();
    return CommitObservedVersion::present(core::CommitVersion(it->second));
  }
};

CommitObservedVersion present(uint64_t v) { return CommitObservedVersion::present(core::CommitVersion(v)); }

CommitBatch conditional(std::vector<CommitReadFact> reads, std::vector<CommitCasFact> cas) {
  CommitBatch b = batch_of({put("w")});
  // Without this the facts are never looked at: an unconditional batch skips the check.
  b.unconditional = false;
  b.validation_facts.read_facts = std::move(reads);
  b.validation_facts.cas_facts = std::move(cas);
  return b;
}

TEST(CommitConflictTest, FactsHoldAgainstCurrentVersions) {
  MapSource src;
  src.versions = {{"a", 3}, {"b", 7}};
  auto check = validate_commit_conflicts(
      validated(conditional({{present(3), pkey("a", "api")}, {CommitObservedVersion::missing(), pkey("z", "api")}},
                            {{present(7), pkey("b", "api")}})),
      src);
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(*check, (CommitConflictCheck{2, 1, false}));
  // One lookup for each fact: two read facts and one compare-and-set fact.
  EXPECT_EQ(src.reads, 3);
}

TEST(CommitConflictTest, CasMismatchReportsKindAndVersions) {
  MapSource src;
  src.versions = {{"b", 7}};
  auto check = validate_commit_conflicts(validated(conditional({}, {{present(5), pkey("b", "api")}})), src);
  ASSERT_FALSE(check.has_value());
  ASSERT_EQ(check.error().kind(), K::CommitConflict);
  const CommitConflict& c = *check.error().conflict();
  EXPECT_EQ(c.kind, CommitConflictKind::Cas);
  EXPECT_EQ(c.expected, present(5));
  EXPECT_EQ(c.actual, present(7));
  EXPECT_EQ(c.user_key_len, 1u);
  EXPECT_EQ(c.storage_space_id, 0x20);
  EXPECT_EQ(c.key_fingerprint, commit_key_fingerprint(pkey("b", "api")));
}

TEST(CommitConflictTest, ReadFactsAreCheckedBeforeCasFacts) {
  MapSource src;
  // Both facts are stale (3 against 4, 8 against 9), so the kind that is reported shows which list
  // goes first.
  src.versions = {{"a", 4}, {"b", 9}};
  auto check = validate_commit_conflicts(
      validated(conditional({{present(3), pkey("a", "api")}}, {{present(8), pkey("b", "api")}})), src);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().conflict()->kind, CommitConflictKind::ReadSet);
  EXPECT_EQ(src.reads, 1);  // stopped at the first failing fact
}

TEST(CommitConflictTest, SkippedOrEmptyOrFailingSource) {
  MapSource src;
  CommitBatch unconditional = conditional({{present(3), pkey("a", "api")}}, {});
  unconditional.unconditional = true;
  // The fact expects version 3 of a key the map lacks and would fail if it were checked. The
  // result is marked as skipped instead.
  EXPECT_EQ(*validate_commit_conflicts(validated(std::move(unconditional)), src), (CommitConflictCheck{0, 0, true}));
  EXPECT_EQ(src.reads, 0);
  // A conditional batch without facts passes too, but counts as checked rather than skipped.
  EXPECT_EQ(*validate_commit_conflicts(validated(conditional({}, {})), src), (CommitConflictCheck{0, 0, false}));

  auto broken = validate_commit_conflicts(validated(conditional({{present(1), pkey("broken", "api")}}, {})), src);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().to_string(), "commit lower layer branch runtime failed: conflict read view lookup failed");
}

}  // namespace
}  // namespace commit_conflict_test
}  // namespace morvex::storage::commit
