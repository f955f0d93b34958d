// A passage-ranking request, the `request` of `inference_rank`:
//   RankRequest {query, passages: [string]}
// Both required. Written as compact text in this order or as a value tree;
// read from buffered content or a value tree, object or array form,
// undeclared members skipped, a repeat refused.
//
// API:
//   request.serialize(writer) / to_value_tree() / RankRequest::deserialize(content, source) / (tree)
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::inference::runtime {

struct RankRequest {
  std::string query;
  std::vector<std::string> passages;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<RankRequest, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<RankRequest, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const RankRequest&, const RankRequest&) = default;
};

}  // namespace morvex::inference::runtime
