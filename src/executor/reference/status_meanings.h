// What the two classifications of an error status ask of the caller, for
// the command reference's error section: each retry policy (whether and how
// to send the command again) and each commit outcome (whether the failed
// command wrote anything). Every member of both enumerations has a text.
//
// API:
//   retry_policy_meaning(policy)       one sentence or two for `retry_policy`
//   commit_outcome_meaning(outcome)    one sentence or two for `commit_outcome`
#pragma once

#include <string_view>

#include "engine/diagnostics/error_classification.h"

namespace morvex::executor::reference {

std::string_view retry_policy_meaning(engine::diagnostics::RetryPolicy policy);
std::string_view commit_outcome_meaning(engine::diagnostics::CommitOutcomeStatus outcome);

}  // namespace morvex::executor::reference
