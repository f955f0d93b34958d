/*
 * Pins what callers can observe of the branch error types: display text, debug text, numeric kind
 * values, and how an error exposes the lower error that caused it. Tables pair an error or kind
 * with its exact expected string, so a single changed word in one of those messages fails here.
 * The numeric checks tie the enums to their declaration order and to the index of the held variant
 * alternative. The tests share no mutable state; a small helper supplies the one branch id whose
 * text form appears in the expected messages.
 */
#include "storage/branch/branch_error.h"

#include <gtest/gtest.h>

#include "core/branch.h"

namespace morvex::storage::branch {
namespace {

using namespace branch_error;

// Calling value() relies on the literal being a well-formed id. The display test repeats the same
// literal to build its expected messages, so the two must change together.
core::BranchId test_branch() {
  return core::BranchId::parse_str("01234567-89ab-cdef-0123-456789abcdef").value();
}

// One constructed error with the kind it must report and the exact text it must print. The payload
// structs listed in the table convert to BranchRuntimeError on their way into the first field.
struct DisplayCase {
  BranchRuntimeError error;
  BranchRuntimeError::Kind kind;
  std::string text;
};

TEST(BranchRuntimeErrorTest, DisplayTextsOfEveryVariant) {
  const core::BranchId b = test_branch();
  const std::string bt = "01234567-89ab-cdef-0123-456789abcdef";
  // The two timestamp rows differ in whether an earliest timestamp is known: with Timestamp(9) the
  // text gains a clause, while nullopt drops that clause together with its semicolon and goes
  // straight to the source. The two compaction rows cover a fixed kind, whose words come from the
  // kind, and a generic one, whose words come from the caller. Key bytes print as lowercase hex
  // without separators, so {0xab, 0x01} becomes ab01.
  std::vector<DisplayCase> cases = {
      {InvalidConfig{"max_level_count", "must fit in BranchLevel"}, BranchRuntimeError::Kind::InvalidConfig,
       "branch runtime configuration field max_level_count is invalid: must fit in BranchLevel"},
      {InvalidBranchState{"committed row batch must not be empty"}, BranchRuntimeError::Kind::InvalidBranchState,
       "branch state is invalid: committed row batch must not be empty"},
      {BranchNotFound{b}, BranchRuntimeError::Kind::BranchNotFound, "branch " + bt + " was not found"},
      {BranchAlreadyExists{b}, BranchRuntimeError::Kind::BranchAlreadyExists, "branch " + bt + " already exists"},
      {InvalidBranchRow{"physical key branch id does not match branch"}, BranchRuntimeError::Kind::InvalidBranchRow,
       "branch row is invalid: physical key branch id does not match branch"},
      {InvalidReadBound{"x"}, BranchRuntimeError::Kind::InvalidReadBound, "branch read bound is invalid: x"},
      {InsufficientTimestampHistory{b, core::Timestamp(5), core::Timestamp(9), BranchTimestampHistorySource::Combined},
       BranchRuntimeError::Kind::InsufficientTimestampHistory,
       "branch " + bt +
           " has insufficient timestamp history for requested timestamp Timestamp(5); earliest available "
           "timestamp is Timestamp(9) from Combined"},
      {InsufficientTimestampHistory{b, core::Timestamp(5), std::nullopt, BranchTimestampHistorySource::OwnState},
       BranchRuntimeError::Kind::InsufficientTimestampHistory,
       "branch " + bt + " has insufficient timestamp history for requested timestamp Timestamp(5) from OwnState"},
      {InvalidInheritedLayer{"unavailable inherited layers cannot be read"},
       BranchRuntimeError::Kind::InvalidInheritedLayer,
       "inherited branch layer is invalid: unavailable inherited layers cannot be read"},
      {InvalidReachability{"table reference identity must not be empty"}, BranchRuntimeError::Kind::InvalidReachability,
       "branch reachability facts are invalid: table reference identity must not be empty"},
      {InvalidCompaction{BranchCompactionInvalidity::Kind::ProofStale}, BranchRuntimeError::Kind::InvalidCompaction,
       "branch compaction request is invalid: row pruning proof is stale"},
      {InvalidCompaction{BranchCompactionInvalidity::generic("generic words")},
       BranchRuntimeError::Kind::InvalidCompaction, "branch compaction request is invalid: generic words"},
      {InvalidSnapshotInstall{"y"}, BranchRuntimeError::Kind::InvalidSnapshotInstall,
       "branch snapshot install request is invalid: y"},
      {BranchRuntimeError(table::TableRuntimeError::duplicate_internal_key({0xab, 0x01})),
       BranchRuntimeError::Kind::TableRuntime, "table runtime operation failed: table row key ab01 is duplicated"},
      {Publish{"manifest publish failed", nullptr}, BranchRuntimeError::Kind::Publish,
       "branch table publication failed: manifest publish failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    // Compares the kind with the index of the held variant alternative, so enumerators and
    // alternatives must stay in the same order. Inserting into one list but not the other shifts
    // the later numbers and fails here.
    EXPECT_EQ(static_cast<size_t>(c.error.kind()), c.error.variant().index());
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

// Samples fixed values so that an insertion is noticed: a kind added ahead of
// InsufficientTimestampHistory would move it from 6 to 7 and Publish from 12 to 13. Swapping two
// enumerators that are not sampled passes here and is left to the index comparison in the display
// test.
TEST(BranchRuntimeErrorTest, KindsAreNumberedInDeclarationOrder) {
  EXPECT_EQ(static_cast<int>(BranchRuntimeError::Kind::InvalidConfig), 0);
  EXPECT_EQ(static_cast<int>(BranchRuntimeError::Kind::InsufficientTimestampHistory), 6);
  EXPECT_EQ(static_cast<int>(BranchRuntimeError::Kind::Publish), 12);
  EXPECT_EQ(static_cast<int>(BranchTimestampHistorySource::Combined), 2);
  EXPECT_EQ(static_cast<int>(BranchCompactionInvalidity::Kind::CandidateMissingTable), 24);
}

// Two shapes carry a cause here: a table error converted directly into a branch error, and a
// Publish holding a non-null source handle. A Publish built with nullptr and a plain
// InvalidBranchState report none.
TEST(BranchRuntimeErrorTest, SourceQueryFollowsTheChainingRules) {
  auto table_error = table::TableRuntimeError::invalid_range("physical_key_bounds");
  BranchRuntimeError wrapped(table_error);
  ASSERT_NE(wrapped.table_source(), nullptr);
  EXPECT_EQ(*wrapped.table_source(), table_error);
  // The source text is the table error's own message; the "table runtime operation failed" prefix
  // belongs to the outer to_string and must not appear here.
  EXPECT_EQ(wrapped.source_message(), "table range field physical_key_bounds is invalid");

  // A local type offering nothing but to_string is enough for attach_lower_error, so a publish
  // cause need not belong to a known error class.
  struct Lower {
    std::string to_string() const { return "disk on fire"; }
  };
  auto lower = core::attach_lower_error(Lower{});
  BranchRuntimeError publish(Publish{"table object publish failed", lower});
  // The outer text stops at the publish reason. The cause is not appended, so a caller who wants
  // "disk on fire" has to ask for source_message.
  EXPECT_EQ(publish.to_string(), "branch table publication failed: table object publish failed");
  EXPECT_EQ(publish.publish_source(), lower);
  EXPECT_EQ(publish.source_message(), "disk on fire");

  BranchRuntimeError bare(Publish{"table object publish failed", nullptr});
  EXPECT_FALSE(bare.has_source());
  // A missing cause comes back as nullopt, which keeps it distinct from a cause whose text is
  // empty.
  EXPECT_EQ(bare.source_message(), std::nullopt);
  EXPECT_FALSE(BranchRuntimeError(InvalidBranchState{"x"}).has_source());
}

TEST(BranchRuntimeErrorTest, DebugFormsAreStructural) {
  // Debug text names the alternative and its fields and quotes the strings, where to_string gives
  // prose. A nested generic reason keeps its own wrapper, as in Generic("g").
  EXPECT_EQ(BranchRuntimeError(InvalidConfig{"max_frozen_tables", "must be nonzero"}).debug_string(),
            "InvalidConfig { field: \"max_frozen_tables\", reason: \"must be nonzero\" }");
  EXPECT_EQ(BranchRuntimeError(InvalidCompaction{BranchCompactionInvalidity::generic("g")}).debug_string(),
            "InvalidCompaction { reason: Generic(\"g\") }");
  EXPECT_EQ(BranchCompactionInvalidity(BranchCompactionInvalidity::Kind::TtlElisionMissing).debug_string(),
            "TtlElisionMissing");
  EXPECT_EQ(debug_string(BranchTimestampHistorySource::InheritedState), "InheritedState");
  auto history = BranchRuntimeError(
      InsufficientTimestampHistory{test_branch(), core::Timestamp(5), std::nullopt,
                                   BranchTimestampHistorySource::InheritedState});
  // Only this fragment is checked, which leaves the rendering of the branch id and the timestamp
  // free to change. An absent earliest timestamp must be printed as None, whereas the display text
  // leaves it out.
  EXPECT_NE(history.debug_string().find("earliest_available_timestamp: None"), std::string::npos);
}

TEST(BranchCompactionInvalidityTest, EveryFixedMessage) {
  using K = BranchCompactionInvalidity::Kind;
  // Rows must stay in enum order, because the loop below derives the expected number from the
  // row's position.
  const std::vector<std::pair<K, std::string>> cases = {
      {K::StaleCandidate, "compaction candidate superseded by concurrent maintenance"},
      {K::ProofMissing, "branch compaction pruning requires an explicit retention proof"},
      {K::ProofStale, "row pruning proof is stale"},
      {K::ProofBranchMismatch, "row pruning proof branch must match branch state"},
      {K::ProofUnsafeRecoveryHealth, "row pruning recovery health epoch must be nonzero"},
      {K::ProofVisibleVersionBelowState, "row pruning proof visible version must not be below branch state"},
      {K::RetainedFloorAboveVisible, "row pruning retained version floor must not exceed visible version"},
      {K::TimestampFloorWithoutCoverage, "row pruning timestamp floor requires retained timestamp coverage"},
      {K::PinnedViewBelowFloor, "row pruning proof is blocked by pinned read history"},
      {K::InheritedLayerUnknown, "row pruning inherited-layer safety is unknown"},
      {K::InheritedLayerUnsafe, "row pruning proof cannot ignore inherited layers"},
      {K::SharedTableSafetyUnknown, "row pruning cross-branch shared-table safety is unknown"},
      {K::TombstoneElisionMissing, "row pruning tombstone elision requires bottommost proof"},
      {K::TombstoneElisionNotBottommost, "row pruning tombstone elision requires bottommost compaction"},
      {K::TombstoneResurrectionRisk, "row pruning tombstone elision would resurrect an older value"},
      {K::TtlElisionMissing, "row pruning expired rows require TTL proof"},
      {K::TtlElisionNotBottommost, "row pruning expired rows require bottommost compaction"},
      {K::TtlCutoffExceedsTimestampFloor, "row pruning TTL cutoff must not exceed retained timestamp floor"},
      {K::ProofEpochInvalid, "row pruning proof epoch must be nonzero"},
      {K::ProofFingerprintInvalid, "row pruning branch state fingerprint must be nonzero"},
      {K::TableManifestCoverageBeyondFloor, "row pruning table manifest coverage must include retained floor"},
      {K::RetainedTimestampFloorMissing, "row pruning requires a retained timestamp floor"},
      {K::CandidateMissingLevel, "row pruning candidate references missing level"},
      {K::CandidateMissingTable, "row pruning candidate references missing table"},
  };
  // Catches a row dropped from the end of the table, which the position check alone would miss. A
  // new fixed kind needs its own row and a larger count here.
  ASSERT_EQ(cases.size(), 24u);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Numbering starts at 1: StaleCandidate sits at position 0 and must be 1,
    // CandidateMissingTable sits at 23 and must be 24.
    EXPECT_EQ(static_cast<size_t>(cases[i].first), i + 1);
    EXPECT_EQ(BranchCompactionInvalidity(cases[i].first).to_string(), cases[i].second);
  }
}

}  // namespace
}  // namespace morvex::storage::branch
