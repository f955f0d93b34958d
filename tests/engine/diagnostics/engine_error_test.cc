/*
 * Checks how an engine error is built, printed, wrapped around a storage error and copied into a
 * plain status. The code string drives the classification: build, the shorthand constructors and
 * with_context take a code and a message, and class, retry policy, commit outcome and profile are
 * then read back from the error. Details and hints travel beside the message but stay out of the
 * printed form. The wrapping test adds a source chain, and the status test shows that a clone
 * shares no data with the status it came from.
 */
#include "engine/diagnostics/engine_error.h"

#include <gtest/gtest.h>

#include "storage/api/storage_api_error.h"

namespace morvex::engine::diagnostics {
namespace {

// This fix text is expected in the rows whose profile is Internal, including codes that the
// registry does not list.
constexpr std::string_view kInternalFix = "Capture the reference id and report this as a Morvex internal error.";

// One input code and the classification that must follow from it. The message is left out because
// it has no influence on these fields.
struct BuildCase {
  std::string_view code;
  ErrorClass error_class;
  RetryPolicy retry_policy;
  CommitOutcomeStatus commit_outcome;
  ErrorProfile profile;
  std::string_view fix;
};

// The second row shows class and profile parting: an unlisted code starting with "conflict" keeps
// class Conflict from its first segment, while its profile falls back to Internal and its retry
// policy to Unknown. The empty code and "made.up.code" name no class, so Internal is used there
// too.
TEST(EngineErrorTest, BuildClassifiesByCodeAlone) {
  const BuildCase cases[] = {
      {"failed_precondition.engine.writer_lock", ErrorClass::FailedPrecondition, RetryPolicy::AfterStateChange,
       CommitOutcomeStatus::NotApplicable, ErrorProfile::Unavailable,
       "Another process holds this database's writer lock. Connect to the running owner, or close it before "
       "opening the database for writing."},
      {"conflict.engine.not_a_listed_code", ErrorClass::Conflict, RetryPolicy::Unknown,
       CommitOutcomeStatus::NotApplicable, ErrorProfile::Internal, kInternalFix},
      {"", ErrorClass::Internal, RetryPolicy::Unknown, CommitOutcomeStatus::NotApplicable, ErrorProfile::Internal,
       kInternalFix},
      {"made.up.code", ErrorClass::Internal, RetryPolicy::Unknown, CommitOutcomeStatus::NotApplicable,
       ErrorProfile::Internal, kInternalFix},
      {"invalid_argument.engine.kv_key", ErrorClass::InvalidArgument, RetryPolicy::Never,
       CommitOutcomeStatus::NotStarted, ErrorProfile::InvalidInput,
       "Use non-empty KV keys and keep batch structure within the documented limits."},
  };
  for (const BuildCase& c : cases) {
    // The trace needs an owned string, and it tells which row failed, since the checks below are
    // the same for all rows.
    SCOPED_TRACE(std::string(c.code));
    EngineError error = EngineError::build(c.code, "m");
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.error_class(), c.error_class);
    EXPECT_EQ(error.retry_policy(), c.retry_policy);
    EXPECT_EQ(error.commit_outcome(), c.commit_outcome);
    EXPECT_EQ(error.profile(), c.profile);
    EXPECT_EQ(error.suggested_fix(), c.fix);
    // build is given no lower error, so the source must be null and not an empty placeholder.
    EXPECT_EQ(error.source(), nullptr);
  }
}

// Five differently named shorthands get the same data_loss code, and the results must not differ
// in class or profile.
TEST(EngineErrorTest, ShorthandsDoNotChooseTheClassification) {
  // The shorthand's name is the caller's intent; the code decides.
  EngineError a = EngineError::not_found("data_loss.engine.kv_key", "x");
  EngineError b = EngineError::corruption("data_loss.engine.kv_key", "x");
  // The message is passed here as a std::string and elsewhere as a literal; both forms must be
  // accepted.
  EngineError c = EngineError::invalid_input("data_loss.engine.kv_key", std::string("x"));
  EngineError d = EngineError::conflict("data_loss.engine.kv_key", "x");
  EngineError e = EngineError::incompatible_layout("data_loss.engine.kv_key", "x");
  // The list holds pointers because an initializer list of errors would have to copy them.
  for (const EngineError* error : {&a, &b, &c, &d, &e}) {
    EXPECT_EQ(error->error_class(), ErrorClass::DataLoss);
    EXPECT_EQ(error->profile(), ErrorProfile::DataFailedValidation);
    EXPECT_TRUE(error->details().empty());
    EXPECT_TRUE(error->hints().empty());
    EXPECT_EQ(error->to_string(), "data_loss.engine.kv_key: x");
  }
}

TEST(EngineErrorTest, DisplayIsCodeColonBlankMessageOnly) {
  // An empty message still leaves the colon and the blank, so the text ends in ": ".
  EXPECT_EQ(EngineError::build("invalid_argument.engine.kv_key", "").to_string(), "invalid_argument.engine.kv_key: ");
  EngineError full = EngineError::build("conflict.engine.persistence", "it broke", {ErrorDetail::make("reason", "r")},
                                        {"a hint"});
  // The detail and the hint were given to build, yet neither may show up in the printed text.
  EXPECT_EQ(full.to_string(), "conflict.engine.persistence: it broke");
  EXPECT_EQ(full.details(), (std::vector<ErrorDetail>{{"reason", "r"}}));
  EXPECT_EQ(full.hints(), (std::vector<std::string>{"a hint"}));
}

TEST(EngineErrorTest, WithContextKeepsTheWholeStorageErrorAsSource) {
  // Three levels are built: lower at the bottom, storage_error above it, and the engine error on
  // top.
  auto lower = core::make_error_source(
      storage::api::StorageApiError::invalid_runtime_state("lower reason text"));
  auto storage_error = storage::api::StorageApiError::lower_layer(storage::api::StorageApiLowerLayer::Service,
                                                                  "inner.code", "outer reason", lower);
  // The text is taken before wrapping, as the reference for what the kept source must print.
  const std::string storage_text = storage_error.to_string();

  EngineError error = EngineError::with_context("unavailable.engine.persistence", "persistence failed",
                                                {ErrorDetail::make("layer", "Service")}, {}, storage_error);
  // ASSERT, not EXPECT, because the next line dereferences the pointer and a null would crash the
  // test.
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source()->to_string(), storage_text);
  // source_as recovers the concrete type, so equality can be checked on the whole storage error
  // and not just on its text.
  const auto* kept = error.source_as<storage::api::StorageApiError>();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, storage_error);
  // The storage error's own chain stays reachable below it.
  ASSERT_NE(error.source()->next_in_chain(), nullptr);
  EXPECT_EQ(error.source()->next_in_chain()->to_string(), lower->to_string());
  // A count of 1 means the engine error alone owns its source, and that source() hands out the
  // pointer without making a copy, which would raise the count to 2.
  EXPECT_EQ(error.source().use_count(), 1);
  // The policy comes from the code unavailable.engine.persistence, as it would without a wrapped
  // error.
  EXPECT_EQ(error.retry_policy(), RetryPolicy::SameRequest);
}

