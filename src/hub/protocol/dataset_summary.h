// One dataset of the hub's catalogue, as the listing endpoint pages it and as
// a dataset card carries it inline: name, size, primitives, default branch,
// when it was last updated, and an optional badge. Read leniently (unknown
// keys skipped, a repeated key refused, values checked as met), written to a
// JSON value with `badge` left out when none.
#pragma once

#include <array>

#include "core/date_time.h"
#include "core/json/record_members.h"
#include "hub/protocol/branch_name.h"
#include "hub/protocol/dataset_name.h"

namespace morvex::hub::protocol {

enum class PrimitiveType : uint8_t { kv, json, vectors, events, branches, graph };
enum class Badge : uint8_t { official, community };

inline constexpr std::array<std::string_view, 6> kPrimitiveTypeNames = {"kv",     "json",     "vectors",
                                                                        "events", "branches", "graph"};
inline constexpr std::array<std::string_view, 2> kBadgeNames = {"official", "community"};

struct DatasetSummary {
  DatasetName name;
  std::string description;
  uint64_t size_bytes = 0;
  uint64_t downloads = 0;
  std::vector<PrimitiveType> primitives;
  std::vector<std::string> tasks;
  std::vector<std::string> tags;
  std::string license;
  name::BranchName default_branch;
  core::DateTime last_updated;
  std::optional<Badge> badge;

  // The summary's keys among a card's pairs (object form only): the pairs it
  // takes are removed, the others left for the card to drop.
  static Result<DatasetSummary, core::json::JsonReadError> read_flattened(std::vector<core::json::JsonEntry>& pairs);
  // Fails only for a date-time RFC 3339 cannot hold, which no reader yields.
  Result<nlohmann::json, core::DateTimeError> to_json_value() const;
  Result<void, core::DateTimeError> check_writable() const;

  MORVEX_RECORD_MEMBERS(DatasetSummary);
};

}  // namespace morvex::hub::protocol
