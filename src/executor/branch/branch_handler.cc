// Branch command handlers. The branch commands never fall back to the
// executor's default branch (the space commands do: space_handler.cc). Names
// are validated first (a fork's `source` before its `branch`), then the
// database hands out its branch view (open, healthy), which makes one engine
// call; engine errors pass through unchanged.
#include "executor/branch/branch_handler.h"

#include "engine/api/database.h"
#include "engine/branch/branch_name.h"
#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"

namespace morvex::executor::executor {

namespace {

using engine::branch::BranchName;
using types::common::MutationEffect;
using types::common::MutationEffectKind;

// The handlers that take names get them through here before they ask the database for its branch
// service. An invalid name is therefore the error reported even if that service could not be had.
ExecutorResult<BranchName> branch_name(std::string text) { return from_engine(BranchName::create(std::move(text))); }

// Shared ending of get, create and the three forks: it takes the engine's result whole, passes an
// error on, and otherwise wraps the summary as a BranchValue.
ExecutorResult<Output> branch_output(engine::diagnostics::EngineResult<engine::branch::BranchSummary> result) {
  MORVEX_ASSIGN_OR_RETURN(auto summary, from_engine(std::move(result)));
  return Output(output::BranchValue{branch_item(summary)});
}

}  // namespace

// Takes no name, so it can fail only in obtaining the service or in the listing itself. Items keep
// the order the engine gives them, and an empty listing is an empty result, not an error.
ExecutorResult<Output> BranchHandler::execute_branch_list() {
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->branches()));
  MORVEX_ASSIGN_OR_RETURN(auto summaries, from_engine(service.list()));
  output::Branches result;
  result.items.reserve(summaries.size());
  for (const auto& summary : summaries) result.items.push_back(branch_item(summary));
  return Output(std::move(result));
}

ExecutorResult<Output> BranchHandler::execute_branch_get(command::BranchGet command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, branch_name(std::move(command.branch)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->branches()));
  return branch_output(service.get(name));
}

// Takes the new branch's name alone; the forks below also name the branch they start from.
ExecutorResult<Output> BranchHandler::execute_branch_create(command::BranchCreate command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, branch_name(std::move(command.branch)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->branches()));
  return branch_output(service.create(name));
}

// `source` is the existing branch and `branch` the one to be made. Both have the type BranchName,
// so swapping them in the engine call would still compile; the order source, target has to be kept
// by hand.
ExecutorResult<Output> BranchHandler::execute_branch_fork_current(command::BranchForkCurrent command) {
  MORVEX_ASSIGN_OR_RETURN(auto source, branch_name(std::move(command.source)));
  MORVEX_ASSIGN_OR_RETURN(auto target, branch_name(std::move(command.branch)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->branches()));
  return branch_output(service.fork_current(source, target));
}

ExecutorResult<Output> BranchHandler::execute_branch_fork_at_version(command::BranchForkAtVersion command) {
  MORVEX_ASSIGN_OR_RETURN(auto source, branch_name(std::move(command.source)));
  MORVEX_ASSIGN_OR_RETURN(auto target, branch_name(std::move(command.branch)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->branches()));
  // The number is wrapped without a range check, so judging whether the source can be forked at
  // that version is left to the engine.
  return branch_output(service.fork_at_version(source, target, core::CommitVersion(command.version)));
}

ExecutorResult<Output> BranchHandler::execute_branch_fork_at_timestamp(command::BranchForkAtTimestamp command) {
  MORVEX_ASSIGN_OR_RETURN(auto source, branch_name(std::move(command.source)));
  MORVEX_ASSIGN_OR_RETURN(auto target, branch_name(std::move(command.branch)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->branches()));
  // The timestamp is passed on as given, with no change of unit. Its wrapper type keeps it from
  // being taken for a commit version.
  return branch_output(service.fork_at_timestamp(source, target, core::Timestamp(command.timestamp)));
}

ExecutorResult<Output> BranchHandler::execute_branch_delete(command::BranchDelete command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, branch_name(std::move(command.branch)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->branches()));
  // A failed removal returns here, which is why the result below can state the deletion as a
  // constant.
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.remove(name)));
  output::BranchDeleteResult result;
  result.deleted = true;
  // Filled by position, so reordering the members of MutationEffect would change what these values
  // say.
  result.effect = MutationEffect{true, MutationEffectKind::deleted, true, 1};
  // The summary comes from the removal's outcome, since the branch is no longer there to be looked
  // up.
  result.branch = branch_item(outcome.branch);
  // The engine's outcome carries the storage's release facts but no
  // generations, so those stay null.
  if (outcome.release) {
    // Also filled by position, and the three counts must keep this order. Without release facts
    // `cleanup` stays as the result type initialises it.
    result.cleanup = types::kv_branch::BranchCleanupItem{outcome.release->removed_references,
                                                         outcome.release->releasable_tables,
                                                         outcome.release->protected_tables};
  }
  return Output(std::move(result));
}

// The comparison, preview and promotion: both names checked (the first one
// first), then one call of the branch service, its result copied as it is.
ExecutorResult<Output> BranchHandler::execute_branch_diff(command::BranchDiff command) {
  MORVEX_ASSIGN_OR_RETURN(auto a, branch_name(std::move(command.branch_a)));
  MORVEX_ASSIGN_OR_RETURN(auto b, branch_name(std::move(command.branch_b)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->branches()));
  // Tests whether a timestamp was given, not its value: a given 0 reaches the engine as timestamp
  // 0, while an absent one stays nullopt.
  const std::optional<core::Timestamp> at =
      command.at_timestamp ? std::optional(core::Timestamp(*command.at_timestamp)) : std::nullopt;
  MORVEX_ASSIGN_OR_RETURN(auto comparison, from_engine(service.compare(a, b, at)));
  return Output(output::BranchComparison{branch_comparison(comparison)});
}

ExecutorResult<Output> BranchHandler::execute_branch_preview(command::BranchPreview command) {
  MORVEX_ASSIGN_OR_RETURN(auto source, branch_name(std::move(command.source)));
  MORVEX_ASSIGN_OR_RETURN(auto target, branch_name(std::move(command.target)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->branches()));
  // Takes the same source, target and strategy as the merge below and converts the strategy with
  // the same function, so a preview and a merge of equal commands ask the engine about the same
  // promotion.
  MORVEX_ASSIGN_OR_RETURN(auto preview,
                          from_engine(service.preview(source, target, engine_promotion_strategy(command.strategy))));
  return Output(output::BranchPreview{branch_preview(preview)});
}

ExecutorResult<Output> BranchHandler::execute_branch_merge(command::BranchMerge command) {
  MORVEX_ASSIGN_OR_RETURN(auto source, branch_name(std::move(command.source)));
  MORVEX_ASSIGN_OR_RETURN(auto target, branch_name(std::move(command.target)));
  MORVEX_ASSIGN_OR_RETURN(auto service, from_engine(database_->branches()));
  // Goes straight to the promotion: no preview is run first, and an earlier one is not consulted.
  // The outcome is not inspected either, so whatever a successful call reports reaches the caller
  // through branch_promotion.
  MORVEX_ASSIGN_OR_RETURN(auto outcome,
                          from_engine(service.promote(source, target, engine_promotion_strategy(command.strategy))));
  return Output(output::BranchMerge{branch_promotion(outcome)});
}

}  // namespace morvex::executor::executor
