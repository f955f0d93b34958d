/*
 * Builds the registry entry of an engine error code from a list of known codes and a few constant
 * tables. A lookup finds the code's profile in the list, and the entry starts from that profile's
 * defaults. Single values are then replaced: the class from the code's first segment, the policies
 * from exact-match rows, the title and fix from a row for that code or else from rules that search
 * for parts of its text. Lookups change no state, so they need no order of calls. A code outside
 * the list gives an empty result.
 */
#include "engine/diagnostics/error_registry.h"

#include <array>

#include "engine/diagnostics/error_codes.h"
#include "engine/diagnostics/registered_error_codes.h"

namespace morvex::engine::diagnostics {

namespace {

// Starting values for one profile. For a single code the prefix can replace the class, an override
// the policies, and own texts or an area rule the title and fix.
struct ProfileDefaults {
  ErrorClass error_class;
  RetryPolicy retry_policy;
  CommitOutcomeStatus commit_outcome;
  std::string_view title;
  std::string_view fix;
};

// Rows are found by position: the numeric value of the ErrorProfile is the index, so the order
// must be that of the enum. LayoutIncompatible, for instance, is 5 and takes the sixth row. A new
// profile needs its row at the matching place and a higher kErrorProfileCount; a raised count
// without a row still compiles and leaves a last row with empty texts and the class NotFound, the
// enum's zero value.
constexpr std::array<ProfileDefaults, kErrorProfileCount> kProfileDefaults = {{
    {ErrorClass::InvalidArgument, RetryPolicy::Never, CommitOutcomeStatus::NotStarted,
     "The request contains invalid input.",
     "Correct the invalid field named by the error message and retry the operation."},
    {ErrorClass::NotFound, RetryPolicy::Never, CommitOutcomeStatus::NotApplicable,
     "The requested resource was not found.",
     "List the requested resource type, then retry with an existing resource id."},
    {ErrorClass::Conflict, RetryPolicy::Never, CommitOutcomeStatus::NotStarted,
     "The request conflicts with current state.",
     "Reload current state and retry against the latest branch, space, or collection version."},
    {ErrorClass::Unavailable, RetryPolicy::AfterStateChange, CommitOutcomeStatus::NotApplicable,
     "The required engine capability is unavailable.",
     "Retry after the required backend, control plane, or persistence capability is available."},
    {ErrorClass::AmbiguousCommit, RetryPolicy::Unknown, CommitOutcomeStatus::MaybeCommitted,
     "The commit outcome could not be proven.",
     "Re-open or inspect database state before assuming whether the write committed."},
    {ErrorClass::FailedPrecondition, RetryPolicy::Never, CommitOutcomeStatus::NotApplicable,
     "The stored layout is incompatible with this runtime.",
     "Open the database with a compatible Morvex version or run the required migration."},
    {ErrorClass::Corruption, RetryPolicy::Never, CommitOutcomeStatus::NotApplicable, "Stored data failed validation.",
     "Stop writing to the database and inspect recovery diagnostics before continuing."},
    {ErrorClass::FailedPrecondition, RetryPolicy::Never, CommitOutcomeStatus::NotStarted, "The runtime is closed.",
     "Open a new database handle before issuing more commands."},
    {ErrorClass::Internal, RetryPolicy::Unknown, CommitOutcomeStatus::NotApplicable,
     "An internal engine error occurred.", "Capture the reference id and report this as a Morvex internal error."},
}};

// Codes whose retry policy or commit outcome differ from their profile's.
struct PolicyOverride {
  // Compared for equality with the whole code, so a row affects one code and not the longer ones
  // that contain its text.
  std::string_view code;
  // nullopt lets the profile's value stand. The two members are separate so that a row can change
  // one and leave the other.
  std::optional<RetryPolicy> retry_policy;
  std::optional<CommitOutcomeStatus> commit_outcome;
};
// Rows are applied after the defaults and so hold under any profile. The Never for the
// cross-branch binding, for example, would stay Never even under Internal, whose default is
// Unknown.
constexpr PolicyOverride kPolicyOverrides[] = {
    {engine_codes::kConflictArtifactImport, RetryPolicy::AfterStateChange, std::nullopt},
    {engine_codes::kConflictPromotion, RetryPolicy::AfterStateChange, std::nullopt},
    {engine_codes::kConflictBranchGeneration, RetryPolicy::AfterStateChange,
     CommitOutcomeStatus::DefinitelyNotCommitted},
    {engine_codes::kConflictPersistence, RetryPolicy::AfterStateChange, CommitOutcomeStatus::DefinitelyNotCommitted},
    {engine_codes::kHistoryUnavailablePersistenceHistory, RetryPolicy::AfterStateChange, std::nullopt},
    {engine_codes::kUnavailablePersistence, RetryPolicy::SameRequest, std::nullopt},
    {engine_codes::kUnsupportedGraphBindingCrossBranch, RetryPolicy::Never, std::nullopt},
    {engine_codes::kResourceExhaustedPersistenceBudget, std::nullopt, CommitOutcomeStatus::DefinitelyNotCommitted},
    {engine_codes::kFailedPreconditionPersistence, std::nullopt, CommitOutcomeStatus::DefinitelyNotCommitted},
};

// Area rules, first match decides. A rule matches when the code holds one of
// its texts; `requires_prefix`, when set, must also begin the code.
struct AreaRule {
  // Up to three alternatives, of which one is enough; unused places are empty views. A leading dot
  // ties a needle to the start of a segment: `.kv_` is found in `data_loss.engine.kv_key`, but
  // would not be found where `kv_` stands further inside a subject.
  std::array<std::string_view, 3> needles;
  // Empty means that the class does not matter. The trailing dot in `not_found.` makes the whole
  // first segment match, not just its beginning.
  std::string_view requires_prefix;
  std::string_view title;
  std::string_view fix;
};
// Narrow rules must stand before the wide ones that would also match: `kv_batch_duplicate_key`
// before `.kv_`, the artifact and collection rules before `.vector_`, and
// `graph_binding_cross_branch` before `.graph_`. Placed after its wide rule, a narrow one would
// never be reached.
constexpr AreaRule kAreaRules[] = {
    {{"branch_name"}, {}, "The branch name is invalid.",
     "Use a non-empty branch name that does not use reserved prefixes or invalid characters."},
    {{"product_space", ".space_"}, {}, "The requested space operation cannot be completed.",
     "Use an existing non-reserved space, or delete/move contained data before deleting the space."},
    {{"kv_batch_duplicate_key"}, {}, "The KV batch contains duplicate keys.",
     "Remove duplicate keys from the batch so each key appears once."},
    {{".kv_"}, {}, "The KV request is invalid.",
     "Use non-empty KV keys and keep batch structure within the documented limits."},
    {{".json_path"}, {}, "The JSON path is invalid or cannot be applied to the selected value.",
     "Use a valid JSON path that points to an existing value of the expected type."},
    {{".json_document", ".json_value"}, {}, "The JSON document request is invalid.",
     "Use a valid JSON document id and a JSON value within the configured size and depth limits."},
    {{".json_index"}, {}, "The JSON index request is invalid.",
     "Use a non-reserved JSON index name and definition compatible with the indexed field."},
    {{".vector_artifact", ".vector_index_manifest"}, {}, "The vector index artifact or manifest cannot be used.",
     "Rebuild vector index artifacts or fall back to exact search before retrying indexed queries."},
    {{".vector_collection"}, "not_found.", "The requested vector collection was not found.",
     "List vector collections or create the collection before issuing vector operations."},
    {{".vector_"}, {}, "The vector request is invalid.",
     "Use the collection dimension, valid vector keys, and metadata/filter values supported by the collection."},
    {{".event_"}, {}, "The event request is invalid.",
     "Use a valid event type, payload, and metadata within the documented event limits."},
    {{"graph_binding_cross_branch"}, {}, "Cross-branch graph relationship bindings are not supported.",
     "Bind graph relationships to targets on the node's own branch; cross-branch bindings are not supported in V1."},
    {{".graph_"}, {}, "The graph request is invalid.",
     "Use valid graph, node, edge, and binding identifiers and keep graph properties within limits."},
    {{"persistence_budget"}, {}, "The operation exceeded a configured persistence resource budget.",
     "Reduce memory or disk pressure, lower the workload size, or raise the configured resource budget."},
    {{"persistence_capability"}, {}, "The selected persistence backend does not support the requested capability.",
     "Open the database with a backend that supports the requested persistence capability."},
    {{"runtime_closed"}, {}, "The runtime is closed.", "Open a new database handle before issuing more commands."},
    {{"layout", "registry", "control_payload_version"}, {}, "The database layout is incompatible with this runtime.",
     "Open the database with a compatible Morvex version or run the required migration."},
};

// Codes with texts of their own; an empty title means the rules decide it.
struct OwnTexts {
  std::string_view code;
  std::string_view title;
  // Used whenever the row exists, with no check for an empty text as there is for the title, so
  // each row needs a fix; an empty one would blank the entry's.
  std::string_view fix;
};
// The same sentence as the fix of the vector artifact area rule. The rows that use it give this
// advice under any profile, while an area's fix is taken for three profiles only. A change to one
// wording should be made to both.
constexpr std::string_view kArtifactFix =
    "Rebuild vector index artifacts or fall back to exact search before retrying indexed queries.";
// Searched by equality, so the order of rows does not matter as long as each code appears once;
// with a duplicate, the first row would win.
constexpr OwnTexts kOwnTexts[] = {
    {engine_codes::kInvalidArgumentEmbeddingModel, "The embedding model id is invalid.",
     "Use a non-empty model id such as `openai:text-embedding-3-small` or `miniLM`."},
    {engine_codes::kNotFoundBranch, "The requested branch was not found.",
     "List branches or use the default branch, then retry with an existing branch name."},
    {engine_codes::kNotFoundGraph, "The requested graph was not found.",
     "List graphs, then retry with an existing graph name."},
    {engine_codes::kNotFoundGraphNode, "The requested graph node was not found.",
     "List the graph's nodes, then retry with an existing node id."},
    {engine_codes::kNotFoundPersistenceObject, "A file or directory the database needs does not exist.",
     "Check that the database directory and its parent exist and that nothing else removes files from it."},
    {engine_codes::kAccessDeniedPersistence, "The database directory cannot be read or written by this user.",
     "Open a directory this user may write, or grant the user read and write access to it."},
    {engine_codes::kNotFoundJsonDocument, "The requested JSON document was not found.",
     "List documents or create the document before reading it."},
    {engine_codes::kAlreadyExistsPersistence, "The resource already exists.",
     "Use the existing branch or choose a different branch name."},
    {engine_codes::kAlreadyExistsBranch, "A branch with this name already exists.",
     "Choose a different branch name or delete the existing branch first."},
    {engine_codes::kAlreadyExistsGraph, "A graph with this name already exists.",
     "Choose a different graph name or delete the existing graph first."},
    {engine_codes::kAlreadyExistsJsonDocument, "A JSON document already exists at this id.",
     "Update the existing document, or use a different document id."},
    {engine_codes::kAlreadyExistsJsonIndex, "A JSON index with this name already exists.",
     "Drop the existing index or choose a different index name."},
    {engine_codes::kAlreadyExistsVectorCollection, "A vector collection with this name already exists.",
     "Use the existing collection, or choose a different collection name."},
    {engine_codes::kFailedPreconditionBranchHasChildren,
     {},
     "Delete the child branches forked from this one (or materialize them) before deleting the source."},
    {engine_codes::kFailedPreconditionEmbeddingModelMismatch,
     "The embedding model does not match the one this vector collection records.",
     "Embed with the model the collection records (see `vector collection stats`), or create a separate collection "
     "for the other model."},
    {engine_codes::kFailedPreconditionEmbeddingModelMissing,
     "This vector collection records no embedding model, so text cannot be embedded for it.",
     "Declare the collection's model with `vector collection set-embedding-model <collection> <model>`, or pass a "
     "vector instead of text."},
    {engine_codes::kHistoryUnavailablePersistenceHistory, {}, "Request history inside the retained window."},
    {engine_codes::kUnsupportedPersistenceCapability,
     {},
     "Open the database with a backend that supports the requested persistence capability."},
    {engine_codes::kUnsupportedGraphBindingCrossBranch,
     {},
     "Bind graph relationships to targets on the node's own branch; cross-branch bindings are not supported in V1."},
    {engine_codes::kResourceExhaustedGraphAnalyticsBudget,
     {},
     "Lower the graph analytics workload (fewer nodes, lower iteration count) or raise the configured analytics "
     "budget."},
    {engine_codes::kResourceExhaustedPersistenceBudget,
     {},
     "Reduce memory or disk pressure, lower the workload size, or raise the configured resource budget."},
    {engine_codes::kFailedPreconditionWriterLock,
     {},
     "Another process holds this database's writer lock. Connect to the running owner, or close it before opening "
     "the database for writing."},
    {engine_codes::kUnavailableVectorArtifacts, {}, kArtifactFix},
    {engine_codes::kFailedPreconditionLayoutVersion,
     {},
     "Point Morvex at an empty directory or an existing V1 database; pre-V1 databases are not migrated."},
    {engine_codes::kFailedPreconditionVectorArtifact, {}, kArtifactFix},
    {engine_codes::kFailedPreconditionVectorIndexManifest, {}, kArtifactFix},
};

// Pairs needles with the name of a details schema. It works like an area rule without a prefix
// condition, and is searched separately, so a code can have a schema of its own area and still
// keep the profile's title, as `conflict.engine.persistence` does.
struct SchemaRule {
  std::array<std::string_view, 3> needles;
  std::string_view schema;
};
// First match decides here too. The dotted needles look at the start of a subject, while
// `persistence`, `control`, `registry` and `layout` match anywhere, so that `migration_registry`
// reaches the last rule.
constexpr SchemaRule kSchemaRules[] = {
    {{".vector_"}, "morvex.error.details.vector.v1"},
    {{".json_"}, "morvex.error.details.json.v1"},
    {{".kv_"}, "morvex.error.details.kv.v1"},
    {{".event_"}, "morvex.error.details.event.v1"},
    {{".graph_"}, "morvex.error.details.graph.v1"},
    {{".branch"}, "morvex.error.details.branch.v1"},
    {{".space"}, "morvex.error.details.space.v1"},
    {{"persistence"}, "morvex.error.details.persistence.v1"},
    {{"control", "registry", "layout"}, "morvex.error.details.control_plane.v1"},
};
// The fallback when no needle matches, which keeps the schema of an entry from being empty.
constexpr std::string_view kCommonSchema = "morvex.error.details.common.v1";

// Searches the whole code, class prefix included, so a needle that also occurred in a class name
// would match each code of that class.
bool contains_any(std::string_view code, const std::array<std::string_view, 3>& needles) {
  // Empty needles are passed over because a search for an empty text succeeds at position 0 in any
  // string. Without that check, a rule with fewer than three needles would match each code and the
  // first rule of a table would decide them all.
  for (std::string_view needle : needles)
    if (!needle.empty() && code.find(needle) != std::string_view::npos) return true;
  return false;
}

// The result points into the constant table and stays valid for the whole run. Null means that no
// rule matches, and the entry then keeps the profile's title unless the code has its own.
const AreaRule* area_rule_for(std::string_view code) {
  for (const AreaRule& rule : kAreaRules) {
    if (!contains_any(code, rule.needles)) continue;
    // A missing prefix skips this rule, not the search.
    // `failed_precondition.engine.vector_collection_not_empty` holds `.vector_collection` but
    // begins differently, so the loop goes on to `.vector_` and takes the title from there.
    if (!rule.requires_prefix.empty() && !code.starts_with(rule.requires_prefix)) continue;
    return &rule;
  }
  return nullptr;
}

const OwnTexts* own_texts_for(std::string_view code) {
  for (const OwnTexts& own : kOwnTexts)
    if (own.code == code) return &own;
  return nullptr;
}

const PolicyOverride* policy_override_for(std::string_view code) {
  for (const PolicyOverride& entry : kPolicyOverrides)
    if (entry.code == code) return &entry;
  return nullptr;
}

std::string_view details_schema_for(std::string_view code) {
  for (const SchemaRule& rule : kSchemaRules)
    if (contains_any(code, rule.needles)) return rule.schema;
  return kCommonSchema;
}

// Only these profiles fall back to an area's fix; the others keep their own.
bool takes_area_fix(ErrorProfile profile) {
  // Under the remaining profiles an area can still supply the title while the fix stays the
  // profile's. A code registered as DataFailedValidation thus keeps the advice to stop writing,
  // whatever area its subject falls in.
  return profile == ErrorProfile::InvalidInput || profile == ErrorProfile::NotFound ||
         profile == ErrorProfile::Conflict;
}

}  // namespace

// Gives a view of the list, not a copy, so the caller owns nothing.
std::span<const RegisteredErrorCode> registered_error_codes() { return kRegisteredErrorCodes; }

// The result is the registry profile, not an ErrorClass. A new constant in error_codes.h is
// unknown here until the list holds it: only listed codes are found, by exact and case-sensitive
// comparison, and others give nullopt.
std::optional<ErrorProfile> class_for_code(std::string_view code) {
  for (const RegisteredErrorCode& entry : kRegisteredErrorCodes)
    if (entry.code.size() == code.size() && entry.code == code) return entry.profile;
  return std::nullopt;
}

// Reads only the text of the code and does not check that it is listed. The profile must be one of
// the named enum values, because it indexes the defaults table without a bounds check.
ErrorCodeRegistryEntry registry_entry(ErrorProfile profile, std::string_view code) {
  const ProfileDefaults& defaults = kProfileDefaults[static_cast<size_t>(profile)];
  ErrorCodeRegistryEntry entry{
      .code = code,
      .title = defaults.title,
      .suggested_fix = defaults.fix,
      .docs_slug = code,
      .details_schema = details_schema_for(code),
      .error_class = defaults.error_class,
      .retry_policy = defaults.retry_policy,
      .commit_outcome = defaults.commit_outcome,
  };

  // The prefix outranks the profile for the class alone: `data_loss.engine.kv_key` gives
  // `data_loss` and so DataLoss, which no profile has as its default, while both policies stay the
  // profile's. A first segment that names no class leaves the default, and a code without a dot is
  // tried whole.
  std::string_view first_segment = code.substr(0, code.find('.'));
  if (auto named = error_class_from_name(first_segment)) entry.error_class = *named;

  // Must follow the defaults, which would otherwise overwrite the row's values. The class set
  // above has no influence on it.
  if (const PolicyOverride* override_entry = policy_override_for(code)) {
    if (override_entry->retry_policy) entry.retry_policy = *override_entry->retry_policy;
    if (override_entry->commit_outcome) entry.commit_outcome = *override_entry->commit_outcome;
  }

  const AreaRule* area = area_rule_for(code);
  const OwnTexts* own = own_texts_for(code);
  // Title and fix are chosen separately. For `resource_exhausted.engine.graph_analytics_budget`
  // the own title is empty, so the `.graph_` rule gives the title, while the fix below comes from
  // the own row. For `failed_precondition.engine.writer_lock` no rule matches and the profile's
  // title remains.
  if (own != nullptr && !own->title.empty())
    entry.title = own->title;
  else if (area != nullptr)
    entry.title = area->title;
  // An own row settles the fix even when it left the title to the area.
  if (own != nullptr)
    entry.suggested_fix = own->fix;
  else if (area != nullptr && takes_area_fix(profile))
    entry.suggested_fix = area->fix;
  return entry;
}

// The lookup for callers that have only a code; the list supplies the profile.
std::optional<ErrorCodeRegistryEntry> error_code_registry_entry(std::string_view code) {
  // Hands on the list's text and not the caller's, so the entry does not depend on how long the
  // argument's characters live.
  for (const RegisteredErrorCode& listed : kRegisteredErrorCodes)
    if (listed.code.size() == code.size() && listed.code == code) return registry_entry(listed.profile, listed.code);
  return std::nullopt;
}

}  // namespace morvex::engine::diagnostics