TEST(EngineErrorTest, StatusIsADeepCopyWithoutTheSource) {
  EngineError error = EngineError::build("conflict.engine.branch_generation", "moved",
                                         {ErrorDetail::make("expected_generation", "7")}, {"reload"});
  EngineErrorStatus status = error.status();
  EXPECT_EQ(status.code, "conflict.engine.branch_generation");
  EXPECT_EQ(status.message, "moved");
  EXPECT_EQ(status.suggested_fix, error.suggested_fix());
  EXPECT_EQ(status.error_class, ErrorClass::Conflict);
  EXPECT_EQ(status.retry_policy, RetryPolicy::AfterStateChange);
  EXPECT_EQ(status.commit_outcome, CommitOutcomeStatus::DefinitelyNotCommitted);
  // The clone must be taken before the changes below; otherwise they would be copied along and the
  // test would prove nothing.
  EngineErrorStatus copy = status.clone();
  status.details[0].value = "changed";
  status.hints.clear();
  // The original detail now reads "changed" and its hints are gone, while the clone still holds
  // "7" and "reload".
  EXPECT_EQ(copy.details[0].value, "7");
  EXPECT_EQ(copy.hints, (std::vector<std::string>{"reload"}));
}

}  // namespace
}  // namespace morvex::engine::diagnostics
