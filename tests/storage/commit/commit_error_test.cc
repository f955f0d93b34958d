/*
 * Checks the text, causes and key fingerprints that commit errors expose. The tests build errors
 * through the static factories of CommitRuntimeError and compare the rendered strings, mostly in
 * full, so rewording a message breaks them. For conflicts, the physical key is reduced to a
 * fingerprint and a length before it reaches the text, and the fingerprint is recomputed here byte
 * by byte. A wrapped cause is reached through the outer error, not through its text. The tests
 * share no state and can run in any order.
 */
#include "storage/commit/commit_error.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"

namespace morvex::storage::commit {
namespace {

using E = CommitRuntimeError;
using test::branch;
using test::pkey;

TEST(CommitRuntimeErrorTest, DisplayTexts) {
  // Two different branches are needed so that a message with expected and actual swapped fails the
  // branch mismatch case.
  const core::BranchId a = branch(0xab);
  const core::BranchId b = branch(0x01);
  const std::string at = core::to_string(a);
  const std::string bt = core::to_string(b);
  const core::CommitVersion v9(9);
  struct Case {
    E error;
    std::string text;
  };
  // The numbers are chosen for their formatting. Space ids print as two lowercase hex digits with
  // padding, so 32 gives 0x20, 5 gives 0x05 and 31 gives 0x1f, while sizes, generations and
  // versions print in decimal. UINT64_MAX as a version must come out as 18446744073709551615,
  // which a signed conversion would turn into -1.
  const std::vector<Case> cases = {
      {E::invalid_config("max_mutations_per_batch", "must be nonzero"),
       "commit runtime configuration field max_mutations_per_batch is invalid: must be nonzero"},
      {E::invalid_commit_state("x"), "commit state is invalid: x"},
      {E::invalid_commit_phase("x"), "commit phase is invalid: x"},
      {E::invalid_visibility_facts("x"), "commit visibility facts are invalid: x"},
      {E::invalid_batch("x"), "commit batch is invalid: x"},
      {E::invalid_mutation("x"), "commit mutation is invalid: x"},
      {E::mutation_too_large(17, 16), "commit mutation encodes to 17 bytes, above the 16-byte row limit"},
      {E::mutation_key_too_large(70000, 65536),
       "commit mutation key encodes to 70000 bytes, above the 65536-byte key limit"},
      {E::invalid_validation_facts("x"), "commit validation facts are invalid: x"},
      {E::invalid_timeline_fact("x"), "commit timeline fact is invalid: x"},
      {E::timeline_conflict("x"), "commit timeline facts conflict: x"},
      {E::duplicate_mutation_key(32), "commit mutation has a duplicate physical key in storage space 0x20"},
      {E::duplicate_mutation_key(5), "commit mutation has a duplicate physical key in storage space 0x05"},
      {E::branch_mismatch(a, b), "commit branch mismatch: expected " + at + ", actual " + bt},
      {E::branch_already_exists(a), "commit branch " + at + " already exists"},
      {E::branch_not_found(a), "commit branch " + at + " was not found"},
      {E::branch_not_writable(a, "branch is deleted"), "commit branch " + at + " is not writable: branch is deleted"},
      {E::branch_generation_mismatch(a, 3, 2), "commit branch " + at + " generation mismatch: expected 3, actual 2"},
      {E::branch_generation_exhausted(a, 7), "commit branch " + at + " generation is exhausted at 7"},
      {E::branch_guard_unavailable(a, "r"), "commit branch " + at + " guard is unavailable: r"},
      {E::commit_quiesce_unavailable("commit quiesce is active"), "commit quiesce is unavailable: commit quiesce is active"},
      {E::durability_uncertain(a, v9, "r"), "commit version 9 for branch " + at + " has uncertain durability: r"},
      {E::durable_but_not_visible(a, v9, "r"), "commit version 9 for branch " + at + " is durable but not visible: r"},
      {E::unresolved_durable_commit(a, v9, "r"),
       "commit version 9 for branch " + at + " is unresolved and blocks mutating commits: r"},
      {E::applied_but_not_visible(a, v9, "r"),
       "commit version 9 for branch " + at + " was applied but not made visible: r"},
      {E::storage_owned_mutation_space(31), "commit caller key targets storage-owned space 0x1f"},
      {E::branch_unavailable("r"), "commit branch is unavailable: r"},
      {E::durability_unavailable("cache commit executor requires cache durability mode"),
       "commit durability is unavailable: cache commit executor requires cache durability mode"},
      {E::version_allocator_overflow(core::CommitVersion(UINT64_MAX)),
       "commit version allocator overflowed after version 18446744073709551615"},
      {E::timestamp_unavailable("r"), "commit timestamp is unavailable: r"},
      {E::invalid_timestamp_policy("r"), "commit timestamp policy is invalid: r"},
      {E::lower_layer(CommitLowerLayer::BranchRuntime, "conflict read view lookup failed"),
       "commit lower layer branch runtime failed: conflict read view lookup failed"},
      {E::lower_layer(CommitLowerLayer::StorageBudget, "r"), "commit lower layer storage budget failed: r"},
      {E::lower_layer(CommitLowerLayer::WalFormat, "r"), "commit lower layer wal format failed: r"},
      {E::lower_layer(CommitLowerLayer::WalService, "r"), "commit lower layer wal service failed: r"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the streamed kind tells
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text) << name(c.error.kind());
}

TEST(CommitRuntimeErrorTest, ConflictTextCarriesFingerprintNotKeyBytes) {
  // A key never written, against a fact that expected version 7.
  const PhysicalKey key = pkey("secret-key", "api", 0x20, 0x11);
  const CommitConflict conflict = CommitConflict::create(
      CommitConflictKind::ReadSet, key, CommitObservedVersion::present(core::CommitVersion(7)),
      CommitObservedVersion::missing());
  const std::string text = E::commit_conflict(conflict).to_string();
  // Sixteen hex digits and the terminating zero take 17 bytes, so 20 are enough.
  char fp[20];
  // The cast is needed because uint64_t may be unsigned long on some platforms, while %llx expects
  // unsigned long long.
  std::snprintf(fp, sizeof fp, "%016llx", static_cast<unsigned long long>(conflict.key_fingerprint));
  EXPECT_EQ(text, "commit ReadSet conflict for branch " + core::to_string(key.branch_id()) +
                      " storage space 0x20 key fingerprint 0x" + fp +
                      " user key bytes 10: expected present(7), actual missing");
  // The full comparison above already implies this, but the separate check states the rule: key
  // bytes must not appear in error text, even if the wording changes later.
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(CommitRuntimeErrorTest, FingerprintIsFnv1aOfLengthPrefixedParts) {
  // Independent reference computation over the exact byte sequence.
  const PhysicalKey key = pkey("k", "api", 0x21, 0x02);
  std::vector<uint8_t> input;
  // Appends a 64-bit value with its lowest byte first, so le(3) adds 03 followed by seven zero
  // bytes, whatever the byte order of the host.
  auto le = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) input.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The hashed input is 45 bytes: 8 + 16 for the branch id, 1 for the space id, 8 + 3 for "api"
  // and 8 + 1 for "k".
  le(16);
  for (int i = 0; i < 16; ++i) input.push_back(0x02);
  // The space id is a single byte of fixed size and goes in without a length prefix.
  input.push_back(0x21);
  // Without the length prefixes, "api" followed by "k" would hash the same bytes as "ap" followed
  // by "ik".
  le(3);
  input.insert(input.end(), {'a', 'p', 'i'});
  le(1);
  input.push_back('k');
  uint64_t h = 0xcbf29ce484222325ULL;
  // The xor comes before the multiplication, which is what separates FNV-1a from FNV-1. The
  // product wraps modulo 2^64, as unsigned arithmetic defines it.
  for (uint8_t b : input) h = (h ^ b) * 0x100000001b3ULL;
  EXPECT_EQ(commit_key_fingerprint(key), h);
  // Same key on another branch: another fingerprint.
  EXPECT_NE(commit_key_fingerprint(pkey("k", "api", 0x21, 0x03)), h);
}

TEST(CommitRuntimeErrorTest, FingerprintPrintsSixteenDigitsWithLeadingZeros) {
  // Filling the fields by hand allows a fingerprint with many leading zeros, which hashing a real
  // key would rarely give. The branch id is left alone, so the checks below search for fragments
  // instead of comparing the whole text.
  CommitConflict c;
  c.kind = CommitConflictKind::Cas;
  c.storage_space_id = 0x20;
  c.key_fingerprint = 0xabc;
  c.user_key_len = 1;
  c.expected = CommitObservedVersion::present(core::CommitVersion(5));
  c.actual = CommitObservedVersion::present(core::CommitVersion(7));
  const std::string text = E::commit_conflict(c).to_string();
  EXPECT_NE(text.find("commit Cas conflict"), std::string::npos);
  // 0xabc has three digits and needs 13 zeros in front. The trailing space in the searched text
  // makes sure that no further digit follows.
  EXPECT_NE(text.find("key fingerprint 0x0000000000000abc "), std::string::npos);
  EXPECT_NE(text.find("expected present(5), actual present(7)"), std::string::npos);
}

TEST(CommitRuntimeErrorTest, DurableButNotVisibleWithKeepsWrappedErrorAsSource) {
  const E inner = E::invalid_visibility_facts("visible version cannot regress");
  const E outer = E::durable_but_not_visible_with(branch(1), core::CommitVersion(4), "apply failed", inner);
  ASSERT_NE(outer.source(), nullptr);
  // The typed lookup gives back the wrapped error as its concrete type, so it can be compared with
  // the original field by field and not just by its text.
  const E* wrapped = outer.source_as<E>();
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(*wrapped, inner);
  EXPECT_EQ(wrapped->to_string(), "commit visibility facts are invalid: visible version cannot regress");
  EXPECT_EQ(outer.source()->to_string(), inner.to_string());
  // The source is not part of the display text; copies share it.
  EXPECT_EQ(outer.to_string().find("regress"), std::string::npos);
  const E copy = outer;
  // Comparing pointers, not contents, shows that a copy refers to the same cause object instead of
  // cloning it.
  EXPECT_EQ(copy.source(), outer.source());
  // Variants without a cause report none.
  EXPECT_EQ(E::invalid_batch("x").source(), nullptr);
}

TEST(CommitRuntimeErrorTest, DebugFormsNameVariantAndFields) {
  EXPECT_EQ(E::invalid_config("f", "r").debug_string(), "InvalidConfig { field: \"f\", reason: \"r\" }");
  // The debug form prints the space id in decimal, unlike the display text, which gives 0x20 for
  // the same error.
  EXPECT_EQ(E::duplicate_mutation_key(32).debug_string(), "DuplicateMutationKey { space_id: 32 }");
  // A lower-layer error built without a cause still lists its source field, as None.
  EXPECT_EQ(E::lower_layer(CommitLowerLayer::WalService, "r").debug_string(),
            "LowerLayer { layer: WalService, reason: \"r\", source: None }");
  EXPECT_EQ(debug_string(CommitObservedVersion::missing()), "Missing");
  EXPECT_EQ(debug_string(CommitObservedVersion::present(core::CommitVersion(3))), "Present(3)");
}

}  // namespace
}  // namespace morvex::storage::commit
