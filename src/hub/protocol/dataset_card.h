// The hub's detail record of one dataset (/v1/datasets/<name>): the eleven
// keys of its summary inline in the same object, then the card's own keys
// (owner, readme, manifest hash, snippets, front matter, an optional sample
// preview, schema, feature highlights, citation and provenance). Read from
// an object only: the card's own keys first, then the summary from the keys
// left over, every other key dropped. Written to a JSON value.
#pragma once

#include <map>

#include "core/date_time.h"
#include "core/json/record_members.h"
#include "hub/protocol/branch_name.h"
#include "hub/protocol/dataset_schema.h"
#include "hub/protocol/dataset_summary.h"
#include "hub/protocol/hash.h"
#include "hub/protocol/sample_preview.h"

namespace morvex::hub::protocol {

struct BranchHighlight {
  name::BranchName name;
  bool is_default = false;

  MORVEX_RECORD_MEMBERS(BranchHighlight);
};

struct MorvexFeatures {
  std::vector<BranchHighlight> branches;
  std::vector<std::string> time_travel_highlights;
  std::vector<std::string> multi_primitive_demos;
  std::optional<std::string> example_notebook;

  MORVEX_RECORD_MEMBERS(MorvexFeatures);
};

struct Provenance {
  std::string source;
  std::string curator;
  std::optional<std::string> license_text_url;

  MORVEX_RECORD_MEMBERS(Provenance);
};

struct DatasetCard {
  DatasetSummary summary;  // its keys stand inline in the card's object
  std::string owner;
  std::string summary_excerpt;
  core::DateTime created;
  Hash manifest_hash;
  std::string engine_version_required;
  std::string format_version;
  uint32_t capability_registry_version = 0;
  std::string clone_command;
  std::string readme;
  std::map<std::string, std::string> quick_start_snippets;
  std::map<std::string, core::json::JsonContent> frontmatter_extras;  // free values, keys in byte order
  std::optional<SamplePreview> sample_preview;
  std::optional<DatasetSchema> schema;
  std::optional<MorvexFeatures> morvex_features;
  std::optional<std::string> citation;
  std::optional<Provenance> provenance;

  // A hub answer's body: exactly one JSON object, at most 127 levels deep.
  static Result<DatasetCard, core::json::JsonReadError> read(std::string_view body);
  static Result<DatasetCard, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  // The summary's keys and the card's own in one object. Fails only for a
  // date-time RFC 3339 cannot hold, which no reader yields.
  Result<nlohmann::json, core::DateTimeError> to_json_value() const;

  friend bool operator==(const DatasetCard&, const DatasetCard&) = default;
};

}  // namespace morvex::hub::protocol
