// HubDatasetCard: the data of a hub_dataset result, the full description of
// one published dataset, with its member records HubMorvexFeatures,
// HubBranchHighlight and HubProvenance. The card carries the eleven keys of a
// HubDatasetSummary inline in its own object, so it is read only from an
// object: its own keys first (a bad value, then the first missing one), then
// the summary from the keys left over, anything else dropped. Names, hashes,
// times and the hub's enumerations are plain strings; the sample preview and
// the schema are free JSON values held in value-tree order. The two maps are
// left out when empty and read empty when absent, never null.
#pragma once

#include <map>

#include "core/json/record_members.h"
#include "executor/types/hub/hub_dataset_page.h"

namespace morvex::executor::types::hub {

struct HubBranchHighlight {
  std::string name;
  bool is_default = false;

  MORVEX_RECORD_MEMBERS(HubBranchHighlight);
};

struct HubMorvexFeatures {
  std::vector<HubBranchHighlight> branches;
  std::vector<std::string> time_travel_highlights;
  std::vector<std::string> multi_primitive_demos;
  std::optional<std::string> example_notebook;

  MORVEX_RECORD_MEMBERS(HubMorvexFeatures);
};

struct HubProvenance {
  std::string source;
  std::string curator;
  std::optional<std::string> license_text_url;

  MORVEX_RECORD_MEMBERS(HubProvenance);
};

struct HubDatasetCard {
  HubDatasetSummary summary;  // written inline, its keys first
  std::string owner;
  std::string summary_excerpt;
  std::string created;
  std::string manifest_hash;
  std::string engine_version_required;
  std::string format_version;
  uint32_t capability_registry_version = 0;
  std::string clone_command;
  std::string readme;
  std::map<std::string, std::string> quick_start_snippets;
  std::map<std::string, core::json::JsonContent> frontmatter_extras;  // free values
  std::optional<core::json::JsonContent> sample_preview;              // a free value, never null
  std::optional<core::json::JsonContent> schema;                      // a free value, never null
  std::optional<HubMorvexFeatures> morvex_features;
  std::optional<std::string> citation;
  std::optional<HubProvenance> provenance;

  MORVEX_RECORD_MEMBERS(HubDatasetCard);
};

}  // namespace morvex::executor::types::hub
