// The hub's record of withdrawn (yanked) manifests: when the list was made,
// the count the hub reports (taken unchecked) and one entry per withdrawal
// with its reason. An unknown reason fails the list: there is no catch-all.
#pragma once

#include <array>

#include "core/date_time.h"
#include "core/json/record_members.h"
#include "hub/protocol/branch_name.h"
#include "hub/protocol/dataset_name.h"
#include "hub/protocol/hash.h"

namespace morvex::hub::protocol {

enum class YankReason : uint8_t { dmca, owner_request, policy_violation, security, other };

inline constexpr std::array<std::string_view, 5> kYankReasonNames = {"dmca", "owner_request", "policy_violation",
                                                                     "security", "other"};

struct YankedEntry {
  DatasetName dataset;
  name::BranchName branch;
  Hash manifest_hash;
  core::DateTime yanked_at;
  YankReason reason = YankReason::other;

  MORVEX_RECORD_MEMBERS(YankedEntry);
};

struct YankedList {
  core::DateTime generated_at;
  uint64_t total = 0;
  std::vector<YankedEntry> items;

  // A hub answer's body: exactly one JSON value, at most 127 levels deep.
  static Result<YankedList, core::json::JsonReadError> read(std::string_view body);
  // Fails only for a date-time RFC 3339 cannot hold, which no reader yields.
  Result<nlohmann::json, core::DateTimeError> to_json_value() const;

  MORVEX_RECORD_MEMBERS(YankedList);
};

}  // namespace morvex::hub::protocol
