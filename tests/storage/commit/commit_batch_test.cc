/*
 * Pins down which commit batches validate() accepts, which error it reports when several rules are
 * broken at once, and how an accepted batch becomes stamped rows. Tests build a batch from the
 * small put, del and pkey helpers, then move it into validate() with a configuration; refusals
 * mostly go through fail(), which hands back the error for comparison. Validation consumes the
 * batch, so a test that needs it again passes a copy. A validated batch is consumed in turn by
 * into_stamped_user_rows, together with the facts of its commit. Exact message texts are compared,
 * so rewording an error breaks tests here.
 */
#include "storage/commit/commit_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commit_test_util.h"
#include "storage/format/key_codec.h"

namespace morvex::storage::commit {
namespace {

using test::batch_of;
using test::branch;
using test::bytes_of;
using test::del;
using test::pkey;
using test::put;
using K = CommitRuntimeError::Kind;

// Takes the batch by value, so a caller can pass an lvalue, keep it and extend it for the next
// check. The function returns a value, which rules out the ASSERT macros; it records an unexpected
// success with EXPECT and then returns an error that says so instead of reading error() from a
// successful result.
CommitRuntimeError fail(CommitBatch b, const CommitRuntimeConfig& config = {}) {
  auto r = std::move(b).validate(config);
  EXPECT_FALSE(r.has_value());
  return r.has_value() ? CommitRuntimeError::invalid_batch("unexpected success") : r.error();
}

// Several of these configurations break more than one rule on purpose, so the expected text also
// fixes the order in which the fields are checked.
TEST(CommitRuntimeConfigTest, RulesInOrder) {
  struct Case {
    CommitRuntimeConfig config;
    std::string text;
  };
  // Breaks three nonzero rules at once; the mutation limit must be the one reported.
  CommitRuntimeConfig zero_all;
  zero_all.max_mutations_per_batch = 0;
  zero_all.max_validation_facts_per_batch = 0;
  zero_all.max_commit_rows_per_batch = 0;
  CommitRuntimeConfig facts0;
  facts0.max_validation_facts_per_batch = 0;
  // Zero rows is also fewer than the default mutation limit, so this shows that the nonzero rule
  // is applied before the comparison of the two limits.
  CommitRuntimeConfig rows0;
  rows0.max_commit_rows_per_batch = 0;
  CommitRuntimeConfig rows_below;
  rows_below.max_commit_rows_per_batch = 4095;
  // Both optional thresholds are set to zero, and under_pressure_mutations is reported first. The
  // mb0 case then shows that maintenance_bytes is refused on its own as well.
  CommitRuntimeConfig up0;
  up0.under_pressure_mutations = 0;
  up0.maintenance_bytes = 0;
  CommitRuntimeConfig mb0;
  mb0.maintenance_bytes = 0;
  const std::vector<Case> cases = {
      {zero_all, "commit runtime configuration field max_mutations_per_batch is invalid: must be nonzero"},
      {facts0, "commit runtime configuration field max_validation_facts_per_batch is invalid: must be nonzero"},
      {rows0, "commit runtime configuration field max_commit_rows_per_batch is invalid: must be nonzero"},
      {rows_below,
       "commit runtime configuration field max_commit_rows_per_batch is invalid: must be greater than or equal to "
       "max_mutations_per_batch"},
      {up0, "commit runtime configuration field under_pressure_mutations is invalid: must be nonzero when configured"},
      {mb0, "commit runtime configuration field maintenance_bytes is invalid: must be nonzero when configured"},
  };
  for (const auto& c : cases) {
    auto r = c.config.validate();
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // The boundary of the comparison: as many rows as mutations is enough, while 4095 rows against
  // the default mutation limit was refused above.
  CommitRuntimeConfig equal_rows;
  equal_rows.max_commit_rows_per_batch = equal_rows.max_mutations_per_batch;
  EXPECT_TRUE(equal_rows.validate().has_value());
  const CommitRuntimeConfig api = CommitRuntimeConfig::storage_api_default();
  EXPECT_EQ(api.max_mutations_per_batch, 4096u);
  EXPECT_EQ(api.max_validation_facts_per_batch, 8192u);
  EXPECT_EQ(api.max_commit_rows_per_batch, 8192u);
  // These thresholds are tested for presence, not for a number. Unset means that no threshold
  // applies, while a threshold set to zero is refused by validate().
  EXPECT_FALSE(api.under_pressure_mutations || api.under_pressure_bytes || api.maintenance_mutations ||
               api.maintenance_bytes);
}

// The limit is inclusive: with a limit of 3, three mutations pass and the fourth is refused. The
// row limit is 3 too, so the message also shows that the mutation count is what gets reported.
TEST(CommitBatchTest, MutationCountLimits) {
  CommitRuntimeConfig config;
  config.max_mutations_per_batch = 3;
  config.max_commit_rows_per_batch = 3;
  EXPECT_TRUE(batch_of({put("a"), put("b"), put("c")}).validate(config).has_value());
  EXPECT_EQ(fail(batch_of({put("a"), put("b"), put("c"), put("d")}), config).to_string(),
            "commit batch is invalid: mutation count exceeds configured limit");
  EXPECT_EQ(fail(batch_of({})).to_string(), "commit batch is invalid: mutating batch must contain at least one mutation");

  // The same single put that is fine in a mutating batch becomes an error once the batch is marked
  // as a read-only diagnostic.
  CommitBatch ro = batch_of({put("a")});
  ro.read_only_diagnostic = true;
  EXPECT_EQ(fail(std::move(ro)).to_string(),
            "commit batch is invalid: read-only diagnostic batch must not contain mutations");
}

// Read and CAS facts share one limit. With a limit of 2, one of each passes (1 + 1), and a second
// CAS fact makes three and is refused, although neither list alone exceeds the limit.
TEST(CommitBatchTest, FactLimitAndReadOnlyDiagnostic) {
  CommitRuntimeConfig config;
  config.max_validation_facts_per_batch = 2;
  CommitBatch b = batch_of({put("a")});
  b.validation_facts.read_facts.push_back({CommitObservedVersion::missing(), pkey("r1", "api")});
  b.validation_facts.cas_facts.push_back({CommitObservedVersion::missing(), pkey("c1", "api")});
  // Validates a copy, because b gets one more fact below and is checked again.
  EXPECT_TRUE(CommitBatch(b).validate(config).has_value());
  b.validation_facts.cas_facts.push_back({CommitObservedVersion::missing(), pkey("c2", "api")});
  EXPECT_EQ(fail(b, config).to_string(),
            "commit validation facts are invalid: validation fact count exceeds configured limit");

  // A read-only diagnostic batch: facts and no mutations validate, stamping refuses.
  CommitBatch ro;
  ro.branch_id = branch(0x11);
  ro.read_only_diagnostic = true;
  ro.validation_facts.read_facts.push_back({CommitObservedVersion::missing(), pkey("r1", "api")});
  auto v = std::move(ro).validate({});
  ASSERT_TRUE(v.has_value());
  // The branch in these facts equals the batch's branch, so the refusal can only come from the
  // diagnostic flag and not from a branch mismatch.
  auto rows = std::move(*v).into_stamped_user_rows(CommitFacts{std::nullopt, branch(0x11), core::CommitVersion(1),
                                                               core::Timestamp(1)});
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().to_string(), "commit batch is invalid: read-only diagnostic batch cannot stamp rows");

  // With the flag set, a batch without mutations and without facts is valid too; the rule of at
  // least one mutation binds mutating batches only.
  CommitBatch empty_ro;
  empty_ro.read_only_diagnostic = true;
  EXPECT_TRUE(std::move(empty_ro).validate({}).has_value());
}

// Keys are walked with the mutations first and the facts after them. Here the second put is on
// branch 0x22 and the read fact on 0x33, and 0x22 is the one that must be reported.
TEST(CommitBatchTest, BranchThenSpaceChecksInKeyOrder) {
  CommitBatch b = batch_of({put("a"), put("b", "v", 0x22)});
  b.validation_facts.read_facts.push_back({CommitObservedVersion::missing(), pkey("r", "api", 0x20, 0x33)});
  const CommitRuntimeError e = fail(b);
  EXPECT_EQ(e.kind(), K::BranchMismatch);
  EXPECT_EQ(e.expected_branch(), branch(0x11));
  EXPECT_EQ(e.actual_branch(), branch(0x22));

  // The border between storage-owned and caller spaces: 31 (0x1f) is refused, and 32 (0x20), on
  // the next check, is accepted.
  EXPECT_EQ(fail(batch_of({put("a", "v", 0x11, 31)})).to_string(),
            "commit caller key targets storage-owned space 0x1f");
  EXPECT_TRUE(batch_of({put("a", "v", 0x11, 32)}).validate({}).has_value());
  // Keys in validation facts obey the same space rule as mutation keys, even though a fact writes
  // nothing.
  CommitBatch cas = batch_of({put("a")});
  cas.validation_facts.cas_facts.push_back({CommitObservedVersion::missing(), pkey("c", "timeline", 1)});
  EXPECT_EQ(fail(cas).to_string(), "commit caller key targets storage-owned space 0x01");

  // A foreign branch on a later key outranks an owned space on an earlier
  // one; among owned spaces the first key's is reported.
  EXPECT_EQ(fail(batch_of({put("a", "v", 0x11, 31), put("b", "v", 0x22)})).kind(), K::BranchMismatch);
  EXPECT_EQ(fail(batch_of({put("a", "v", 0x11, 31), put("b", "v", 0x11, 7)})).to_string(),
            "commit caller key targets storage-owned space 0x1f");
}

TEST(CommitBatchTest, DuplicateMutationIdentity) {
  // Put and Delete of one key are duplicates; the kind is not part of the identity.
  EXPECT_EQ(fail(batch_of({put("k"), put("x"), del("k")})).to_string(),
            "commit mutation has a duplicate physical key in storage space 0x20");
  // Same user key under another storage space, or another space name: no duplicate.
  CommitBatch ok = batch_of({put("k"), put("k", "v", 0x11, 0x21)});
  // Same branch, user key and storage space 0x20 as the first put; only the space name differs,
  // and that is enough to make it another key.
  ok.mutations.emplace_back(CommitPut{std::nullopt, pkey("k", "other", 0x20), bytes_of("v")});
  EXPECT_TRUE(std::move(ok).validate({}).has_value());
  // A batch in strictly ascending key order needs no search; one that stops
  // ascending at a repeat, or anywhere else, is searched in full.
  EXPECT_TRUE(batch_of({put("a"), put("b"), put("c"), put("c", "v", 0x11, 0x21)}).validate({}).has_value());
  // Fully descending keys leave the ascending path at the second key, so the full search must run
  // and find nothing.
  EXPECT_TRUE(batch_of({put("c"), put("b"), put("a")}).validate({}).has_value());
  // Each list leaves the ascending path at another point: at the repeat itself (b, b), before the
  // repeat (c, b, and only then the second a), and at the second key (b, a), with the repeat right
  // after it.
  const std::vector<std::vector<std::string>> repeating = {{"a", "b", "b"}, {"a", "c", "b", "a"}, {"b", "a", "b"}};
  for (const auto& keys : repeating) {
    std::vector<CommitMutation> mutations;
    for (const auto& key : keys) mutations.push_back(put(key));
    EXPECT_EQ(fail(batch_of(std::move(mutations))).to_string(),
              "commit mutation has a duplicate physical key in storage space 0x20");
  }
}

// Two keys that differ in exactly one field, or not at all (the same space
// text held as static and as owned text), through each road of the repeat
// search: a sorted pair, a pair out of order (the pairwise search), and the
// same pair among many others out of order (the set).
TEST(CommitBatchTest, DuplicateSearchTellsApartKeysDifferingInOneField) {
  // Builds a key with each identity field given separately, so that a case can change one field
  // and hold the rest equal.
  const auto key = [](uint8_t branch_fill, SpaceName space, uint8_t storage_space, std::string_view user) {
    return PhysicalKey::create(test::branch(branch_fill), std::move(space), StorageSpaceId(storage_space),
                               bytes_of(user))
        .value();
  };
  const auto api = [] { return SpaceName::from_static("api"); };
  // One pair of keys and whether they count as the same. The name goes into the trace, since all
  // cases run through the same checks.
  struct Case {
    std::string name;
    PhysicalKey low;
    PhysicalKey high;  // above `low` in the identity order, or the same key
    bool same;
  };
  const std::vector<Case> cases = {
      {"branch", key(0x11, api(), 0x20, "k"), key(0x12, api(), 0x20, "k"), false},
      {"space of the same length", key(0x11, api(), 0x20, "k"), key(0x11, SpaceName::owned("apz"), 0x20, "k"), false},
      {"space, a prefix", key(0x11, api(), 0x20, "k"), key(0x11, SpaceName::owned("api2"), 0x20, "k"), false},
      {"storage space", key(0x11, api(), 0x20, "k"), key(0x11, api(), 0x21, "k"), false},
      {"user key, last byte", key(0x11, api(), 0x20, "key-a"), key(0x11, api(), 0x20, "key-b"), false},
      {"user key, a prefix", key(0x11, api(), 0x20, "key"), key(0x11, api(), 0x20, "key-"), false},
      {"none, space owned", key(0x11, api(), 0x20, "k"), key(0x11, SpaceName::owned("api"), 0x20, "k"), true},
      {"none, space static", key(0x11, api(), 0x20, "k"), key(0x11, api(), 0x20, "k"), true},
  };
  const auto mutation = [](const PhysicalKey& k) { return CommitMutation(CommitPut{std::nullopt, k, bytes_of("v")}); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<CommitMutation>> shapes;
    shapes.push_back({mutation(c.low), mutation(c.high)});
    shapes.push_back({mutation(c.high), mutation(c.low)});
    // Puts the pair at the two ends of a list of 22, high key first, with fillers f20 down to f1
    // in between. The fillers live in storage space 0x22, which no case uses, so they can't equal
    // either key of the pair or each other.
    std::vector<CommitMutation> many;
    many.push_back(mutation(c.high));
    for (int i = 0; i < 20; ++i) many.push_back(mutation(key(0x11, api(), 0x22, "f" + std::to_string(20 - i))));
    many.push_back(mutation(c.low));
    shapes.push_back(std::move(many));
    for (size_t shape = 0; shape < shapes.size(); ++shape) {
      SCOPED_TRACE(shape);
      // Calls the duplicate search directly rather than validate(). The first case holds keys of
      // two branches, which validate() would refuse as a branch mismatch.
      const auto checked = validate_duplicate_mutations(shapes[shape]);
      if (!c.same) {
        // The streamed text is evaluated only when the expectation fails, so error() is not called
        // on a successful result.
        EXPECT_TRUE(checked.has_value()) << checked.error().to_string();
        continue;
      }
      ASSERT_FALSE(checked.has_value());
      // Both cases with equal keys use storage space 0x20, so one expected error serves all their
      // shapes.
      EXPECT_EQ(checked.error(), CommitRuntimeError::duplicate_mutation_key(0x20));
    }
  }
}

// Batches of a few and of many mutations, in and out of order, with and
// without repeats: the refusal names the storage space of the first mutation
// that repeats an earlier key (kind aside), as a walk with a plain set does.
TEST(CommitBatchTest, DuplicateSearchNamesTheFirstRepeatAtEverySize) {
  // The seed is fixed, so a failing trial number points to the same batch on the next run.
  std::mt19937_64 random(20261220);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    // Gives 2 to 41 mutations, so small and large batches both occur.
    const size_t count = 2 + random() % 40;
    std::vector<std::pair<std::string, uint8_t>> keys;
    for (size_t i = 0; i < count; ++i) {
      // Storage spaces 0x20..0x2f, so that the message tells which key repeated.
      keys.emplace_back("k" + std::to_string(i), static_cast<uint8_t>(0x20 + random() % 16));
    }
    // Every fourth trial keeps the keys in index order; the others are shuffled.
    if (trial % 4 != 0) std::shuffle(keys.begin(), keys.end(), random);
    const size_t repeats = trial % 3 == 0 ? 0 : 1 + random() % 3;
    // Copies a whole key, storage space included, over a random slot. Both slots are drawn
    // independently and can be the same one, in which case nothing repeats; the expected answer
    // therefore comes from the set below and not from this count.
    for (size_t r = 0; r < repeats; ++r) keys[random() % count] = keys[random() % count];
    std::vector<CommitMutation> mutations;
    std::set<std::pair<std::string, uint8_t>> seen;
    std::optional<uint8_t> repeated;
    for (size_t i = 0; i < keys.size(); ++i) {
      const auto& [key, space] = keys[i];
      // Every fifth mutation is a delete, so a repeat may pair a put with a delete, which must
      // still count as a duplicate.
      mutations.push_back(i % 5 == 4 ? CommitMutation(CommitDelete{pkey(key, "api", space, test::kBranchA)})
                                     : put(key, "v", test::kBranchA, space));
      // The set acts as the reference answer. Only the first failed insert is remembered; with
      // keys A, B, B, A the expected error names the space of B.
      if (!seen.insert(keys[i]).second && !repeated) repeated = space;
    }
    auto validated = batch_of(std::move(mutations)).validate({});
    if (!repeated) {
      EXPECT_TRUE(validated.has_value()) << validated.error().to_string();
      continue;
    }
    ASSERT_FALSE(validated.has_value());
    EXPECT_EQ(validated.error(), CommitRuntimeError::duplicate_mutation_key(*repeated));
  }
}

TEST(CommitBatchTest, DuplicateAndMalformedFacts) {
  CommitBatch b = batch_of({put("a")});
  // The two read facts expect different versions, Missing and 3, and are still duplicates: the key
  // alone decides.
  b.validation_facts.read_facts = {{CommitObservedVersion::missing(), pkey("r", "api")},
                                   {CommitObservedVersion::present(core::CommitVersion(3)), pkey("r", "api")}};
  EXPECT_EQ(fail(b).to_string(), "commit validation facts are invalid: duplicate read fact");

  b.validation_facts.read_facts.pop_back();
  // A read fact and a CAS fact on the same key are allowed.
  b.validation_facts.cas_facts = {{CommitObservedVersion::missing(), pkey("r", "api")}};
  EXPECT_TRUE(CommitBatch(b).validate({}).has_value());
  b.validation_facts.cas_facts.push_back({CommitObservedVersion::missing(), pkey("r", "api")});
  EXPECT_EQ(fail(b).to_string(), "commit validation facts are invalid: duplicate cas fact");

  // Version 0 is not accepted as a present version. Absence has one spelling, Missing, and a fact
  // that writes it the other way is refused as malformed.
  b.validation_facts.cas_facts = {{CommitObservedVersion::present(core::CommitVersion(0)), pkey("c", "api")}};
  EXPECT_EQ(fail(b).to_string(), "commit validation facts are invalid: missing observed version must use Missing");

  // A put with expiry 0 can't be told from a put without expiry once stored, since rows without an
  // expiry carry 0 in that field, so it is refused up front.
  CommitBatch expiry = batch_of({CommitPut{core::Timestamp(0), pkey("e", "api"), bytes_of("v")}});
  EXPECT_EQ(fail(expiry).to_string(), "commit mutation is invalid: expiry at epoch is reserved as no expiry");
}

TEST(CommitBatchTest, EncodedKeyLengthMatchesTheEncoderOnRandomKeys) {
  // Zero bytes are escaped to two bytes: keys of mixed zero density, zeros at
  // either end and runs of them, against the real encoder.
  std::mt19937_64 random(20261217);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 79, so the empty user key is covered too.
    const size_t len = random() % 80;
    // A value of 1 makes the whole key zeros, the densest case for escaping. Nonzero bytes are
    // drawn from 1 to 255, so zeros come only from these odds.
    const uint64_t zero_odds = random() % 5;  // 0: none; otherwise about one in zero_odds
    std::vector<uint8_t> user(len);
    for (uint8_t& b : user)
      b = zero_odds != 0 && random() % zero_odds == 0 ? 0 : static_cast<uint8_t>(1 + random() % 255);
    const PhysicalKey key = pkey(user, round % 2 == 0 ? "api" : "a longer space", 0x20);
    // The round number serves as the version. It takes a fixed 8 bytes, so it changes the encoded
    // bytes but not the length being compared.
    ASSERT_EQ(encoded_internal_key_len(key), format::encode_internal_key(key, core::CommitVersion(round)).size())
        << "round " << round;
  }
}

