/*
 * Checks the table of registered error codes and the rules that give an entry to a code. One test
 * walks the whole list and verifies shape, uniqueness and the policies that follow from a profile,
 * then compares the count for each profile. A second compares chosen entries field by field with
 * literal texts. The last two cover codes outside the list: the lookups by code return nothing,
 * while registry_entry still derives an entry from a profile and the text of the code.
 */
#include "engine/diagnostics/error_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace morvex::engine::diagnostics {
namespace {

using C = ErrorClass;
using P = RetryPolicy;
using O = CommitOutcomeStatus;

// Shared by the full walk, which demands this text for the DataFailedValidation profile, and by
// the data loss and corruption rows further down.
constexpr std::string_view kDataFix = "Stop writing to the database and inspect recovery diagnostics before continuing.";

// Walks the list once and holds each code to the same rules, so a newly registered code is checked
// without a row of its own. The fixed counts must then be raised by hand.
TEST(ErrorRegistryTest, EveryRegisteredCodeIsConsistentlyClassified) {
  auto codes = registered_error_codes();
  // The total is the sum of the nine profile counts at the end of this test: 69 + 9 + 23 + 9 + 1 +
  // 9 + 39 + 1 + 5 = 165. Adding a code means changing this number and one of those.
  ASSERT_EQ(codes.size(), 165u);
  std::set<std::string_view> seen;
  std::map<ErrorProfile, size_t> per_profile;
  // The area names a details schema may carry. A schema for a new area fails the test until the
  // area is added here.
  const std::set<std::string_view> areas = {"vector", "json",        "kv",     "event", "graph", "branch",
                                            "space",  "persistence", "control_plane", "common"};
  for (const RegisteredErrorCode& listed : codes) {
    SCOPED_TRACE(std::string(listed.code));
    // insert reports false in second when the code was already in the set, which is how a
    // duplicate is caught.
    EXPECT_TRUE(seen.insert(listed.code).second) << "listed twice";
    // A profile's counter starts at zero on first use, because operator[] creates the missing
    // entry.
    ++per_profile[listed.profile];

    // For "not_found.engine.graph" this gives "not_found". Without a dot, find returns npos and
    // the whole code would be the first segment.
    std::string_view first = listed.code.substr(0, listed.code.find('.'));
    auto named_class = error_class_from_name(first);
    // Needed before named_class is dereferenced below; an unknown first segment ends the test
    // here.
    ASSERT_TRUE(named_class.has_value()) << "first segment is no class name";
    // What follows the first segment must begin with ".engine.", as in ".engine.graph" after the
    // nine characters of "not_found".
    EXPECT_TRUE(listed.code.substr(first.size()).starts_with(".engine."));

    // Despite its name, class_for_code returns the profile. The error class is a separate value,
    // held by the entry.
    ASSERT_EQ(class_for_code(listed.code), listed.profile);
    auto entry = error_code_registry_entry(listed.code);
    ASSERT_TRUE(entry.has_value());
    // For a listed code the class in the entry must agree with the class spelled out in its first
    // segment, whatever the profile is.
    EXPECT_EQ(entry->error_class, *named_class);
    EXPECT_EQ(entry->code, listed.code);
    // The documentation slug is the code itself, so renaming a code renames its slug too.
    EXPECT_EQ(entry->docs_slug, listed.code);
    // Compares addresses, not characters: a view of some other string with equal text would fail.
    // The entry holds views, so the text behind them has to outlive it.
    EXPECT_EQ(entry->code.data(), listed.code.data()) << "must view the registry's own copy";
    EXPECT_FALSE(entry->title.empty());
    // Titles and fixes are shown as sentences, so both must be non-empty and end in a full stop.
    EXPECT_TRUE(entry->title.ends_with(".")) << entry->title;
    EXPECT_FALSE(entry->suggested_fix.empty());
    EXPECT_TRUE(entry->suggested_fix.ends_with(".")) << entry->suggested_fix;

    std::string_view schema = entry->details_schema;
    // The prefix check also protects the substr below, which throws when its start position lies
    // beyond the end of the text.
    ASSERT_TRUE(schema.starts_with("morvex.error.details.") && schema.ends_with(".v1")) << schema;
    // The prefix is 21 characters long and ".v1" is 3. For "morvex.error.details.kv.v1", with 26
    // characters, 26 - 21 - 3 leaves 2, which is "kv".
    std::string_view area = schema.substr(21, schema.size() - 21 - 3);
    EXPECT_TRUE(areas.contains(area)) << schema;

    // Policy and outcome follow the profile; the few exceptions are pinned below.
    switch (listed.profile) {
      // When it is unknown whether the commit took effect, the entry may promise neither a safe
      // retry nor a missing write, hence Unknown together with MaybeCommitted.
      case ErrorProfile::AmbiguousCommit:
        EXPECT_EQ(entry->retry_policy, P::Unknown);
        EXPECT_EQ(entry->commit_outcome, O::MaybeCommitted);
        break;
      // Both profiles share policy and outcome, since repeating the request changes neither
      // damaged data nor an incompatible layout.
      case ErrorProfile::DataFailedValidation:
      case ErrorProfile::LayoutIncompatible:
        EXPECT_EQ(entry->retry_policy, P::Never);
        EXPECT_EQ(entry->commit_outcome, O::NotApplicable);
        // The fix text is fixed for damaged data alone. Layout codes may differ:
        // failed_precondition.engine.layout_version has its own advice instead of kLayoutFix.
        if (listed.profile == ErrorProfile::DataFailedValidation) {
          EXPECT_EQ(entry->suggested_fix, kDataFix);
        }
        break;
      // Bad input is refused before any commit begins, so the outcome is NotStarted and not
      // NotApplicable.
      case ErrorProfile::InvalidInput:
        EXPECT_EQ(entry->retry_policy, P::Never);
        EXPECT_EQ(entry->commit_outcome, O::NotStarted);
        break;
      // The remaining profiles have no single pair to test. Within Unavailable, for instance, the
      // writer lock code expects AfterStateChange while unavailable.engine.persistence expects
      // SameRequest.
      default:
        break;
    }
  }
  // Moving a code from one profile to another leaves the total of 165 unchanged, so these counts
  // are what reveals it. A profile without codes would read as zero here.
  EXPECT_EQ(per_profile[ErrorProfile::InvalidInput], 69u);
  EXPECT_EQ(per_profile[ErrorProfile::NotFound], 9u);
  EXPECT_EQ(per_profile[ErrorProfile::Conflict], 23u);
  EXPECT_EQ(per_profile[ErrorProfile::Unavailable], 9u);
  EXPECT_EQ(per_profile[ErrorProfile::AmbiguousCommit], 1u);
  EXPECT_EQ(per_profile[ErrorProfile::LayoutIncompatible], 9u);
  EXPECT_EQ(per_profile[ErrorProfile::DataFailedValidation], 39u);
  EXPECT_EQ(per_profile[ErrorProfile::RuntimeClosed], 1u);
  EXPECT_EQ(per_profile[ErrorProfile::Internal], 5u);
}

// Expected content of one registry entry, leaving out the slug, which the walk above already ties
// to the code. Class and title are separate fields because they do not follow one another: the
// data_loss code for a graph edge key has the title of an invalid graph request, while the one for
// a JSON key says that stored data failed validation.
struct EntryCase {
  std::string_view code;
  C error_class;
  P retry_policy;
  O commit_outcome;
  std::string_view title;
  std::string_view fix;
  std::string_view schema;
};
// Shared by the persistence and control plane rows. The writer lock row has the same title but its
// own fix, because waiting for a capability does not help while another process holds the lock.
constexpr std::string_view kUnavailableFix =
    "Retry after the required backend, control plane, or persistence capability is available.";
// The general advice for an incompatible layout, used by the rows on branches, storage registry
// and control payload. The layout_version row differs, since pre-V1 databases are not migrated.
constexpr std::string_view kLayoutFix =
    "Open the database with a compatible Morvex version or run the required migration.";

// Whole entries of listed codes, one or more per profile and per rule.
const EntryCase kEntryCases[] = {
    {"unavailable.engine.persistence", C::Unavailable, P::SameRequest, O::NotApplicable,
     "The required engine capability is unavailable.", kUnavailableFix, "morvex.error.details.persistence.v1"},
    {"failed_precondition.engine.writer_lock", C::FailedPrecondition, P::AfterStateChange, O::NotApplicable,
     "The required engine capability is unavailable.",
     "Another process holds this database's writer lock. Connect to the running owner, or close it before opening "
     "the database for writing.",
     "morvex.error.details.common.v1"},
    {"failed_precondition.engine.persistence", C::FailedPrecondition, P::AfterStateChange,
     O::DefinitelyNotCommitted, "The required engine capability is unavailable.", kUnavailableFix,
     "morvex.error.details.persistence.v1"},
    {"access_denied.engine.persistence", C::AccessDenied, P::Never, O::NotApplicable,
     "The database directory cannot be read or written by this user.",
     "Open a directory this user may write, or grant the user read and write access to it.",
     "morvex.error.details.persistence.v1"},
    {"not_found.engine.persistence_object", C::NotFound, P::Never, O::NotApplicable,
     "A file or directory the database needs does not exist.",
     "Check that the database directory and its parent exist and that nothing else removes files from it.",
     "morvex.error.details.persistence.v1"},
    {"not_found.engine.graph", C::NotFound, P::Never, O::NotApplicable, "The requested graph was not found.",
     "List graphs, then retry with an existing graph name.", "morvex.error.details.common.v1"},
    {"failed_precondition.engine.default_branch", C::FailedPrecondition, P::Never, O::NotApplicable,
     "The stored layout is incompatible with this runtime.", kLayoutFix, "morvex.error.details.common.v1"},
    {"failed_precondition.engine.branch_status", C::FailedPrecondition, P::Never, O::NotApplicable,
     "The stored layout is incompatible with this runtime.", kLayoutFix, "morvex.error.details.branch.v1"},
    {"failed_precondition.engine.storage_registry", C::FailedPrecondition, P::Never, O::NotApplicable,
     "The database layout is incompatible with this runtime.", kLayoutFix,
     "morvex.error.details.control_plane.v1"},
    {"failed_precondition.engine.control_payload_version", C::FailedPrecondition, P::Never, O::NotApplicable,
     "The database layout is incompatible with this runtime.", kLayoutFix,
     "morvex.error.details.control_plane.v1"},
    {"failed_precondition.engine.layout_version", C::FailedPrecondition, P::Never, O::NotApplicable,
     "The database layout is incompatible with this runtime.",
     "Point Morvex at an empty directory or an existing V1 database; pre-V1 databases are not migrated.",
     "morvex.error.details.control_plane.v1"},
    {"data_loss.engine.graph_edge_key", C::DataLoss, P::Never, O::NotApplicable, "The graph request is invalid.",
     kDataFix, "morvex.error.details.graph.v1"},
    {"data_loss.engine.json_key", C::DataLoss, P::Never, O::NotApplicable, "Stored data failed validation.", kDataFix,
     "morvex.error.details.json.v1"},
    {"corruption.engine.persistence_recovery", C::Corruption, P::Never, O::NotApplicable,
     "Stored data failed validation.", kDataFix, "morvex.error.details.persistence.v1"},
    {"history_unavailable.engine.persistence_history", C::HistoryUnavailable, P::AfterStateChange, O::NotApplicable,
     "The requested resource was not found.", "Request history inside the retained window.",
     "morvex.error.details.persistence.v1"},
    {"resource_exhausted.engine.graph_analytics_budget", C::ResourceExhausted, P::AfterStateChange, O::NotApplicable,
     "The graph request is invalid.",
     "Lower the graph analytics workload (fewer nodes, lower iteration count) or raise the configured analytics "
     "budget.",
     "morvex.error.details.graph.v1"},
    {"resource_exhausted.engine.persistence_budget", C::ResourceExhausted, P::AfterStateChange,
     O::DefinitelyNotCommitted, "The operation exceeded a configured persistence resource budget.",
     "Reduce memory or disk pressure, lower the workload size, or raise the configured resource budget.",
     "morvex.error.details.persistence.v1"},
    {"unsupported.engine.graph_binding_cross_branch", C::Unsupported, P::Never, O::NotApplicable,
     "Cross-branch graph relationship bindings are not supported.",
     "Bind graph relationships to targets on the node's own branch; cross-branch bindings are not supported in V1.",
     "morvex.error.details.graph.v1"},
    {"conflict.engine.branch_generation", C::Conflict, P::AfterStateChange, O::DefinitelyNotCommitted,
     "The request conflicts with current state.",
     "Reload current state and retry against the latest branch, space, or collection version.",
     "morvex.error.details.branch.v1"},
    {"conflict.engine.promotion", C::Conflict, P::AfterStateChange, O::NotStarted,
     "The request conflicts with current state.",
     "Reload current state and retry against the latest branch, space, or collection version.",
     "morvex.error.details.common.v1"},
    {"failed_precondition.engine.branch_has_children", C::FailedPrecondition, P::Never, O::NotStarted,
     "The request conflicts with current state.",
     "Delete the child branches forked from this one (or materialize them) before deleting the source.",
     "morvex.error.details.branch.v1"},
    {"failed_precondition.engine.space_not_empty", C::FailedPrecondition, P::Never, O::NotStarted,
     "The requested space operation cannot be completed.",
     "Use an existing non-reserved space, or delete/move contained data before deleting the space.",
     "morvex.error.details.space.v1"},
    {"invalid_argument.engine.branch_name_reserved", C::InvalidArgument, P::Never, O::NotStarted,
     "The branch name is invalid.",
     "Use a non-empty branch name that does not use reserved prefixes or invalid characters.",
     "morvex.error.details.branch.v1"},
    {"invalid_argument.engine.kv_batch_duplicate_key", C::InvalidArgument, P::Never, O::NotStarted,
     "The KV batch contains duplicate keys.", "Remove duplicate keys from the batch so each key appears once.",
     "morvex.error.details.kv.v1"},
    {"invalid_argument.engine.json_path_type", C::InvalidArgument, P::Never, O::NotStarted,
     "The JSON path is invalid or cannot be applied to the selected value.",
     "Use a valid JSON path that points to an existing value of the expected type.", "morvex.error.details.json.v1"},
    {"not_found.engine.vector_collection", C::NotFound, P::Never, O::NotApplicable,
     "The requested vector collection was not found.",
     "List vector collections or create the collection before issuing vector operations.",
     "morvex.error.details.vector.v1"},
    {"invalid_argument.engine.vector_collection", C::InvalidArgument, P::Never, O::NotStarted,
     "The vector request is invalid.",
     "Use the collection dimension, valid vector keys, and metadata/filter values supported by the collection.",
     "morvex.error.details.vector.v1"},
    {"invalid_argument.engine.event_type", C::InvalidArgument, P::Never, O::NotStarted,
     "The event request is invalid.",
     "Use a valid event type, payload, and metadata within the documented event limits.",
     "morvex.error.details.event.v1"},
    {"invalid_argument.engine.embedding_model", C::InvalidArgument, P::Never, O::NotStarted,
     "The embedding model id is invalid.",
     "Use a non-empty model id such as `openai:text-embedding-3-small` or `miniLM`.", "morvex.error.details.common.v1"},
    {"ambiguous_commit.engine.persistence", C::AmbiguousCommit, P::Unknown, O::MaybeCommitted,
     "The commit outcome could not be proven.",
     "Re-open or inspect database state before assuming whether the write committed.",
     "morvex.error.details.persistence.v1"},
    {"failed_precondition.engine.runtime_closed", C::FailedPrecondition, P::Never, O::NotStarted,
     "The runtime is closed.", "Open a new database handle before issuing more commands.",
     "morvex.error.details.common.v1"},
    {"internal.engine.persistence", C::Internal, P::Unknown, O::NotApplicable, "An internal engine error occurred.",
     "Capture the reference id and report this as a Morvex internal error.", "morvex.error.details.persistence.v1"},
    {"unavailable.engine.control_plane", C::Unavailable, P::AfterStateChange, O::NotApplicable,
     "The required engine capability is unavailable.", kUnavailableFix, "morvex.error.details.control_plane.v1"},
};

// Compares against literal texts, so a change in the rules that pick title, fix or schema shows up
// here even when the entry still has the general shape checked above.
TEST(ErrorRegistryTest, ListedCodesGiveTheirWholeEntry) {
  for (const EntryCase& expected : kEntryCases) {
    SCOPED_TRACE(std::string(expected.code));
    auto entry = error_code_registry_entry(expected.code);
    // Ends the test at the first code that is no longer listed, because the checks below read
    // through entry.
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->error_class, expected.error_class);
    // Policy and outcome can differ between codes of one subject. For persistence, unavailable
    // expects SameRequest and NotApplicable, whereas failed_precondition expects AfterStateChange
    // and DefinitelyNotCommitted.
    EXPECT_EQ(entry->retry_policy, expected.retry_policy);
    EXPECT_EQ(entry->commit_outcome, expected.commit_outcome);
    EXPECT_EQ(entry->title, expected.title);
    EXPECT_EQ(entry->suggested_fix, expected.fix);
    // The schema follows the subject of the code, not its class: the not_found code for a vector
    // collection and the invalid_argument one both use the vector schema.
    EXPECT_EQ(entry->details_schema, expected.schema);
  }
}

