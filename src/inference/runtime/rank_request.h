// A passage-ranking request, the `request` of `inference_rank`:
//   RankRequest {query, passages: [string]}
// Both required. Written as compact text in this order or as a value tree;
// read from buffered content or a value tree, object or array form,
// undeclared members skipped, a repeat refused.
//
// API:
//   request.serialize(writer) / to_value_tree() / RankRequest::deserialize(content, source) / (tree)
#pragma once

#include "core/json/record_members.h"

namespace morvex::inference::runtime {

struct RankRequest {
  std::string query;
  std::vector<std::string> passages;

  MORVEX_RECORD_MEMBERS(RankRequest);
};

}  // namespace morvex::inference::runtime