TEST(CommitBatchTest, EncodableSizeLimitsAreExact) {
  // Internal key: 16 + 3 ("api") + 1 + 1 + user + zeros + 2 + 8 = user + zeros + 31.
  const auto key_of = [](size_t len, uint8_t fill) {
    return pkey(std::vector<uint8_t>(len, fill), "api", 0x20);
  };
  // By the formula above: 10 user bytes + no zeros + 31 = 41.
  EXPECT_EQ(encoded_internal_key_len(key_of(10, 'a')), 41u);
  // Cross-check against the real encoder.
  EXPECT_EQ(encoded_internal_key_len(key_of(10, 0)), format::encode_physical_key(key_of(10, 0)).size() + 8);

  // 65505 bytes + 31 = 65536 is still allowed, and one byte more gives the refused 65537. Deletes
  // carry no value, so only the key length is in play.
  EXPECT_TRUE(batch_of({CommitDelete{key_of(65536 - 31, 'a')}}).validate({}).has_value());
  EXPECT_EQ(fail(batch_of({CommitDelete{key_of(65536 - 30, 'a')}})).to_string(),
            "commit mutation key encodes to 65537 bytes, above the 65536-byte key limit");
  // Zero bytes count double: half the length of zeros reaches the same limit.
  const size_t half = (65536 - 31) / 2 + 1;
  const auto e = fail(batch_of({CommitDelete{key_of(half, 0)}}));
  EXPECT_EQ(e.kind(), K::MutationKeyTooLarge);
  // half is 65505 / 2 + 1 = 32753 zeros, which encode to 2 * 32753 + 31 = 65537, one byte over the
  // limit. The error carries the encoded size, not the length the caller passed.
  EXPECT_EQ(e.first_number(), 2 * half + 31);

  // Row: physical key (internal - 8) + value + 38; key "a" -> 24 + 38 = 62 + value.
  const size_t fits = 16777216 - 62;
  CommitBatch exact = batch_of({CommitPut{std::nullopt, pkey("a", "api"), std::vector<uint8_t>(fits, 'x')}});
  EXPECT_TRUE(std::move(exact).validate({}).has_value());
  // One value byte more than the batch above: 16777155 + 62 = 16777217.
  CommitBatch over = batch_of({CommitPut{std::nullopt, pkey("a", "api"), std::vector<uint8_t>(fits + 1, 'x')}});
  EXPECT_EQ(fail(std::move(over)).to_string(),
            "commit mutation encodes to 16777217 bytes, above the 16777216-byte row limit");
}

