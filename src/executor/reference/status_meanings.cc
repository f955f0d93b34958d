/*
 * Turns a retry policy or a commit outcome into the sentence that explains it, by using the
 * enumerator's value as an index into a constant table. The order of the texts therefore is the
 * mapping: reordering an enumeration without its table would attach wrong advice to a status, and
 * the compiler would not object.
 */
#include "executor/reference/status_meanings.h"

#include <array>

namespace morvex::executor::reference {

namespace {

using engine::diagnostics::CommitOutcomeStatus;
using engine::diagnostics::RetryPolicy;

// Indexed by the enumerations' values.
constexpr std::array<std::string_view, engine::diagnostics::kRetryPolicyCount> kRetryPolicyMeanings{
    // never
    "Sending the same command again fails the same way: change the command (its input, or the names it "
    "gives) first.",
    // after_state_change
    "The same command can succeed once the state it met has changed (another writer's commit settled, a lock "
    "or room was freed, a capability came back): wait for or make that change, reading the state again, then "
    "send it.",
    // same_request
    "The cause is passing (the network, a provider, a busy or restarting owner): the same command may be sent "
    "again as it is, after a pause.",
    // idempotent_only
    "The command may have been carried out before the failure: send it again only when carrying it out twice "
    "does no harm (a read, a put of the same value); for any other write, first read whether it took place.",
    // unknown
    "Whether a retry helps cannot be told (an internal error, a commit whose outcome was not proven): do not "
    "retry blindly; read the state first, and report an internal error with its `reference_id`.",
};

// Adjacent literals join into one text and only a comma ends an entry, so a lost comma would merge
// two meanings and shift the later ones up by one. The array size comes from the enumeration's
// count: too many texts do not compile, but too few do and leave empty texts at the end, so a new
// status needs its text added here.
constexpr std::array<std::string_view, engine::diagnostics::kCommitOutcomeStatusCount> kCommitOutcomeMeanings{
    // not_applicable
    "The code is not about a commit (a read, something not found, a capability that is unavailable, stored "
    "data that failed validation, an internal error): the status says nothing either way.",
    // not_started
    "Refused before any commit began (bad input, a conflict met while planning, a closed database, a request "
    "the owner never took up): nothing was written.",
    // definitely_not_committed
    "A commit was tried and is known to have failed whole (the branch changed under it, the memory budget or "
    "the storage refused it): nothing of it is visible, nor will be after a reopen.",
    // maybe_committed
    "The commit may or may not have taken place (its write or sync was left in doubt, or the connection to the "
    "owner broke while the command was in flight): read the state, after a reopen for a commit left in doubt, "
    "before writing again.",
    // committed_post_commit_failed
    "The commit took place and stays, but work that follows it failed: do not send the command again.",
};

}  // namespace

// The index is not range-checked, so the policy must be a declared enumerator. The view points at
// a string literal and stays valid for the whole run.
std::string_view retry_policy_meaning(RetryPolicy policy) {
  return kRetryPolicyMeanings[static_cast<size_t>(policy)];
}

// The same precondition holds here: a number cast to the enumeration from outside has to be
// validated before it is passed in.
std::string_view commit_outcome_meaning(CommitOutcomeStatus outcome) {
  return kCommitOutcomeMeanings[static_cast<size_t>(outcome)];
}

}  // namespace morvex::executor::reference
