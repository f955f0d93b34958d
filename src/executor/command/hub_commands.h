// The bodies of the six hub commands, read by the strict command-body rules
// (a member outside the list, a repeat and a surplus element refused, each
// where it stands) and written with the tag first, the fields in declaration
// order, a field not given and an empty list left out:
//   hub_clone          {dataset, branch?, dest, hub_url?}
//   hub_info           {hub_url?}
//   hub_list_datasets  {hub_url?, tasks[], tags[], primitives[], license?, size_min_bytes?,
//                       size_max_bytes?, sort?, limit?, offset?}
//   hub_get_dataset    {name, hub_url?}
//   hub_list_refs      {dataset, hub_url?}
//   hub_list_yanked    {since?, hub_url?}
// Null and absence are one for every optional field; a list is empty when
// absent and refuses null. Only shapes and JSON types are checked here:
// names, URLs, times and ranges are the handlers' to judge, so a reader and
// its handler agree on one place for each refusal.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/hub/hub_dataset_page.h"

namespace morvex::executor::command {

struct HubClone {
  std::string dataset;
  std::optional<std::string> branch;  // none: the dataset's default branch
  std::string dest;
  std::optional<std::string> hub_url;
  MORVEX_COMMAND_MEMBERS(HubClone);
};

struct HubInfo {
  std::optional<std::string> hub_url;
  MORVEX_COMMAND_MEMBERS(HubInfo);
};

struct HubListDatasets {
  std::optional<std::string> hub_url;
  std::vector<std::string> tasks;
  std::vector<std::string> tags;
  std::vector<std::string> primitives;
  std::optional<std::string> license;
  std::optional<uint64_t> size_min_bytes;
  std::optional<uint64_t> size_max_bytes;
  std::optional<types::hub::HubDatasetSort> sort;
  std::optional<uint32_t> limit;
  std::optional<uint32_t> offset;
  MORVEX_COMMAND_MEMBERS(HubListDatasets);
};

struct HubGetDataset {
  std::string name;
  std::optional<std::string> hub_url;
  MORVEX_COMMAND_MEMBERS(HubGetDataset);
};

struct HubListRefs {
  std::string dataset;
  std::optional<std::string> hub_url;
  MORVEX_COMMAND_MEMBERS(HubListRefs);
};

struct HubListYanked {
  std::optional<std::string> since;  // RFC 3339, judged by the handler
  std::optional<std::string> hub_url;
  MORVEX_COMMAND_MEMBERS(HubListYanked);
};

}  // namespace morvex::executor::command