TEST(CommitBatchTest, FirstFailureWinsAcrossRules) {
  // A batch with a bad branch, a storage-owned space and a duplicate reports the branch.
  CommitBatch b = batch_of({put("k", "v", 0x11, 1), put("k", "v", 0x11, 1), put("z", "v", 0x44)});
  EXPECT_EQ(fail(b).kind(), K::BranchMismatch);
  // Bad configuration beats everything.
  CommitRuntimeConfig bad;
  // The same batch would fail on its branch, but the configuration is validated first, so no rule
  // about the batch gets a say.
  bad.max_mutations_per_batch = 0;
  EXPECT_EQ(fail(b, bad).kind(), K::InvalidConfig);
}

// The keys are given as b, a, c, so rows that came back sorted by key would fail here. Callers can
// match rows to mutations by position.
TEST(CommitBatchTest, StampingMovesRowsInMutationOrder) {
  CommitBatch b = batch_of({put("b", "vb"), del("a"), CommitPut{core::Timestamp(99), pkey("c", "api"), bytes_of("vc")}});
  auto v = std::move(b).validate({});
  ASSERT_TRUE(v.has_value());
  // Every row must take version 7 and timestamp 1234 from these facts. The leading timestamp, 5,
  // appears in none of the expected rows.
  const CommitFacts facts{core::Timestamp(5), branch(0x11), core::CommitVersion(7), core::Timestamp(1234)};
  auto rows = std::move(*v).into_stamped_user_rows(facts);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], test::row(pkey("b", "api"), 7, "vb", 1234, 0));
  EXPECT_EQ((*rows)[1], test::tombstone(pkey("a", "api"), 7, 1234));
  EXPECT_EQ((*rows)[2], test::row(pkey("c", "api"), 7, "vc", 1234, 99));

  // Validation knows nothing of the facts, so a batch valid for branch 0x11 must be checked again
  // when it is stamped. Facts of branch 0x22 are refused, and 0x22 is reported as the actual
  // branch.
  auto v2 = batch_of({put("a")}).validate({});
  auto other = std::move(*v2).into_stamped_user_rows(
      CommitFacts{std::nullopt, branch(0x22), core::CommitVersion(1), core::Timestamp(1)});
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind(), K::BranchMismatch);
  EXPECT_EQ(other.error().actual_branch(), branch(0x22));
}

