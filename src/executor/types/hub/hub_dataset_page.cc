#include "executor/types/hub/hub_dataset_page.h"

#include "executor/types/common/described_record_members.h"

namespace morvex::executor::types::hub {

namespace cj = core::json;

namespace hub_dataset_page_records {

constexpr auto kHubDatasetSummary = common::result_record(cj::describe<HubDatasetSummary>(
    "HubDatasetSummary", cj::field("name", &HubDatasetSummary::name),
    cj::field("description", &HubDatasetSummary::description), cj::field("size_bytes", &HubDatasetSummary::size_bytes),
    cj::field("downloads", &HubDatasetSummary::downloads), cj::field("primitives", &HubDatasetSummary::primitives),
    cj::field("tasks", &HubDatasetSummary::tasks), cj::field("tags", &HubDatasetSummary::tags),
    cj::field("license", &HubDatasetSummary::license), cj::field("default_branch", &HubDatasetSummary::default_branch),
    cj::field("last_updated", &HubDatasetSummary::last_updated),
    cj::field("badge", &HubDatasetSummary::badge, cj::left_out | cj::may_end_array)));

}  // namespace hub_dataset_page_records

void HubDatasetSummary::write_members(cj::JsonWriter& writer) const {
  cj::write_fields<hub_dataset_page_records::kHubDatasetSummary>(writer, *this);
}
void HubDatasetSummary::write_members(cj::JsonTreeWriter& writer) const {
  cj::write_fields<hub_dataset_page_records::kHubDatasetSummary>(writer, *this);
}

MORVEX_RECORD_CODECS_WITH_TREE(HubDatasetSummary, hub_dataset_page_records::kHubDatasetSummary)
MORVEX_DESCRIBED_RECORD_IN(hub_dataset_page_records, HubDatasetPage,
                           common::result_record(cj::describe<R>(kName, MORVEX_FIELD(total), MORVEX_FIELD(offset),
                                                                 MORVEX_FIELD(limit), MORVEX_FIELD(items))))
std::string_view name(HubDatasetSort sort) { return kHubDatasetSortNames[static_cast<size_t>(sort)]; }

Result<HubDatasetSort, cj::JsonReadError> read_hub_dataset_sort(const cj::JsonContent& value,
                                                                cj::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(value, kHubDatasetSortNames, source));
  return static_cast<HubDatasetSort>(index);
}

Result<HubDatasetSort, cj::JsonReadError> read_hub_dataset_sort(const nlohmann::json& tree) {
  return read_hub_dataset_sort(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::hub
