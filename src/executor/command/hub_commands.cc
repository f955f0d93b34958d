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

}  // namespace hub_commands

MORVEX_DESCRIBED_COMMAND_IN(hub_commands, HubClone, "hub_clone",
                            json::command<R>(kName, MORVEX_FIELD(dataset), MORVEX_FIELD(branch, kOptional),
                                             MORVEX_FIELD(dest), MORVEX_FIELD(hub_url, kOptional)))
MORVEX_DESCRIBED_COMMAND_IN(hub_commands, HubInfo, "hub_info", json::command<R>(kName, MORVEX_FIELD(hub_url, kOptional)))
MORVEX_DESCRIBED_COMMAND_IN(hub_commands, HubListDatasets, "hub_list_datasets",
                            json::command<R>(kName, MORVEX_FIELD(hub_url, kOptional),
                                             json::field<TextListKind>("tasks", &R::tasks, kList),
                                             json::field<TextListKind>("tags", &R::tags, kList),
                                             json::field<TextListKind>("primitives", &R::primitives, kList),
                                             MORVEX_FIELD(license, kOptional), MORVEX_FIELD(size_min_bytes, kOptional),
                                             MORVEX_FIELD(size_max_bytes, kOptional),
                                             json::field<SortKind>("sort", &R::sort, kOptional),
                                             MORVEX_FIELD(limit, kOptional), MORVEX_FIELD(offset, kOptional)))
MORVEX_DESCRIBED_COMMAND_IN(hub_commands, HubGetDataset, "hub_get_dataset",
                            json::command<R>(kName, MORVEX_FIELD(name), MORVEX_FIELD(hub_url, kOptional)))
MORVEX_DESCRIBED_COMMAND_IN(hub_commands, HubListRefs, "hub_list_refs",
                            json::command<R>(kName, MORVEX_FIELD(dataset), MORVEX_FIELD(hub_url, kOptional)))
MORVEX_DESCRIBED_COMMAND_IN(hub_commands, HubListYanked, "hub_list_yanked",
                            json::command<R>(kName, MORVEX_FIELD(since, kOptional), MORVEX_FIELD(hub_url, kOptional)))

}  // namespace morvex::executor::command