// The first count must equal the sum of the next two: 3 against 2 + 2 is refused. In the second
// check UINT64_MAX + 1 wraps around to 0 and would match the given total of 0, which is why
// overflow is detected on its own.
TEST(CommitAdmissionPressureFactsTest, CountsAndThresholds) {
  CommitRuntimeConfig config;
  EXPECT_EQ(CommitAdmissionPressureFacts::create(3, 2, 2, 10, config).error().to_string(),
            "commit state is invalid: commit admission mutation counts do not add up");
  EXPECT_EQ(CommitAdmissionPressureFacts::create(0, UINT64_MAX, 1, 10, config).error().to_string(),
            "commit state is invalid: commit admission mutation count overflow");
  auto none = CommitAdmissionPressureFacts::create(4, 3, 1, 1000, config).value();
  EXPECT_FALSE(none.under_pressure || none.maintenance_due);
  config.under_pressure_bytes = 1000;
  config.maintenance_mutations = 5;
  // Thresholds are inclusive and independent. 1000 bytes reach the limit of 1000, so there is
  // pressure, while 4 mutations stay below the 5 at which maintenance falls due; the last check
  // reaches it with exactly 5.
  auto f = CommitAdmissionPressureFacts::create(4, 3, 1, 1000, config).value();
  EXPECT_TRUE(f.under_pressure);
  EXPECT_FALSE(f.maintenance_due);
  EXPECT_TRUE(CommitAdmissionPressureFacts::create(5, 5, 0, 0, config).value().maintenance_due);
}

}  // namespace
}  // namespace morvex::storage::commit
