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
//
// API:
//   each record: serialize(writer); read_<tag>(body)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/result.h"
#include "executor/types/hub/hub_dataset_page.h"

namespace morvex::executor::command {

struct HubClone {
  std::string dataset;
  std::optional<std::string> branch;  // none: the dataset's default branch
  std::string dest;
  std::optional<std::string> hub_url;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const HubClone&, const HubClone&) = default;
};

struct HubInfo {
  std::optional<std::string> hub_url;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const HubInfo&, const HubInfo&) = default;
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

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const HubListDatasets&, const HubListDatasets&) = default;
};

struct HubGetDataset {
  std::string name;
  std::optional<std::string> hub_url;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const HubGetDataset&, const HubGetDataset&) = default;
};

struct HubListRefs {
  std::string dataset;
  std::optional<std::string> hub_url;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const HubListRefs&, const HubListRefs&) = default;
};

struct HubListYanked {
  std::optional<std::string> since;  // RFC 3339, judged by the handler
  std::optional<std::string> hub_url;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const HubListYanked&, const HubListYanked&) = default;
};

Result<HubClone, core::json::JsonReadError> read_hub_clone(const core::json::JsonContent& body);
Result<HubInfo, core::json::JsonReadError> read_hub_info(const core::json::JsonContent& body);
Result<HubListDatasets, core::json::JsonReadError> read_hub_list_datasets(const core::json::JsonContent& body);
Result<HubGetDataset, core::json::JsonReadError> read_hub_get_dataset(const core::json::JsonContent& body);
Result<HubListRefs, core::json::JsonReadError> read_hub_list_refs(const core::json::JsonContent& body);
Result<HubListYanked, core::json::JsonReadError> read_hub_list_yanked(const core::json::JsonContent& body);

}  // namespace morvex::executor::command
