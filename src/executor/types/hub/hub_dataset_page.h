// The records of a hub_datasets result: HubDatasetSummary, one listed
// dataset, and HubDatasetPage, the hub's paging figures with one summary per
// dataset; and HubDatasetSort, the order a hub_list_datasets command asks
// for. Names, data kinds, the badge and the time are plain strings taken and
// written back as they are; the page's numbers are not checked against each
// other. Both records read as an object (unknown keys skipped, a repeated one
// refused) or an array of their values (a summary may leave off its trailing
// badge); the writers write objects, a summary without a badge leaving it out.
#pragma once

#include <array>

#include "core/json/json_tree_writer.h"
#include "core/json/record_members.h"

namespace morvex::executor::types::hub {

struct HubDatasetSummary {
  std::string name;
  std::string description;
  uint64_t size_bytes = 0;
  uint64_t downloads = 0;
  std::vector<std::string> primitives;
  std::vector<std::string> tasks;
  std::vector<std::string> tags;
  std::string license;
  std::string default_branch;
  std::string last_updated;
  std::optional<std::string> badge;

  // The members alone, for a card that carries them inline.
  void write_members(core::json::JsonWriter& writer) const;
  void write_members(core::json::JsonTreeWriter& writer) const;
  MORVEX_RECORD_MEMBERS(HubDatasetSummary);
};

struct HubDatasetPage {
  uint64_t total = 0;
  uint64_t offset = 0;
  uint64_t limit = 0;
  std::vector<HubDatasetSummary> items;

  MORVEX_RECORD_MEMBERS(HubDatasetPage);
};

// The hub decides what each order means; its string is also the value of the
// listing request's `sort` query parameter.
enum class HubDatasetSort : uint8_t { downloads, recent, name, size };
inline constexpr std::array<std::string_view, 4> kHubDatasetSortNames = {"downloads", "recent", "name", "size"};
std::string_view name(HubDatasetSort sort);

// A JSON string naming the order, or a one-member object naming it with null;
// anything else is refused with the standard messages.
Result<HubDatasetSort, core::json::JsonReadError> read_hub_dataset_sort(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
Result<HubDatasetSort, core::json::JsonReadError> read_hub_dataset_sort(const nlohmann::json& tree);

}  // namespace morvex::executor::types::hub
