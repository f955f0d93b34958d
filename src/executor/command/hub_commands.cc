#include "executor/command/hub_commands.h"

#include "core/json/command_fields.h"
#include "core/json/record_codec.h"

namespace morvex::executor::command {

namespace json = core::json;

namespace hub_commands {

using types::hub::HubDatasetSort;
using types::hub::kHubDatasetSortNames;

constexpr auto kOptional = json::optional_member;
// Absent (or missing at the array's end) is the empty list, which is never
// written; a null given is handed to the list and refused as no sequence.
constexpr auto kList = json::defaulted | json::null_is_value | json::optional_member;

struct TextListKind : json::ListKind<json::ScalarKind<std::string>> {
  static bool absent(const std::vector<std::string>& items) { return items.empty(); }
};
using SortKind = json::OptionalKind<json::UnitVariantKind<HubDatasetSort, kHubDatasetSortNames>>;

constexpr auto kHubClone = json::command<HubClone>(
    "variant Command::HubClone", json::field("dataset", &HubClone::dataset),
    json::field("branch", &HubClone::branch, kOptional), json::field("dest", &HubClone::dest),
    json::field("hub_url", &HubClone::hub_url, kOptional));

constexpr auto kHubInfo =
    json::command<HubInfo>("variant Command::HubInfo", json::field("hub_url", &HubInfo::hub_url, kOptional));

constexpr auto kHubListDatasets = json::command<HubListDatasets>(
    "variant Command::HubListDatasets", json::field("hub_url", &HubListDatasets::hub_url, kOptional),
    json::field<TextListKind>("tasks", &HubListDatasets::tasks, kList),
    json::field<TextListKind>("tags", &HubListDatasets::tags, kList),
    json::field<TextListKind>("primitives", &HubListDatasets::primitives, kList),
    json::field("license", &HubListDatasets::license, kOptional),
    json::field("size_min_bytes", &HubListDatasets::size_min_bytes, kOptional),
    json::field("size_max_bytes", &HubListDatasets::size_max_bytes, kOptional),
    json::field<SortKind>("sort", &HubListDatasets::sort, kOptional),
    json::field("limit", &HubListDatasets::limit, kOptional),
    json::field("offset", &HubListDatasets::offset, kOptional));

constexpr auto kHubGetDataset = json::command<HubGetDataset>(
    "variant Command::HubGetDataset", json::field("name", &HubGetDataset::name),
    json::field("hub_url", &HubGetDataset::hub_url, kOptional));

constexpr auto kHubListRefs = json::command<HubListRefs>(
    "variant Command::HubListRefs", json::field("dataset", &HubListRefs::dataset),
    json::field("hub_url", &HubListRefs::hub_url, kOptional));

constexpr auto kHubListYanked = json::command<HubListYanked>(
    "variant Command::HubListYanked", json::field("since", &HubListYanked::since, kOptional),
    json::field("hub_url", &HubListYanked::hub_url, kOptional));

}  // namespace hub_commands

MORVEX_COMMAND_CODECS(HubClone, hub_commands::kHubClone, "hub_clone")
MORVEX_COMMAND_CODECS(HubInfo, hub_commands::kHubInfo, "hub_info")
MORVEX_COMMAND_CODECS(HubListDatasets, hub_commands::kHubListDatasets, "hub_list_datasets")
MORVEX_COMMAND_CODECS(HubGetDataset, hub_commands::kHubGetDataset, "hub_get_dataset")
MORVEX_COMMAND_CODECS(HubListRefs, hub_commands::kHubListRefs, "hub_list_refs")
MORVEX_COMMAND_CODECS(HubListYanked, hub_commands::kHubListYanked, "hub_list_yanked")

}  // namespace morvex::executor::command
