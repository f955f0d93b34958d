/*
 * Maps branch records, with their parent and merge details, to and from the wire. The status names
 * feed both the field kind and branch_status_name, so the two cannot disagree.
 */
#include "executor/types/kv_branch/branch_item.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

// Positions follow the numeric values of BranchStatus; reordering either side alone would swap the
// meanings.
constexpr std::array<std::string_view, 2> kBranchItemStatusNames{"active", "deleted"};

using StatusKind = json::UnitVariantKind<BranchStatus, kBranchItemStatusNames>;

}  // namespace

// Requires a status whose value is 0 or 1, as the index is not checked.
std::string_view branch_status_name(BranchStatus status) { return kBranchItemStatusNames[static_cast<size_t>(status)]; }

// Declaration order here is also the place order of the array form, so a new field moves those
// behind it.
MORVEX_DESCRIBED_RECORD(BranchParentItem, MORVEX_FIELD(name), MORVEX_FIELD(branch_id), MORVEX_FIELD(generation),
                        MORVEX_FIELD(fork_version), MORVEX_FIELD(fork_timestamp))
MORVEX_DESCRIBED_RECORD(BranchMergeItem, MORVEX_FIELD(source_name), MORVEX_FIELD(source_branch_id),
                        MORVEX_FIELD(source_generation), MORVEX_FIELD(merged_at), MORVEX_FIELD(merged_timestamp))
// An array may end at `merge_parent` and go on with `created_at`, which is
// then the missing position.
MORVEX_DESCRIBED_RECORD(BranchItem, MORVEX_FIELD(name), MORVEX_FIELD(branch_id), MORVEX_FIELD(generation),
                        json::field<StatusKind>("status", &R::status), MORVEX_FIELD(parent),
                        MORVEX_FIELD(merge_parent, json::left_out | json::may_end_array), MORVEX_FIELD(created_at),
                        MORVEX_FIELD(deleted_at), MORVEX_FIELD(state_revision))
Result<std::vector<BranchItem>, json::JsonReadError> read_branch_items(const json::JsonContent& value,
                                                                       json::ContentSource source) {
  // Items follow the BranchItem description, and one bad item fails the whole list.
  return json::ListKind<json::NestedKind<BranchItem>>::read(value, source);
}

}  // namespace morvex::executor::types::kv_branch