// Lookup is by exact text. A code cut short, an empty one, a well-formed but unknown one and one
// with a trailing blank must all miss, with no prefix match and no trimming.
TEST(ErrorRegistryTest, UnlistedTextsAreNotListed) {
  for (std::string_view code : {"not_found.engine.branc", "", "internal.engine.nope", "not_found.engine.branch "}) {
    EXPECT_FALSE(class_for_code(code).has_value()) << code;
    // Both lookups must agree on what is listed; the entry lookup may not fall back to a derived
    // entry.
    EXPECT_FALSE(error_code_registry_entry(code).has_value()) << code;
  }
}

// registry_entry takes the profile from the caller and so answers for any text. The class comes
// from the first segment if that is exactly a class name, and from the profile otherwise.
TEST(ErrorRegistryTest, DerivedEntriesOfUnlistedCodes) {
  // The result mixes two origins: class, title and schema follow the code text, while policy,
  // outcome and fix follow the Internal profile.
  auto vector_code = registry_entry(ErrorProfile::Internal, "invalid_argument.engine.vector_unheard_of");
  EXPECT_EQ(vector_code.error_class, C::InvalidArgument);
  EXPECT_EQ(vector_code.retry_policy, P::Unknown);
  EXPECT_EQ(vector_code.commit_outcome, O::NotApplicable);
  EXPECT_EQ(vector_code.title, "The vector request is invalid.");
  EXPECT_EQ(vector_code.suggested_fix, "Capture the reference id and report this as a Morvex internal error.");
  EXPECT_EQ(vector_code.details_schema, "morvex.error.details.vector.v1");

  // A text of one character with no dot must be handled as well. It names neither a class nor a
  // subject, so the entry gets the Internal class and title and the common schema.
  auto one_letter = registry_entry(ErrorProfile::Internal, "x");
  EXPECT_EQ(one_letter.error_class, C::Internal);
  EXPECT_EQ(one_letter.retry_policy, P::Unknown);
  EXPECT_EQ(one_letter.title, "An internal engine error occurred.");
  EXPECT_EQ(one_letter.details_schema, "morvex.error.details.common.v1");

  // The empty code names no class, so InvalidArgument can only come from the InvalidInput profile.
  EXPECT_EQ(registry_entry(ErrorProfile::InvalidInput, "").error_class, C::InvalidArgument);
  // A first segment that merely starts with a class name does not take it.
  EXPECT_EQ(registry_entry(ErrorProfile::NotFound, "conflicts.engine.x").error_class, C::NotFound);
  // Same code as above with another profile: the class changes from NotFound to Internal, which
  // shows that the fallback follows the profile and is not a constant.
  EXPECT_EQ(registry_entry(ErrorProfile::Internal, "conflicts.engine.x").error_class, C::Internal);
  // The whole code is the first segment when it holds no dot.
  EXPECT_EQ(registry_entry(ErrorProfile::Internal, "data_loss").error_class, C::DataLoss);
}

}  // namespace
}  // namespace morvex::engine::diagnostics
