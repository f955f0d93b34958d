#include "executor/command/branch_commands.h"

#include "core/json/record_codec.h"
#include "executor/types/kv_branch/branch_field_kinds.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace {

// An absent strategy is strict; a null one is refused like any bad value.
constexpr auto kStrategyRules = json::defaulted | json::null_is_value | json::may_end_array;

template <class Record>
constexpr auto branch_name_body(std::string_view name) {
  return json::as_met_body(json::describe<Record>(name, json::field("branch", &BranchNameFields::branch)));
}

template <class Record>
constexpr auto promotion_body(std::string_view name) {
  using F = BranchPromotionFields;
  return json::as_met_body(json::describe<Record>(
      name, json::field("source", &F::source), json::field("target", &F::target),
      json::field<types::kv_branch::PromotionStrategyKind>("strategy", &F::strategy, kStrategyRules)));
}

}  // namespace

MORVEX_DESCRIBED_COMMAND_AS(BranchGet, "branch_get", branch_name_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(BranchCreate, "branch_create", branch_name_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(BranchDelete, "branch_delete", branch_name_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(BranchDiff, "branch_diff",
                            json::as_met_body(json::describe<R>(kName, MORVEX_FIELD(branch_a), MORVEX_FIELD(branch_b),
                                                                MORVEX_OPTIONAL(at_timestamp))))
MORVEX_DESCRIBED_COMMAND_AS(BranchForkCurrent, "branch_fork_current",
                            json::as_met_body(json::describe<R>(kName, MORVEX_FIELD(source), MORVEX_FIELD(branch))))
MORVEX_DESCRIBED_COMMAND_AS(BranchForkAtVersion, "branch_fork_at_version",
                            json::as_met_body(json::describe<R>(kName, MORVEX_FIELD(source), MORVEX_FIELD(branch),
                                                                MORVEX_FIELD(version))))
MORVEX_DESCRIBED_COMMAND_AS(BranchForkAtTimestamp, "branch_fork_at_timestamp",
                            json::as_met_body(json::describe<R>(kName, MORVEX_FIELD(source), MORVEX_FIELD(branch),
                                                                MORVEX_FIELD(timestamp))))
MORVEX_DESCRIBED_COMMAND_AS(BranchMerge, "branch_merge", promotion_body<R>(kName))
MORVEX_DESCRIBED_COMMAND_AS(BranchPreview, "branch_preview", promotion_body<R>(kName))

}  // namespace morvex::executor::command
