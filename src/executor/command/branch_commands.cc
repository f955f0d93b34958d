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

constexpr auto kBranchGet = branch_name_body<BranchGet>("variant Command::BranchGet");
constexpr auto kBranchCreate = branch_name_body<BranchCreate>("variant Command::BranchCreate");
constexpr auto kBranchDelete = branch_name_body<BranchDelete>("variant Command::BranchDelete");

constexpr auto kBranchDiff = json::as_met_body(
    json::describe<BranchDiff>("variant Command::BranchDiff", json::field("branch_a", &BranchDiff::branch_a),
                               json::field("branch_b", &BranchDiff::branch_b),
                               json::field("at_timestamp", &BranchDiff::at_timestamp, json::optional_member)));

constexpr auto kBranchForkCurrent = json::as_met_body(json::describe<BranchForkCurrent>(
    "variant Command::BranchForkCurrent", json::field("source", &BranchForkCurrent::source),
    json::field("branch", &BranchForkCurrent::branch)));

constexpr auto kBranchForkAtVersion = json::as_met_body(json::describe<BranchForkAtVersion>(
    "variant Command::BranchForkAtVersion", json::field("source", &BranchForkAtVersion::source),
    json::field("branch", &BranchForkAtVersion::branch), json::field("version", &BranchForkAtVersion::version)));

constexpr auto kBranchForkAtTimestamp = json::as_met_body(json::describe<BranchForkAtTimestamp>(
    "variant Command::BranchForkAtTimestamp", json::field("source", &BranchForkAtTimestamp::source),
    json::field("branch", &BranchForkAtTimestamp::branch),
    json::field("timestamp", &BranchForkAtTimestamp::timestamp)));

template <class Record>
constexpr auto promotion_body(std::string_view name) {
  using F = BranchPromotionFields;
  return json::as_met_body(json::describe<Record>(
      name, json::field("source", &F::source), json::field("target", &F::target),
      json::field<types::kv_branch::PromotionStrategyKind>("strategy", &F::strategy, kStrategyRules)));
}

constexpr auto kBranchMerge = promotion_body<BranchMerge>("variant Command::BranchMerge");
constexpr auto kBranchPreview = promotion_body<BranchPreview>("variant Command::BranchPreview");

}  // namespace

MORVEX_COMMAND_CODECS(BranchGet, kBranchGet, "branch_get")
MORVEX_COMMAND_CODECS(BranchCreate, kBranchCreate, "branch_create")
MORVEX_COMMAND_CODECS(BranchDelete, kBranchDelete, "branch_delete")
MORVEX_COMMAND_CODECS(BranchDiff, kBranchDiff, "branch_diff")
MORVEX_COMMAND_CODECS(BranchForkCurrent, kBranchForkCurrent, "branch_fork_current")
MORVEX_COMMAND_CODECS(BranchForkAtVersion, kBranchForkAtVersion, "branch_fork_at_version")
MORVEX_COMMAND_CODECS(BranchForkAtTimestamp, kBranchForkAtTimestamp, "branch_fork_at_timestamp")
MORVEX_COMMAND_CODECS(BranchMerge, kBranchMerge, "branch_merge")
MORVEX_COMMAND_CODECS(BranchPreview, kBranchPreview, "branch_preview")

}  // namespace morvex::executor::command
