// One page of the hub's dataset listing: the counts as the hub reports them
// (taken unchecked) and the page's summaries in the hub's order. One bad
// summary fails the whole page. A page of summaries only: nothing else is paged.
#pragma once

#include "core/json/record_members.h"
#include "hub/protocol/dataset_summary.h"

namespace morvex::hub::protocol {

struct PaginationEnvelope {
  uint64_t total = 0;
  uint64_t offset = 0;
  uint64_t limit = 0;
  std::vector<DatasetSummary> items;

  // A hub answer's body: exactly one JSON value, at most 127 levels deep.
  static Result<PaginationEnvelope, core::json::JsonReadError> read(std::string_view body);
  Result<nlohmann::json, core::DateTimeError> to_json_value() const;

  MORVEX_RECORD_MEMBERS(PaginationEnvelope);
};

}  // namespace morvex::hub::protocol
